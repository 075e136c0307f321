// A sharer and a viewer in one process, each on its own messaging client of a real hub on loopback, sharing an Xvfb
// display through GStreamer's webrtcbin.
#include "hub/localtransportservice.h"
#include "messaging/wsmessagingservice.h"
#include "model/session.h"
#include "protocol/sessionmessages.h"
#include "screenshare/webrtcscreenshare.h"
#include "support/recordingdiscoveryservice.h"

#include <QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace velacast;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

int threadCount()
{
    return int(QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

int countOfType(const QSignalSpy &spy, const char *type)
{
    int n = 0;
    for (const auto &arguments : spy)
        if (sessionmessages::messageType(arguments.at(0).value<Json>()) == QLatin1StringView(type))
            ++n;
    return n;
}

// One participant: its messaging client and its share. A viewer answers every offer it sees while idle, as the
// session screen does.
struct Side
{
    WsMessagingService messaging;
    WebRTCScreenShare share;
    std::unique_ptr<QSignalSpy> seen;

    Side(const QString &display) : share(&messaging, {.display = display, .loopbackOnly = true})
    {
        seen = std::make_unique<QSignalSpy>(&messaging, &MessagingService::messageReceived);
    }

    void answerOffers()
    {
        QObject::connect(&messaging, &MessagingService::messageReceived, &share, [this](const Json &message) {
            if (sessionmessages::messageType(message) == QLatin1StringView(sessionmessages::type::webrtcOffer) &&
                !share.isActive())
                share.startViewingWithOffer(message);
        });
    }
};

} // namespace

class TestWebRTCScreenShare : public QObject
{
    Q_OBJECT
private:
    QProcess m_xvfb;
    QString m_display;
    std::unique_ptr<LocalTransportService> m_hub;
    quint16 m_port = 0;

    // Waits until the viewer's stream decoded `frames` frames of the display's size.
    static bool framesArrive(Side &viewer, quint64 frames)
    {
        return QTest::qWaitFor(
            [&] {
                auto *stream = viewer.share.currentRemoteStream();
                return stream && stream->framesDecoded() >= frames && stream->frameSize() == QSize(640, 360);
            },
            15000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
        if (xvfb.isEmpty())
            QSKIP("Xvfb is not installed");
        const int number = 200 + int(QCoreApplication::applicationPid() % 300);
        m_display = u":%1"_s.arg(number);
        m_xvfb.start(xvfb, {m_display, u"-screen"_s, u"0"_s, u"640x360x24"_s, u"-nolisten"_s, u"tcp"_s});
        QVERIFY(m_xvfb.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(u"/tmp/.X11-unix/X%1"_s.arg(number)), 10000);

        m_hub = std::make_unique<LocalTransportService>(
            std::make_unique<test::RecordingDiscoveryService>(),
            []() -> QCoro::Task<std::optional<QString>> { co_return u"127.0.0.1"_s; },
            LocalTransportService::Options{.port = 0});
        const Participant host(u"h"_s, u"H"_s, ParticipantRole::host, ParticipantStatus::connected, true);
        QCoro::waitFor(m_hub->advertiseSession(
            Session(u"S1"_s, u"482-QWE"_s, std::nullopt, true, false, {host}, {}, DateTime::now())));
        m_port = m_hub->serverPort();
    }

    void cleanupTestCase()
    {
        m_hub.reset();
        if (m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.terminate();
            m_xvfb.waitForFinished(5000);
        }
    }

    // The whole road: offer, answer, candidates both ways, decoded frames; the sharer's stop closes the view; a
    // second share after that works as the first.
    void shareViewStopAndShareAgain()
    {
        Side sharer(m_display);
        Side viewer(m_display);
        viewer.answerOffers();
        QCOMPARE(QCoro::waitFor(sharer.messaging.connectTo(u"127.0.0.1"_s, m_port)), std::nullopt);
        QCOMPARE(QCoro::waitFor(viewer.messaging.connectTo(u"127.0.0.1"_s, m_port)), std::nullopt);
        QSignalSpy viewerStopped(&viewer.share, &WebRTCScreenShare::stopped);
        QSignalSpy sharerStopped(&sharer.share, &WebRTCScreenShare::stopped);

        for (int round = 1; round <= 2; ++round) {
            QCOMPARE(QCoro::waitFor(sharer.share.startSharing()), std::nullopt);
            QVERIFY(sharer.share.isActive() && sharer.share.isSender());
            // A second press while sharing sends nothing more.
            QCOMPARE(QCoro::waitFor(sharer.share.startSharing()), std::nullopt);
            QVERIFY2(framesArrive(viewer, 5), qPrintable(u"round %1"_s.arg(round)));
            QVERIFY(viewer.share.isActive() && !viewer.share.isSender());
            QCOMPARE(countOfType(*viewer.seen, sessionmessages::type::webrtcOffer), round);
            QVERIFY(countOfType(*sharer.seen, sessionmessages::type::webrtcCandidate) > 0);

            QCoro::waitFor(sharer.share.stop());
            QCOMPARE(sharerStopped.size(), round);
            QVERIFY(!sharer.share.isActive());
            QTRY_COMPARE(viewerStopped.size(), round);
            QVERIFY(!viewer.share.isActive());
            QCOMPARE(viewer.share.currentRemoteStream(), nullptr);
        }
        // Stopping an idle share announces nothing.
        QCoro::waitFor(viewer.share.stop());
        QCOMPARE(viewerStopped.size(), 2);
    }

    // A participant that joins after the offer, while nobody answered it, gets the offer again and becomes the viewer.
    void aLateViewerIsServedWhileNobodyAnswered()
    {
        Side sharer(m_display);
        QCOMPARE(QCoro::waitFor(sharer.messaging.connectTo(u"127.0.0.1"_s, m_port)), std::nullopt);
        QCOMPARE(QCoro::waitFor(sharer.share.startSharing()), std::nullopt);
        QTest::qWait(300); // the offer and the first candidates went out to nobody

        Side late(m_display);
        late.answerOffers();
        QCOMPARE(QCoro::waitFor(late.messaging.connectTo(u"127.0.0.1"_s, m_port)), std::nullopt);
        late.messaging.send(
            sessionmessages::JoinMessage{u"late"_s, u"Late"_s, u"S1"_s, u"482-QWE"_s, 49495, false, {}}.toJson());
        QVERIFY(framesArrive(late, 5));
        QCOMPARE(countOfType(*late.seen, sessionmessages::type::webrtcOffer), 1);
        QCoro::waitFor(sharer.share.stop());
        QTRY_VERIFY(!late.share.isActive());
    }

    // Messages a side must not act on: its own echoed offer and stop on the sharer; an answer and a second offer on
    // a viewer; a candidate without its candidate object.
    void ignoresWhatIsNotForIt()
    {
        Side sharer(m_display);
        Side viewer(m_display);
        viewer.answerOffers();
        QCOMPARE(QCoro::waitFor(sharer.messaging.connectTo(u"127.0.0.1"_s, m_port)), std::nullopt);
        QCOMPARE(QCoro::waitFor(viewer.messaging.connectTo(u"127.0.0.1"_s, m_port)), std::nullopt);
        QCOMPARE(QCoro::waitFor(sharer.share.startSharing()), std::nullopt);
        QVERIFY(framesArrive(viewer, 1));
        QSignalSpy sharerStopped(&sharer.share, &WebRTCScreenShare::stopped);
        QSignalSpy viewerStopped(&viewer.share, &WebRTCScreenShare::stopped);

        // The sharer's client echoes an offer to the sharer and brings it to a viewer that is already viewing; the
        // viewer's client echoes an answer to the viewer and brings it to a sharer that already has its viewer.
        sharer.messaging.send(Json{{"type", "webrtc_offer"}, {"sdp", "v=0"}, {"fromId", nullptr}});
        viewer.messaging.send(Json{{"type", "webrtc_answer"}, {"sdp", "v=0"}});
        viewer.messaging.send(Json{{"type", "webrtc_candidate"}});
        QTRY_VERIFY(countOfType(*viewer.seen, "webrtc_offer") == 2 && countOfType(*sharer.seen, "webrtc_answer") == 2);
        const quint64 decoded = viewer.share.currentRemoteStream()->framesDecoded();
        QVERIFY(framesArrive(viewer, decoded + 3));
        QVERIFY(sharer.share.isActive() && viewer.share.isActive());

        // A stop reaching the sharer is ignored; reaching a viewer, it ends the view.
        viewer.messaging.send(Json{{"type", "webrtc_stop"}, {"_self", true}});
        QTRY_COMPARE(viewerStopped.size(), 1);
        QTest::qWait(100);
        QCOMPARE(sharerStopped.size(), 0);
        QVERIFY(sharer.share.isActive());
        QCoro::waitFor(sharer.share.stop());
    }

    // Disposal at any point of the negotiation ends GStreamer's threads of that share, and no late callback of it
    // reaches a share that was destroyed.
    void disposeDuringNegotiationLeavesNoThread_data()
    {
        QTest::addColumn<int>("turns");
        QTest::newRow("right after start") << 0;
        QTest::newRow("during the offer") << 1;
        QTest::newRow("while connecting") << 20;
    }

    void disposeDuringNegotiationLeavesNoThread()
    {
        QFETCH(int, turns);
        // GStreamer's process-wide threads (its clock, its thread pools) come with the first pipeline; measure after.
        {
            Side warm(m_display);
            QCOMPARE(QCoro::waitFor(warm.share.startSharing()), std::nullopt);
            QCoro::waitFor(warm.share.stop());
        }
        QTest::qWait(200);
        const int before = threadCount();
        {
            auto sharer = std::make_unique<Side>(m_display);
            auto viewer = std::make_unique<Side>(m_display);
            viewer->answerOffers();
            QCOMPARE(QCoro::waitFor(sharer->messaging.connectTo(u"127.0.0.1"_s, m_port)), std::nullopt);
            QCOMPARE(QCoro::waitFor(viewer->messaging.connectTo(u"127.0.0.1"_s, m_port)), std::nullopt);
            sharer->share.startSharing();
            for (int i = 0; i < turns; ++i)
                QTest::qWait(10);
            QSignalSpy sharerStopped(&sharer->share, &WebRTCScreenShare::stopped);
            sharer->share.dispose();
            viewer->share.dispose();
            QVERIFY(!sharer->share.isActive());
            QCOMPARE(sharerStopped.size(), 0); // disposal announces nothing
            QTest::qWait(50);
        }
        QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= before, 10000);
    }

    void refusesPlainlyWithoutADisplay()
    {
        qunsetenv("DISPLAY");
        WsMessagingService messaging;
        WebRTCScreenShare share(&messaging);
        QSignalSpy sent(&messaging, &MessagingService::messageReceived);
        const auto error = QCoro::waitFor(share.startSharing());
        QVERIFY(error && error->contains(u"X11"_s));
        QVERIFY(!share.isActive());
        QTest::qWait(50);
        QCOMPARE(sent.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestWebRTCScreenShare)
#include "tst_webrtcscreenshare.moc"
