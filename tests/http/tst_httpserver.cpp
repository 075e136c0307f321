// The HTTP server component against real peers: curl, raw TCP clients and a Qt WebSocket client on loopback.
#include "http/httpexchange.h"
#include "http/httpserver.h"
#include "support/processrun.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <QCoroTask>

using namespace velacast;
using namespace Qt::StringLiterals;

namespace {

// Content type of every text answer the handlers here send.
const QByteArray textPlain = QByteArrayLiteral("text/plain; charset=utf-8");

// Deterministic body bytes, so that a receiver can check every byte without keeping the whole body.
QByteArray patternBytes(qint64 offset, qint64 size)
{
    // Each byte depends on its absolute offset, so a chunk compared at the wrong offset fails.
    // Byte 0 is 0 and byte 1 is 7. Byte 4096 is 1 because the offset/4096 term steps up every 4
    // KiB, which makes blocks 4 KiB apart differ.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(((offset + i) * 7 + (offset + i) / 4096) & 0xff);
    return bytes;
}

// Reads the whole body in small steps and checks it against the pattern; answers "<bytes> <ok>".
QCoro::Task<> consumePattern(HttpExchange *exchange, qint64 *largestChunk)
{
    // total is both the running offset for the pattern check and the byte count in the answer; a
    // 300000-byte body answers "300000 ok".
    qint64 total = 0;
    bool intact = true;
    while (true) {
        // At most 64 KiB are asked for per step. An empty chunk ends the loop both when the body
        // is complete and when the exchange failed, which is why failed() is checked after the
        // loop.
        const QByteArray chunk = co_await exchange->nextBodyChunk(64 * 1024);
        if (chunk.isEmpty())
            break;
        if (largestChunk)
            *largestChunk = std::max<qint64>(*largestChunk, chunk.size());
        if (chunk != patternBytes(total, chunk.size()))
            intact = false;
        total += chunk.size();
    }
    // A failed exchange gets no answer, but end() is still called to finish it.
    if (exchange->failed()) {
        exchange->end();
        co_return;
    }
    exchange->respond(200, textPlain, QByteArray::number(total) + (intact ? " ok" : " corrupt"));
}

QByteArray readResponse(QTcpSocket &socket, const QByteArray &until, int timeoutMs = 5000)
{
    // Returns whatever has arrived by the time the marker shows up or the timeout passes, so a
    // failing check can print the partial answer.
    QByteArray all;
    QElapsedTimer timer;
    timer.start();
    // The server runs on this thread: keep the event loop turning instead of blocking on the socket.
    while (!all.contains(until) && timer.elapsed() < timeoutMs) {
        QTest::qWait(10);
        all += socket.readAll();
    }
    return all;
}

} // namespace

