/*
 * Tests for HttpUploadRequest and HttpUploadClient, driving them against a python3 peer script
 * that is started fresh for each test and whose request path selects how it behaves. The upload
 * coroutine opens a request with fixed headers and the announced body length, writes the body in
 * pieces while recording the largest unsentBytes seen after a write, then awaits the response;
 * Outcome keeps every observation for later checks. The peer answers with JSON that reports the
 * byte count, SHA-256, method, target and headers it received, and the tests compare these with
 * what was sent. The cases cover streaming, sendFile regions, bounded buffering, early answers,
 * several failure modes, refused connections, rejected targets, client close and urlHost
 * formatting.
 */
#include "transfer/send/httpuploadclient.h"
#include "transfer/send/httpuploadrequest.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velacast;

namespace {

// The Python peer of tests/transfer/upload_peer.py, one per test.
class UploadPeer
{
public:
    // The peer prints its port as its first line of output; if nothing arrives within 10 s, port()
    // stays 0, which tests can check with QVERIFY(peer.port()).
    UploadPeer()
    {
        m_process.setProgram(u"python3"_s);
        // VELACAST_SOURCE_DIR is pasted onto the script path at compile time by string-literal
        // concatenation.
        m_process.setArguments({QStringLiteral(VELACAST_SOURCE_DIR "/tests/transfer/upload_peer.py")});
        m_process.start();
        if (m_process.waitForReadyRead(10'000)) {
            m_port = quint16(m_process.readLine().trimmed().toUInt());
        }
    }
    ~UploadPeer()
    {
        // The process is waited for after the kill, so it has ended before the QProcess is
        // destroyed.
        m_process.kill();
        m_process.waitForFinished();
    }
    [[nodiscard]] quint16 port() const { return m_port; }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

struct Outcome
{
    bool opened = false;
    bool allWritten = false;
    // The highest unsentBytes() seen after any successful write, later compared with
    // writeHighWater.
    qint64 maxUnsentAfterWrite = 0;
    std::optional<HttpUploadResponse> response;
    // Set only when writing stopped early and an answer had already come in.
    bool responseArrivedEarly = false;
    QString error;
    bool timedOut = false;
};

// Sends `body` in pieces of `piece` bytes, then reads the answer.
QCoro::Task<Outcome> upload(HttpUploadRequest *request, quint16 port, QByteArray target, QByteArray body,
                            qsizetype piece, std::chrono::milliseconds responseTimeout = 5s)
{
    Outcome out;
    HttpUploadRequest::Headers headers;
    headers.append({QByteArray("content-type"), QByteArray("application/octet-stream")});
    headers.append({QByteArray("x-velacast-transfer-id"), QByteArray("t-1")});
    headers.append({QByteArray("x-velacast-offset"), QByteArray("0")});
    // body.size() is announced when the request opens, so the peer expects exactly that many body
    // bytes.
    out.opened = co_await request->open(u"127.0.0.1"_s, port, target, headers, body.size(), 8s);
    if (out.opened) {
        out.allWritten = true;
        // mid() clips the last piece: 5 MiB + 7 bytes in 1 MiB pieces gives 6 writes, the last of
        // 7 bytes. An empty body skips the loop and leaves allWritten true.
        for (qsizetype at = 0; at < body.size(); at += piece) {
            if (!co_await request->write(body.mid(at, piece))) {
                out.allWritten = false;
                break;
            }
            out.maxUnsentAfterWrite = std::max(out.maxUnsentAfterWrite, request->unsentBytes());
        }
        out.responseArrivedEarly = !out.allWritten && request->responseArrived();
        // The response is awaited even after a failed write, so an early answer or the error can
        // still be read.
        out.response = co_await request->response(responseTimeout);
    }
    // These are read whether or not open succeeded, so a refused connection still reports its
    // error.
    out.error = request->errorString();
    out.timedOut = request->timedOut();
    co_return out;
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run; fillRange fills size / 4 whole 32-bit
    // words.
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

QJsonObject json(const HttpUploadResponse &response)
{
    // fromJson gives a null document for invalid input, and its object() is empty, so missing
    // fields compare as default values.
    return QJsonDocument::fromJson(response.body).object();
}

} // namespace

class TestHttpUpload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The mode is the peer path that chooses how the answer is framed; the odd 5 MiB + 7 size
    // crosses several 1 MiB pieces and ends with a partial one.
    void streamsBodyAndReadsResponse_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("length-delimited answer") << QByteArray("ok") << qsizetype(5 * 1024 * 1024 + 7);
        QTest::newRow("chunked answer") << QByteArray("chunked") << qsizetype(300'000);
        QTest::newRow("answer ended by close") << QByteArray("close") << qsizetype(1000);
        QTest::newRow("empty body") << QByteArray("ok") << qsizetype(0);
    }

    void streamsBodyAndReadsResponse()
    {
        QFETCH(QByteArray, mode);
        QFETCH(qsizetype, size);
        UploadPeer peer;
        QVERIFY(peer.port());
        const QByteArray body = randomBytes(size);
        HttpUploadRequest request;
        const Outcome out = QCoro::waitFor(
            upload(&request, peer.port(), "/" + mode + "?transferId=t-1", body, 1024 * 1024));
        QVERIFY2(out.opened && out.allWritten, qPrintable(out.error));
        QVERIFY2(out.response.has_value(), qPrintable(out.error));
        QCOMPARE(out.response->status, 200);
        const QJsonObject answer = json(*out.response);
        QCOMPARE(answer.value(u"received"_s).toInteger(), size);
        QCOMPARE(answer.value(u"sha256"_s).toString().toLatin1(),
                 QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
        QCOMPARE(answer.value(u"method"_s).toString(), u"POST"_s);
        QCOMPARE(answer.value(u"target"_s).toString().toLatin1(), "/" + mode + "?transferId=t-1");
        const QJsonObject headers = answer.value(u"headers"_s).toObject();
        QCOMPARE(headers.value(u"x-velacast-transfer-id"_s).toString(), u"t-1"_s);
        QCOMPARE(headers.value(u"content-length"_s).toString(), QString::number(size));
        // The Host header carries the port along with the address.
        QCOMPARE(headers.value(u"host"_s).toString(), u"127.0.0.1:"_s + QString::number(peer.port()));
    }

    // A region of a file goes out through the kernel; a file shorter than asked for gives fewer bytes.
    void sendFileSendsARegionOfAFile()
    {
        UploadPeer peer;
        QTemporaryDir dir;
        const QByteArray content = randomBytes(3 * 1024 * 1024);
        QFile file(dir.path() + u"/source.bin"_s);
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.write(content);
        // QFile buffers writes, so flush is needed before sendFile reads the same bytes through
        // the raw handle.
        file.flush();

        // An unaligned offset; 512 KiB + 3 + 2 MiB still ends inside the 3 MiB file, so the full
        // count is available.
        const qint64 offset = 512 * 1024 + 3;
        const qint64 count = 2 * 1024 * 1024;
        HttpUploadRequest request;
        const auto outcome = QCoro::waitFor([](HttpUploadRequest *request, quint16 port, int fd, qint64 offset,
                                               qint64 count) -> QCoro::Task<std::pair<qint64, qint64>> {
            HttpUploadRequest::Headers headers;
            // count + 10 is announced because 10 more bytes are written after sendFile.
            if (!co_await request->open(u"127.0.0.1"_s, port, QByteArray("/ok"), headers, count + 10, 8s)) {
                // -2 tells a failed open apart from any byte count that sendFile could return.
                co_return std::pair<qint64, qint64>{-2, -2};
            }
            const qint64 first = co_await request->sendFile(fd, offset, count);
            // Past the end of the file: nothing more to send.
            const qint64 second = co_await request->sendFile(fd, 3 * 1024 * 1024, 10);
            co_return std::pair{first, second};
        }(&request, peer.port(), file.handle(), offset, count));
        QCOMPARE(outcome.first, count);
        QCOMPARE(outcome.second, 0);
        // The peer still waits for 10 announced bytes; write them to let it answer.
        QVERIFY(QCoro::waitFor(request.write(QByteArray(10, 'z'))));
        const auto response = QCoro::waitFor(request.response(5s));
        QVERIFY2(response.has_value(), qPrintable(request.errorString()));
        QCOMPARE(json(*response).value(u"sha256"_s).toString().toLatin1(),
                 QCryptographicHash::hash(QByteArray(content.mid(offset, count) + QByteArray(10, 'z')),
                                          QCryptographicHash::Sha256)
                     .toHex());
    }

    // A peer that reads slowly makes write() wait: what the request holds stays bounded, whatever the body size.
    void slowPeerBoundsBufferedBytes()
    {
        UploadPeer peer;
        const QByteArray body = randomBytes(48 * 1024 * 1024);
        HttpUploadRequest request;
        // 48 MiB in 2 MiB pieces to a slow reader, with a 20 s wait for the answer.
        const Outcome out = QCoro::waitFor(upload(&request, peer.port(), QByteArray("/slow"), body, 2 * 1024 * 1024, 20s));
        QVERIFY2(out.response.has_value(), qPrintable(out.error));
        QCOMPARE(json(*out.response).value(u"received"_s).toInteger(), body.size());
        QVERIFY2(out.maxUnsentAfterWrite <= HttpUploadRequest::writeHighWater,
                 qPrintable(QString::number(out.maxUnsentAfterWrite)));
    }

    // The peer answers right after the head and never reads: writing stops and the early answer is the response.
    void earlyAnswerEndsWriting()
    {
        UploadPeer peer;
        // 256 MiB is far more than socket buffers hold, so writing cannot finish before the peer
        // answers.
        const QByteArray body(256 * 1024 * 1024, '\0');
        HttpUploadRequest request;
        const Outcome out = QCoro::waitFor(upload(&request, peer.port(), QByteArray("/early"), body, 2 * 1024 * 1024));
        QVERIFY(!out.allWritten);
        QVERIFY2(out.response.has_value(), qPrintable(out.error));
        // The peer's early answer is a 409 whose JSON reason is offset_mismatch.
        QCOMPARE(out.response->status, 409);
        QCOMPARE(json(*out.response).value(u"reason"_s).toString(), u"offset_mismatch"_s);
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<bool>("timedOut");
        // Only the silent peer should end by timeout; a cut connection and a non-HTTP answer fail
        // with an error instead.
        QTest::newRow("no answer") << QByteArray("silent") << true;
        QTest::newRow("connection reset mid-body") << QByteArray("cut") << false;
        QTest::newRow("not HTTP") << QByteArray("garbage") << false;
    }

    void failures()
    {
        QFETCH(QByteArray, mode);
        QFETCH(bool, timedOut);
        UploadPeer peer;
        HttpUploadRequest request;
        const Outcome out = QCoro::waitFor(
            upload(&request, peer.port(), "/" + mode, randomBytes(8 * 1024 * 1024), 1024 * 1024, 700ms));
        // Opening succeeds in every row; the failure comes only while writing or reading.
        QVERIFY(out.opened);
        QVERIFY(!out.response.has_value());
        QCOMPARE(out.timedOut, timedOut);
        QVERIFY(!out.error.isEmpty());
    }

    void refusedConnection()
    {
        // Listening and then closing yields a local port that nothing is bound to, so the
        // connection is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        HttpUploadRequest request;
        const Outcome out = QCoro::waitFor(upload(&request, port, QByteArray("/ok"), QByteArray("abc"), 3));
        QVERIFY(!out.opened);
        // A refusal counts as an error, not as a timeout.
        QVERIFY(!out.timedOut);
        QVERIFY(!out.error.isEmpty());
    }

    void headInjectionIsRefused_data()
    {
        QTest::addColumn<QByteArray>("target");
        // A line break, a space, or a target without a leading slash each make open return false.
        QTest::newRow("line break in target") << QByteArray("/ok?transferId=a\r\nX-Evil: 1");
        QTest::newRow("space in target") << QByteArray("/ok?transferId=a b");
        QTest::newRow("no leading slash") << QByteArray("ok");
    }

    void headInjectionIsRefused()
    {
        QFETCH(QByteArray, target);
        UploadPeer peer;
        HttpUploadRequest request;
        const Outcome out = QCoro::waitFor(upload(&request, peer.port(), target, QByteArray("abc"), 3));
        QVERIFY(!out.opened);
    }

    void abortWakesWaitingWriteAndClientCloseEndsRequests()
    {
        UploadPeer peer;
        HttpUploadClient client;
        std::unique_ptr<HttpUploadRequest> request = client.newRequest();
        const QByteArray body(64 * 1024 * 1024, '\0');
        // The request is the timer's context object, so the call is dropped if the request is
        // destroyed first; after 300 ms, client.close() aborts the waiting write.
        QTimer::singleShot(300ms, request.get(), [&client] { client.close(); });
        // The peer never reads: without the abort the writer would wait for ever.
        const Outcome out = QCoro::waitFor(
            upload(request.get(), peer.port(), QByteArray("/stall"), body, 4 * 1024 * 1024));
        QVERIFY(out.opened);
        QVERIFY(!out.allWritten);
        QVERIFY(!out.response);

        // After close the client still hands out requests, but they can no longer open.
        std::unique_ptr<HttpUploadRequest> late = client.newRequest();
        const Outcome refused = QCoro::waitFor(upload(late.get(), peer.port(), QByteArray("/ok"), QByteArray("abc"), 3));
        QVERIFY(!refused.opened);
    }

    void urlHost_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ipv4") << u"192.168.1.20"_s << u"192.168.1.20"_s;
        // A bare IPv6 literal gains brackets for use as a URL host; bracketed literals, IPv4
        // addresses and names pass through unchanged.
        QTest::newRow("ipv6") << u"fe80::1"_s << u"[fe80::1]"_s;
        QTest::newRow("ipv6 bracketed") << u"[::1]"_s << u"[::1]"_s;
        QTest::newRow("name") << u"peer.local"_s << u"peer.local"_s;
    }

    void urlHost()
    {
        QFETCH(QString, host);
        QFETCH(QString, expected);
        QCOMPARE(velacast::urlHost(host), expected);
    }
};

QTEST_GUILESS_MAIN(TestHttpUpload)
#include "tst_httpupload.moc"
