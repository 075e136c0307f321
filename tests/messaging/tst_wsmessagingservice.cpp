// The messaging client against the real hub and against small WebSocket servers on loopback.
#include "http/httpserver.h"
#include "hub/localtransportservice.h"
#include "model/session.h"
#include "messaging/wsmessagingservice.h"
#include "support/jsontext.h"
#include "support/recordingdiscoveryservice.h"
#include "support/wsclient.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QWebSocket>

using namespace velacast;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Texts of the messages a spy on messageReceived collected.
QStringList texts(const QSignalSpy &spy)
{
    // Argument 0 of each emission is the Json payload; rendering it with jsonText lets whole
    // streams be compared as a string list.
    QStringList out;
    for (const auto &arguments : spy)
        out << test::jsonText(arguments.at(0).value<Json>());
    return out;
}

} // namespace

class TestWsMessagingService : public QObject
{
    Q_OBJECT
private:
    // Hub under test. startHub assigns a new one, which destroys any previous hub first. cleanup
    // drops it after each test function, so no hub or port carries over into the next test.
    std::unique_ptr<LocalTransportService> m_hub;

    // Starts a hub on a port the system picks (port 0) with one session whose only member is a
    // connected host. Returns the port actually bound. Discovery is only recorded, and the address
    // lookup always yields a fixed value.
    quint16 startHub()
    {
        m_hub = std::make_unique<LocalTransportService>(
            std::make_unique<test::RecordingDiscoveryService>(),
            []() -> QCoro::Task<std::optional<QString>> { co_return u"192.168.1.2"_s; },
            LocalTransportService::Options{.port = 0});
        const Participant host(u"h"_s, u"H"_s, ParticipantRole::host, ParticipantStatus::connected, true);
        // waitFor blocks until the coroutine finishes, so the session is advertised before the
        // test goes on.
        QCoro::waitFor(m_hub->advertiseSession(
            Session(u"S1"_s, u"482-QWE"_s, std::nullopt, true, false, {host}, {}, DateTime::now())));
        return m_hub->serverPort();
    }

private Q_SLOTS:
    // QtTest runs this after every test function, so each test that needs a hub starts its own.
    void cleanup() { m_hub.reset(); }

    void bracketsIpv6Hosts_data()
    {
        // Every row expects the same port and path. Bare IPv6 hosts gain brackets, hosts that are
        // already bracketed are not bracketed twice, and IPv4 hosts and names pass through
        // unchanged.
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("address");
        QTest::newRow("ipv4") << u"192.168.1.7"_s << u"ws://192.168.1.7:49494/ws"_s;
        QTest::newRow("ipv6") << u"fe80::1"_s << u"ws://[fe80::1]:49494/ws"_s;
        QTest::newRow("ipv6 in brackets") << u"[fe80::1]"_s << u"ws://[fe80::1]:49494/ws"_s;
        QTest::newRow("name") << u"studio.local"_s << u"ws://studio.local:49494/ws"_s;
    }

    void bracketsIpv6Hosts()
    {
        QFETCH(QString, host);
        QFETCH(QString, address);
        QCOMPARE(WsMessagingService::hubAddress(host, 49494), address);
    }

    // Sent before the connection exists: echoed at once, delivered in order right after the connect.
    void flushesTheOutboxInOrderAfterConnecting()
    {
        const quint16 port = startHub();
        test::WsClient peer;
        QVERIFY(peer.open(port));
        WsMessagingService client;
        QSignalSpy received(&client, &MessagingService::messageReceived);
        const QList<Json> messages{{{"type", "a"}, {"n", 1}}, {{"type", "b"}, {"n", 2}}, {{"type", "c"}, {"n", 3}}};
        QStringList expected;
        for (const Json &m : messages) {
            client.send(m);
            expected << test::jsonText(m);
        }
        QCOMPARE(texts(received), expected); // echo before any connection
        // Echoing did not drain the outbox. All three messages stay queued until a connection
        // exists.
        QCOMPARE(client.outbox().size(), 3);

        // connectTo yields nullopt on success and an error text otherwise. By the time it returns,
        // the outbox has already been flushed.
        QCOMPARE(QCoro::waitFor(client.connectTo(u"127.0.0.1"_s, port)), std::nullopt);
        QVERIFY(client.outbox().isEmpty());
        // Delivery to the peer is asynchronous, so QTRY polls the event loop until all three
        // frames have arrived.
        QTRY_COMPARE(peer.texts.size(), 3);
        QCOMPARE(peer.texts, expected);

        // Incoming messages join the same stream.
        peer.sendJson({{"type", "from_peer"}});
        // Four emissions in total: the three echoes plus the peer's message.
        QTRY_COMPARE(received.size(), 4);
        QCOMPARE(texts(received).last(), uR"({"type":"from_peer"})"_s);
    }

    void queuesWhileTheHubIsGoneAndDeliversOnReconnect()
    {
        quint16 port = startHub();
        WsMessagingService client;
        QCOMPARE(QCoro::waitFor(client.connectTo(u"127.0.0.1"_s, port)), std::nullopt);
        QVERIFY(client.isConnected());
        // Closing every hub connection must drop the client to disconnected. A send after that
        // goes only to the outbox.
        QCoro::waitFor(m_hub->closeAll());
        QTRY_VERIFY(!client.isConnected());
        client.send({{"type", "late"}});
        QCOMPARE(client.outbox(), QStringList{uR"({"type":"late"})"_s});

        // This replaces m_hub, so the closed hub is destroyed before the new one listens on a
        // fresh port.
        port = startHub();
        test::WsClient peer;
        QVERIFY(peer.open(port));
        QCOMPARE(QCoro::waitFor(client.connectTo(u"127.0.0.1"_s, port)), std::nullopt);
        QTRY_COMPARE(peer.texts, QStringList{uR"({"type":"late"})"_s});
    }