class TestHttpServer : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // Empty when curl is not on the search path. initTestCase then skips every test of the class,
    // including those that only use raw sockets.
    QString m_curl = QStandardPaths::findExecutable(u"curl"_s);

    // GET "/hello" greets the decoded name from the query, "/any" takes every method (empty
    // method), and POST "/upload" checks a pattern body. The fallback answers everything else with
    // its method.
    void setUpRoutes(HttpServer &server)
    {
        server.route("GET", u"/hello"_s, [](HttpExchange *ex) {
            ex->respond(200, textPlain,
                        "hello " + ex->request().query.queryItemValue(u"name"_s, QUrl::FullyDecoded).toUtf8());
        });
        server.route({}, u"/any"_s, [](HttpExchange *ex) { ex->respond(200, textPlain, "any " + ex->request().method); });
        // The coroutine is started and not awaited; it keeps running after the handler returns and
        // responds once the body has been read.
        server.route("POST", u"/upload"_s, [](HttpExchange *ex) { consumePattern(ex, nullptr); });
        server.setFallback([](HttpExchange *ex) { ex->respond(200, textPlain, "fallback " + ex->request().method); });
    }

    QString curlUrl(const HttpServer &server, const QString &pathAndQuery) const
    {
        return u"http://127.0.0.1:%1%2"_s.arg(server.serverPort()).arg(pathAndQuery);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        if (m_curl.isEmpty())
            QSKIP("curl is not installed (scripts/packages.txt lists it)");
    }

    void routesByExactMethodAndPath_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("expected");
        // The query value is percent-decoded as UTF-8, so "J%C3%BCrg%20x" arrives as "Jürg x".
        QTest::newRow("route") << u"GET"_s << u"/hello?name=J%C3%BCrg%20x"_s << "hello J\xc3\xbcrg x"_ba;
        // Routes match method and path exactly: another method, a longer path or a trailing slash
        // all go to the fallback.
        QTest::newRow("other method falls back") << u"DELETE"_s << u"/hello"_s << "fallback DELETE"_ba;
        QTest::newRow("longer path falls back") << u"GET"_s << u"/hello/x"_s << "fallback GET"_ba;
        QTest::newRow("trailing slash falls back") << u"GET"_s << u"/hello/"_s << "fallback GET"_ba;
        QTest::newRow("any method") << u"PUT"_s << u"/any"_s << "any PUT"_ba;
        QTest::newRow("root") << u"GET"_s << u"/"_s << "fallback GET"_ba;
    }

    void routesByExactMethodAndPath()
    {
        QFETCH(QString, method);
        QFETCH(QString, target);
        QFETCH(QByteArray, expected);
        HttpServer server;
        setUpRoutes(server);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        // -sS hides progress but keeps errors on stderr, which QVERIFY2 prints on failure.
        const auto result = test::runProcess(m_curl, {u"-sS"_s, u"-X"_s, method, curlUrl(server, target)});
        QVERIFY2(result.finished && result.exitCode == 0, result.err.constData());
        QCOMPARE(result.out, expected);
    }

    void keepsConnectionAliveAcrossRequests()
    {
        HttpServer server;
        QSet<quint16> clientPorts;
        int served = 0;
        server.route("GET", u"/n"_s, [&](HttpExchange *ex) {
            clientPorts.insert(ex->request().remotePort);
            ex->respond(200, textPlain, QByteArray::number(++served));
        });
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        const QString url = curlUrl(server, u"/n"_s);
        // curl fetches the three URLs one after another over one reused connection. A single
        // remote port across all three requests shows one TCP connection, and "123" shows the
        // order.
        const auto result = test::runProcess(m_curl, {u"-sS"_s, url, url, url});
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QCOMPARE(result.out, "123"_ba);
        QCOMPARE(clientPorts.size(), 1);
    }

    // Requests sent back to back in one write: a body is read up to its length and not a byte into the next request.
    void readsPipelinedBodiesUpToTheirLength()
    {
        HttpServer server;
        setUpRoutes(server);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(client.waitForConnected(5000));
        const auto post = [](qint64 size) -> QByteArray {
            return "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n"
                + patternBytes(0, size);
        };
        // Bodies of 300000, 0 and 5 bytes follow each other, then a GET. If a body were read past
        // its length, the start of the next request would be lost.
        client.write(post(300000) + post(0) + post(5) + "GET /hello?name=next HTTP/1.1\r\nHost: x\r\n\r\n");
        const QByteArray answer = readResponse(client, "hello next");
        const qsizetype first = answer.indexOf("300000 ok");
        // Each search starts after the previous hit, so the answers must come in order. The
        // "\r\n\r\n" before "0 ok" ties it to the start of a body, since "0 ok" alone also matches
        // inside "300000 ok".
        const qsizetype second = answer.indexOf("\r\n\r\n0 ok", first);
        const qsizetype third = answer.indexOf("\r\n\r\n5 ok", second);
        QVERIFY2(first > 0 && second > first && third > second && answer.endsWith("hello next"), answer.constData());
    }

    void streamsUploadsByteExact_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("content-length") << false;
        QTest::newRow("chunked") << true;
    }

    void streamsUploadsByteExact()
    {
        QFETCH(bool, chunked);
        // 24 MiB plus 17 bytes, so the body does not end on a 64 KiB chunk boundary.
        const qint64 size = 24 * 1024 * 1024 + 17;
        const QString path = m_dir.filePath(u"upload.bin"_s);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Written in 1 MiB steps, each with the pattern of its own offset, so the file equals
            // patternBytes(0, size).
            for (qint64 offset = 0; offset < size; offset += 1 << 20)
                file.write(patternBytes(offset, std::min<qint64>(1 << 20, size - offset)));
        }
        HttpServer server;
        setUpRoutes(server);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QStringList args{u"-sS"_s, u"-X"_s, u"POST"_s, u"-T"_s, path, curlUrl(server, u"/upload"_s)};
        // With this header curl sends the file in chunked encoding instead of with a
        // Content-Length.
        if (chunked)
            args << u"-H"_s << u"Transfer-Encoding: chunked"_s;
        const auto result = test::runProcess(m_curl, args, 60000);
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QCOMPARE(result.out, QByteArray::number(size) + " ok");
    }

    // A handler that stops reading makes the sender wait: the server does not swallow the body into memory.
    void slowsTheSenderWhileTheHandlerDoesNotRead()
    {
        HttpServer server;
        QPointer<HttpExchange> pending;
        // The handler only keeps the exchange and never reads, so the body stays unread until
        // consumePattern starts below.
        server.route("POST", u"/slow"_s, [&](HttpExchange *ex) { pending = ex; });
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));

        const qint64 size = 96 * 1024 * 1024;
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(client.waitForConnected(5000));
        client.write("POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n");
        // All 96 MiB go into the client socket's own buffer at once; bytesToWrite then shows how
        // much of it has not yet left.
        for (qint64 offset = 0; offset < size; offset += 1 << 20)
            client.write(patternBytes(offset, 1 << 20));
        QTRY_VERIFY(pending);
        // Gives the server's event loop half a second to take in whatever it will.
        QTest::qWait(500);
        // Loopback kernel buffers hold a few MiB at most; the server's own buffer 1 MiB.
        QVERIFY2(client.bytesToWrite() > size - 24 * 1024 * 1024, QByteArray::number(client.bytesToWrite()).constData());

        qint64 largest = 0;
        // Reading starts now. The answer must still report every byte intact, and largest shows
        // that no chunk exceeded the 64 KiB asked for.
        consumePattern(pending, &largest);
        QByteArray answer;
        QTRY_VERIFY_WITH_TIMEOUT((answer += client.readAll()).contains(" ok") || answer.contains("corrupt"), 60000);
        QVERIFY2(answer.endsWith(QByteArray(QByteArray::number(size) + " ok")), answer.constData());
        QVERIFY(largest <= 64 * 1024);
    }

    void answersExpectContinueBeforeTheBody()
    {
        HttpServer server;
        setUpRoutes(server);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(client.waitForConnected(5000));
        client.write("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\nExpect: 100-continue\r\n\r\n");
        // The interim "100 Continue" must arrive while the client has not yet sent any body byte.
        QVERIFY(readResponse(client, "\r\n\r\n").startsWith("HTTP/1.1 100 Continue\r\n\r\n"));
        client.write(patternBytes(0, 5000));
        const QByteArray answer = readResponse(client, " ok");
        QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n") && answer.endsWith("5000 ok"), answer.constData());
    }

    // The response must reach the client although its body is still arriving when the server closes.
    void answersEarlyWithoutReadingTheBody()
    {
        HttpServer server;
        // Answers at once without touching the body.
        server.route("POST", u"/x"_s, [](HttpExchange *ex) { ex->respond(409, textPlain, "offset_mismatch"); });
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(client.waitForConnected(5000));
        const qint64 size = 8 * 1024 * 1024;
        client.write("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n");
        client.write(patternBytes(0, size));
        const QByteArray answer = readResponse(client, "offset_mismatch");
        QVERIFY2(answer.startsWith("HTTP/1.1 409 Conflict\r\n"), answer.left(200).constData());
        // The unread rest of the body leaves no point where a next request could start, so the
        // response announces that the connection closes.
        QVERIFY(answer.contains("connection: close\r\n"));
    }

    void rejectsBadHeads_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::newRow("garbage") << "NOT HTTP AT ALL\r\n\r\n"_ba << "HTTP/1.1 400 Bad Request"_ba;
        QTest::newRow("bad content-length") << "POST /x HTTP/1.1\r\nContent-Length: abc\r\n\r\n"_ba
                                            << "HTTP/1.1 400 Bad Request"_ba;
        // A 17 KiB header line pushes the head past 16 KiB.
        QTest::newRow("head over 16 KiB")
            << "GET / HTTP/1.1\r\nX-Big: " + QByteArray(17 * 1024, 'a') + "\r\n\r\n"
            << "HTTP/1.1 431 Request Header Fields Too Large"_ba;
    }

    void rejectsBadHeads()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        HttpServer server;
        bool handlerCalled = false;
        server.setFallback([&](HttpExchange *ex) {
            handlerCalled = true;
            ex->respond(200, textPlain, "no");
        });
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(client.waitForConnected(5000));
        client.write(request);
        const QByteArray answer = readResponse(client, "\r\n\r\n");
        QVERIFY2(answer.startsWith(statusLine), answer.left(200).constData());
        // After the error status the server closes the connection, and the fallback is never
        // reached.
        QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
        QVERIFY(!handlerCalled);
    }

    void failsTheExchangeWhenTheClientGoesAway()
    {
        HttpServer server;
        QPointer<HttpExchange> pending;
        bool sawFailure = false;
        server.route("POST", u"/x"_s, [&](HttpExchange *ex) {
            pending = ex;
            // ex and sawFailure are passed as parameters rather than captured: the lambda object
            // is a temporary gone after this statement, while parameters live on in the coroutine
            // frame.
            [](HttpExchange *ex, bool *sawFailure) -> QCoro::Task<> {
                while (!(co_await ex->nextBodyChunk()).isEmpty()) { }
                *sawFailure = ex->failed() && !ex->bodyComplete();
                ex->end();
            }(ex, &sawFailure);
        });
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(client.waitForConnected(5000));
        client.write("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + QByteArray(1000, 'x'));
        QTRY_VERIFY(pending);
        // abort drops the connection at once, without a clean shutdown.
        client.abort();
        QTRY_VERIFY(sawFailure);
        QTRY_VERIFY(!pending); // deleted once finished
    }

    // Dual-stack listener, IPv4 peer: the handler sees "127.0.0.1", not "::ffff:127.0.0.1".
    void upgradesWebSocketsWithTheRemoteAddress()
    {
        HttpServer server;
        setUpRoutes(server);
        HttpRequest seen;
        // The handler receives the upgraded socket and the request that carried the upgrade; the
        // socket deletes itself once it disconnects.
        server.routeWebSocket(u"/ws"_s, [&](QWebSocket *socket, const HttpRequest &request) {
            seen = request;
            connect(socket, &QWebSocket::textMessageReceived, socket,
                    [socket](const QString &text) { socket->sendTextMessage(u"echo "_s + text); });
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        });
        // QHostAddress::Any listens on both IPv4 and IPv6 where the system allows it; otherwise
        // the test is skipped.
        if (!server.listen(QHostAddress::Any, 0))
            QSKIP("no dual-stack listening here");
        QWebSocket client;
        QSignalSpy received(&client, &QWebSocket::textMessageReceived);
        client.open(QUrl(u"ws://127.0.0.1:%1/ws?k=v"_s.arg(server.serverPort())));
        QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);
        client.sendTextMessage(u"hi"_s);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toString(), u"echo hi"_s);
        QCOMPARE(seen.remoteAddressText(), u"127.0.0.1"_s);
        QCOMPARE(seen.path, u"/ws"_s);
        QCOMPARE(seen.query.queryItemValue(u"k"_s), u"v"_s);

        // Without upgrade the same path is a plain request.
        const auto plain = test::runProcess(m_curl, {u"-sS"_s, u"http://127.0.0.1:%1/ws"_s.arg(server.serverPort())});
        QCOMPARE(plain.out, "fallback GET"_ba);

        // close() ends upgraded connections too.
        QSignalSpy closed(&client, &QWebSocket::disconnected);
        server.close();
        QTRY_COMPARE(closed.size(), 1);
    }

    void upgradeToAPathWithoutWebSocketRouteIsPlain()
    {
        HttpServer server;
        setUpRoutes(server);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QWebSocket client;
        // The server answers the handshake with the fallback's plain 200 response, which the
        // client reports through its error signal as a failed upgrade.
        QSignalSpy failed(&client, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error));
        client.open(QUrl(u"ws://127.0.0.1:%1/elsewhere"_s.arg(server.serverPort())));
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY(client.state() != QAbstractSocket::ConnectedState);
    }
};

// QTEST_GUILESS_MAIN gives a QCoreApplication, whose event loop drives the server, the sockets and
// the coroutines.
QTEST_GUILESS_MAIN(TestHttpServer)
#include "tst_httpserver.moc"
