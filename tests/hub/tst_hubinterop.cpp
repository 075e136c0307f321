// The hub against participants written with the npm "ws" package (tools/node/hub-interop.mjs).
#include "hub/localtransportservice.h"
#include "model/session.h"
#include "support/nodetools.h"
#include "support/processrun.h"
#include "support/recordingdiscoveryservice.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>

using namespace velacast;
using namespace Qt::StringLiterals;

class TestHubInterop : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Uses a node that has the "ws" package; when there is none, the test is skipped with the
    // reason `nodeWithWs` gave, not failed.
    void nodeWsPeersSeeTheWireRules()
    {
        QString whyMissing;
        const QString node = test::nodeWithWs(&whyMissing);
        if (node.isEmpty())
            QSKIP(qPrintable(whyMissing));

        // Port 0 lets the system pick a free port, which reaches the script through
        // `serverPort()`. The address lambda always yields the same LAN address.
        LocalTransportService hub(std::make_unique<test::RecordingDiscoveryService>(),
                                  []() -> QCoro::Task<std::optional<QString>> { co_return u"192.168.1.50"_s; },
                                  LocalTransportService::Options{.port = 0});
        const Participant host(u"host-1"_s, u"Host"_s, ParticipantRole::host, ParticipantStatus::connected, true);
        QVERIFY(QCoro::waitFor(
            hub.advertiseSession(Session(u"S-node"_s, u"123-ABC"_s, std::nullopt, true, false, {host}, {},
                                         DateTime::now()))));
        // Both spies attach before the script starts, so they record every join and disconnect its
        // peers cause.
        QSignalSpy joined(&hub, &TransportService::participantJoined);
        QSignalSpy left(&hub, &TransportService::participantDisconnected);

        const auto run = test::runProcess(node,
                                          {test::nodeToolsDir() + u"/hub-interop.mjs"_s,
                                           QString::number(hub.serverPort()), u"S-node"_s, u"123-ABC"_s},
                                          60000);
        QVERIFY2(run.started, "node did not start");
        const QByteArray report = run.out + run.err;
        QVERIFY2(run.finished && run.exitCode == 0, report.constData());
        QVERIFY2(!report.contains("FAIL"), report.constData());
        // The script's exit code and absence of "FAIL" do not show that it ran its checks.
        // Requiring at least 12 PASS lines also rejects a run that stopped early but still exited
        // with 0.
        QVERIFY2(report.count("PASS") >= 12, report.constData());

        QCOMPARE(joined.size(), 2);
        const auto b = joined.at(1).at(0).value<ConnectedParticipant>();
        QCOMPARE(b.id, u"node-b"_s);
        QCOMPARE(b.hostAddress, std::optional(u"127.0.0.2"_s));
        // Disconnects can arrive after the process has already exited, so this waits for them
        // instead of reading the count at once.
        QTRY_VERIFY(left.size() >= 2); // node-b left, node-a's connection ended
        QCOMPARE(left.at(0).at(0).toString(), u"node-b"_s);
    }
};

QTEST_GUILESS_MAIN(TestHubInterop)
#include "tst_hubinterop.moc"