    void opensOneConnectionForOverlappingConnects()
    {
        HttpServer server;
        int accepted = 0;
        // Counts the WebSocket upgrades that reach the server. The parent passed to setParent
        // gives the test object ownership of each accepted socket.
        server.routeWebSocket(u"/ws"_s, [&](QWebSocket *socket, const HttpRequest &) {
            ++accepted;
            socket->setParent(this);
        });
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        WsMessagingService client;
        // first is not awaited yet, so its connect is still in flight when the second call starts.
        auto first = client.connectTo(u"127.0.0.1"_s, server.serverPort());
        // The second call, even for another address, returns at once while the first is under way.
        QCOMPARE(QCoro::waitFor(client.connectTo(u"127.0.0.2"_s, 1)), std::nullopt);
        QCOMPARE(QCoro::waitFor(std::move(first)), std::nullopt);
        // Leaves time for any stray second connection to reach the server before the count is
        // checked.
        QTest::qWait(100);
        QCOMPARE(accepted, 1);
    }

    // Only text or UTF-8 binary frames holding a JSON object become events.
    void decodesFrames()
    {
        HttpServer server;
        server.routeWebSocket(u"/ws"_s, [this](QWebSocket *socket, const HttpRequest &) {
            socket->setParent(this);
            // Four frames must be dropped: an array, malformed JSON, a bare JSON string and the
            // binary frame of type bad. Only the bin and text objects reach messageReceived, in
            // that order.
            socket->sendTextMessage(u"[1,2]"_s);
            socket->sendTextMessage(u"{broken"_s);
            socket->sendTextMessage(u"\"just a string\""_s);
            socket->sendBinaryMessage(QByteArray("{\"type\":\"bin\",\"t\":\"\xc3\xa9\"}"));
            socket->sendBinaryMessage(QByteArray("{\"type\":\"bad\",\"t\":\"\xc3\x28\"}"));
            socket->sendTextMessage(uR"({"type":"text"})"_s);
        });
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        WsMessagingService client;
        QSignalSpy received(&client, &MessagingService::messageReceived);
        QCOMPARE(QCoro::waitFor(client.connectTo(u"127.0.0.1"_s, server.serverPort())), std::nullopt);
        QTRY_COMPARE(received.size(), 2);
        QCOMPARE(texts(received), (QStringList{u"{\"type\":\"bin\",\"t\":\"\u00e9\"}"_s, uR"({"type":"text"})"_s}));
    }

    void timesOutOnAHubThatDoesNotAnswer()
    {
        QTcpServer silent; // accepts the connection, never answers the handshake
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        // A 300 ms connectTimeout bounds how long the test waits on the silent listener.
        WsMessagingService client({.connectTimeout = 300ms});
        const auto error = QCoro::waitFor(client.connectTo(u"127.0.0.1"_s, silent.serverPort()));
        // The timeout text carries the full ws URL, built with the given port and the /ws path.
        QCOMPARE(error, u"WS connect timeout: ws://127.0.0.1:%1/ws"_s.arg(silent.serverPort()));
        QVERIFY(!client.isConnected());

        // A refused connection fails with the system's text, and the client stays usable.
        const quint16 port = silent.serverPort();
        // With the listener closed, the next attempt is refused instead of timing out.
        silent.close();
        const auto refused = QCoro::waitFor(client.connectTo(u"127.0.0.1"_s, port));
        QVERIFY(refused.has_value() && !refused->startsWith(u"WS connect timeout"_s));
        // A successful connect to a fresh hub shows that neither failure left the client unable to
        // connect.
        QCOMPARE(QCoro::waitFor(client.connectTo(u"127.0.0.1"_s, startHub())), std::nullopt);
    }

    void closeIsFinal()
    {
        // close is final: closed fires once, later sends are not echoed, peer messages are ignored
        // and connectTo returns an error.
        const quint16 port = startHub();
        test::WsClient peer;
        QVERIFY(peer.open(port));
        WsMessagingService client;
        QSignalSpy received(&client, &MessagingService::messageReceived);
        QSignalSpy closed(&client, &MessagingService::closed);
        client.send({{"type", "queued"}});
        QCOMPARE(QCoro::waitFor(client.connectTo(u"127.0.0.1"_s, port)), std::nullopt);
        QCoro::waitFor(client.close());
        QCOMPARE(closed.size(), 1);
        QVERIFY(!client.isConnected());
        client.send({{"type", "after_close"}});
        peer.sendJson({{"type", "to_closed"}});
        QTest::qWait(100);
        // The one counted emission is the echo of the message queued before connecting.
        QCOMPARE(received.size(), 1);
        // has_value means connectTo returned an error text instead of nullopt.
        QVERIFY(QCoro::waitFor(client.connectTo(u"127.0.0.1"_s, port)).has_value());
    }
};

QTEST_GUILESS_MAIN(TestWsMessagingService)
#include "tst_wsmessagingservice.moc"
