// A later start of the desktop program hands its files and its join link to the running one over the instance
// socket: the wire forms it accepts, and which links the shell keeps for the home screen to join.
#include "shell/localshareintentchannel.h"
#include "shell/shareintentcontroller.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <future>

using namespace Qt::StringLiterals;
using namespace velacast::app;

namespace {

// A well-formed link on a LAN address, which every test that uses it expects to be accepted.
const QString goodLink = u"velacast://join?sessionId=1765&code=482-QWE&host=192.168.1.20&port=49494"_s;

// Writes one line to the running instance and returns its answer (empty when it closed without one).
QByteArray sendLine(const QString &server, const QByteArray &line)
{
    // Runs on a worker thread, so it can use blocking waits while the test thread keeps the
    // server's event loop turning.
    QLocalSocket socket;
    socket.connectToServer(server);
    // No row expects "no connection" as its answer, so a failed connect fails the comparison.
    if (!socket.waitForConnected(2000))
        return "no connection";
    socket.write(line + '\n');
    socket.waitForBytesWritten(2000);
    // Waits until a whole line arrives or the server closes. A close without a line gives an empty
    // answer after trimming.
    while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState)
        if (!socket.waitForReadyRead(2000))
            break;
    return socket.readLine().trimmed();
}

} // namespace

class TestJoinLinkHandOff : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void wireForms_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("fileCalls");
        QTest::addColumn<QString>("link");
        // A bare JSON array is read as a file list: it makes one onSharedFiles call even though it
        // is empty, and carries no link.
        QTest::newRow("files only (the older form)") << QByteArray("[]") << QByteArray("ok") << 1 << QString();
        QTest::newRow("link only") << ("{\"joinLink\":\"" + goodLink.toUtf8() + "\"}") << QByteArray("ok") << 0
                                   << goodLink;
        QTest::newRow("files and link") << ("{\"files\":[{\"uri\":\"file:///tmp/a\",\"displayName\":\"a\"}],"
                                            "\"joinLink\":\"" + goodLink.toUtf8() + "\"}")
                                        << QByteArray("ok") << 1 << goodLink;
        // Rows with wrong JSON types, or text that is not JSON, expect an empty answer and no
        // calls at all.
        QTest::newRow("link of another type") << QByteArray("{\"joinLink\":5}") << QByteArray() << 0 << QString();
        QTest::newRow("files of another type") << QByteArray("{\"files\":{}}") << QByteArray() << 0 << QString();
        QTest::newRow("not JSON") << QByteArray("velacast://join") << QByteArray() << 0 << QString();
    }
    void wireForms()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, answer);
        QFETCH(int, fileCalls);
        QFETCH(QString, link);
        QTemporaryDir dir;
        const QString server = dir.filePath(u"instance.sock"_s);
        LocalShareIntentChannel channel({});
        QVERIFY(channel.listen(server));
        QSignalSpy calls(&channel, &ShareIntentChannel::methodCalled);

        // The server answers only while this thread processes events, so the client runs elsewhere
        // and the test polls every 5 ms until it is done.
        auto reply = std::async(std::launch::async, [&] { return sendLine(server, line); });
        while (reply.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QCoreApplication::processEvents();
        QCOMPARE(reply.get(), answer);
        // One more pass lets any emissions that follow the reply reach the spy before the calls
        // are counted.
        QCoreApplication::processEvents();
        int files = 0;
        QString received;
        // Each spied call holds the method name first and its argument second. Only onJoinLink's
        // argument is kept, and the last one wins.
        for (const QList<QVariant> &call : std::as_const(calls)) {
            files += call.at(0).toString() == u"onSharedFiles"_s;
            if (call.at(0).toString() == u"onJoinLink"_s)
                received = call.at(1).toString();
        }
        QCOMPARE(files, fileCalls);
        QCOMPARE(received, link);
    }

    void handOffCarriesTheLink()
    {
        QTemporaryDir dir;
        const QString server = dir.filePath(u"instance.sock"_s);
        LocalShareIntentChannel running({});
        QVERIFY(running.listen(server));
        // The controller watches the listening channel, so a link handed over later reaches it as
        // joinLinkReceived.
        ShareIntentController controller(&running);
        QSignalSpy received(&controller, &ShareIntentController::joinLinkReceived);

        auto handedOff = std::async(std::launch::async, [&] {
            return LocalShareIntentChannel::handOff(server, {}, goodLink, 2000);
        });
        while (handedOff.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QCoreApplication::processEvents();
        QVERIFY(handedOff.get());
        // Delivery may follow the hand-off's return, so QTRY_COMPARE keeps the event loop running
        // until the signal arrives.
        QTRY_COMPARE(received.size(), 1);
        // A pending link is taken only once; the second call finds nothing.
        QCOMPARE(controller.takePendingJoinLink(), std::optional(goodLink));
        QVERIFY(!controller.takePendingJoinLink());
        // Nothing was shared: quick send does not open.
        QVERIFY(!controller.hasPendingFiles());
    }

    void onlyUsableLinksAreKept_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<bool>("refused");
        QTest::newRow("link among files") << QStringList{u"/tmp/a.txt"_s, u"  "_s + goodLink} << goodLink << false;
        // The scheme is matched without regard to case, and an empty code is accepted. The link is
        // kept exactly as given.
        QTest::newRow("scheme in capitals") << QStringList{u"VELACAST://join?sessionId=1&code=&host=10.0.0.2&port=1"_s}
                                            << u"VELACAST://join?sessionId=1&code=&host=10.0.0.2&port=1"_s << false;
        // A link whose host is a public internet address is dropped and reported as refused.
        QTest::newRow("internet host") << QStringList{u"velacast://join?sessionId=1&code=c&host=1.1.1.1&port=1"_s}
                                       << QString() << true;
        QTest::newRow("no link") << QStringList{u"/tmp/a.txt"_s} << QString() << false;
    }
    void onlyUsableLinksAreKept()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, kept);
        QFETCH(bool, refused);
        // The channel is built from command-line arguments, as main() builds it, with "/" as the
        // current folder for relative paths.
        LocalShareIntentChannel channel(LocalShareIntentChannel::entriesForArguments(arguments, u"/"_s),
                                        LocalShareIntentChannel::joinLinkForArguments(arguments));
        ShareIntentController controller(&channel);
        // The home screen says so when a link leads nowhere; it is told once the event loop runs.
        QSignalSpy refusals(&controller, &ShareIntentController::joinLinkRefused);
        QCOMPARE(controller.takePendingJoinLink().value_or(QString()), kept);
        // The 20 ms wait gives a refusal time to arrive. A row that expects no refusal must still
        // have none after it.
        QTest::qWait(20);
        QCOMPARE(refusals.size(), refused ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestJoinLinkHandOff)
#include "tst_joinlinkhandoff.moc"
