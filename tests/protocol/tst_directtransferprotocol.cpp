// Wire forms shared by sender and receiver: how an acknowledgement is read, the upload URL, the reading of a resume
// answer and the integrity windows.
#include "protocol/directtransferprotocol.h"

#include <QTest>

using namespace velacast;
using namespace velacast::directtransfer;
using namespace Qt::StringLiterals;

class TestDirectTransferProtocol : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readUploadAck_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<qint64>("received");
        // A body of only whitespace with a 2xx status reads as success. With no count in the body,
        // received falls back to the expected size of 100.
        QTest::newRow("empty 200") << 200 << QByteArray(" \n") << true << u"ok"_s << qint64(100);
        // An empty body on a non-2xx status fails with its own reason, ack_empty, rather than
        // ack_failed.
        QTest::newRow("empty 500") << 500 << QByteArray() << false << u"ack_empty"_s << qint64(100);
        // A JSON verdict supplies ok and reason itself. Its fractional received of 4.9 is cut to
        // 4, not rounded to 5.
        QTest::newRow("verdict") << 409
                                 << QByteArray(R"({"ok":false,"transferId":"t","reason":"incomplete","received":4.9})")
                                 << false << u"incomplete"_s << qint64(4);
        // With ok and reason absent, the status decides: 204 is in the 2xx range, so the ack
        // counts as success.
        QTest::newRow("members missing, 2xx") << 204 << QByteArray(R"({"transferId":"t"})") << true << u"ok"_s
                                              << qint64(100);
        // The same body under 409 fails as ack_failed, so a non-2xx status alone is enough to
        // refuse.
        QTest::newRow("members missing, 409") << 409 << QByteArray(R"({"transferId":"t"})") << false
                                              << u"ack_failed"_s << qint64(100);
        // transferId "u" differs from the expected "t", so the ack is rejected even though it says
        // ok.
        QTest::newRow("other transfer") << 200 << QByteArray(R"({"ok":true,"transferId":"u"})") << false
                                        << u"ack_invalid"_s << qint64(100);
        QTest::newRow("not an object") << 200 << QByteArray("[1]") << false << u"ack_invalid"_s << qint64(100);
        QTest::newRow("not JSON") << 200 << QByteArray("ok") << false << u"ack_invalid"_s << qint64(100);
        // The lone \xff byte makes the body invalid UTF-8, and it is treated like any unparsable
        // body.
        QTest::newRow("not UTF-8") << 200 << QByteArray("{\"transferId\":\"t\xff\"}") << false << u"ack_invalid"_s
                                   << qint64(100);
    }
    void readUploadAck()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, reason);
        QFETCH(qint64, received);
        const AckReading reading = directtransfer::readUploadAck(status, body, u"t"_s, 100);
        QCOMPARE(reading.ok, ok);
        QCOMPARE(reading.reason, reason);
        QCOMPARE(reading.received, received);
    }

    void uploadUrl()
    {
        // The transfer id goes into the query as given; the space in "a b" is not percent-encoded.
        QCOMPARE(uploadUrlText(u"192.168.1.7"_s, 49495, u"a b"_s),
                 u"http://192.168.1.7:49495/receive/upload?transferId=a b"_s);
        QCOMPARE(uploadUrlText(u"fe80::1"_s, 49495, u"t"_s), u"http://[fe80::1]:49495/receive/upload?transferId=t"_s);
        QCOMPARE(uploadUrlText(u"[::1]"_s, 1, u"t"_s), u"http://[::1]:1/receive/upload?transferId=t"_s);
    }

    void resumeResponseReading()
    {
        // Only type, transferId and fromId are present. The rest defaults to ok true, offset 0 and
        // reason "ok", and responderId comes from fromId.
        const auto sparse = ResumeResponse::fromJson(Json::parse(R"({"type":"file_resume_response","transferId":"t","fromId":"r"})"));
        QVERIFY(sparse);
        QCOMPARE(sparse->ok, true);
        QCOMPARE(sparse->offset, 0);
        QCOMPARE(sparse->reason, u"ok"_s);
        QCOMPARE(sparse->responderId, u"r"_s);
        // A transferId of only spaces counts as absent, so no response is read.
        QVERIFY(!ResumeResponse::fromJson(Json::parse(R"({"transferId":"  "})")));

        // Aggregate order is transferId, fromId, toId, responderId, ok, offset, reason. The dump
        // below compares exact text, so toJson must write members in that order.
        ResumeResponse written{u"t"_s, u"me"_s, u"peer"_s, u"me"_s, false, 0, u"receiver_prepare_failed"_s};
        QCOMPARE(written.toJson().dump(),
                 R"({"type":"file_resume_response","transferId":"t","fromId":"me","toId":"peer","responderId":"me","ok":false,"offset":0,"reason":"receiver_prepare_failed"})");
    }

    void resumeQueryReading()
    {
        QString error;
        // A size of 12.7 is cut to 12, a null relativePath reads as absent, and fileName and
        // mimeType get defaults.
        auto query = ResumeQuery::fromJson(Json::parse(R"({"transferId":"t","size":12.7,"relativePath":null})"), &error);
        QVERIFY(query);
        QCOMPARE(query->size, 12);
        QCOMPARE(query->fileName, u"file.bin"_s);
        QCOMPARE(query->mimeType, u"application/octet-stream"_s);
        QVERIFY(!query->relativePath);
        // A fileName of the wrong type fails the whole read and fills the error text.
        QVERIFY(!ResumeQuery::fromJson(Json::parse(R"({"transferId":"t","fileName":7})"), &error));
        QVERIFY(!error.isEmpty());
    }

    void integrityWindows_data()
    {
        QTest::addColumn<qint64>("index");
        QTest::addColumn<qint64>("windowSize");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("offset"); // -1: no window
        QTest::addColumn<qint64>("length");
        QTest::newRow("first") << qint64(0) << qint64(10) << qint64(25) << qint64(0) << qint64(10);
        // Window 2 of size 10 starts at byte 20. Only 5 of the 25 bytes remain, so its length is
        // clipped to 5.
        QTest::newRow("clipped last") << qint64(2) << qint64(10) << qint64(25) << qint64(20) << qint64(5);
        // Window 3 would start at byte 30, past the size of 25.
        QTest::newRow("beyond the size") << qint64(3) << qint64(10) << qint64(25) << qint64(-1) << qint64(0);
        // Window 2 would start at byte 20, exactly the size, so it would be empty and none is
        // given.
        QTest::newRow("exact end") << qint64(2) << qint64(10) << qint64(20) << qint64(-1) << qint64(0);
        // A window size of 0 yields no window even for index 0.
        QTest::newRow("no windows") << qint64(0) << qint64(0) << qint64(20) << qint64(-1) << qint64(0);
    }
    void integrityWindows()
    {
        QFETCH(qint64, index);
        QFETCH(qint64, windowSize);
        QFETCH(qint64, size);
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        const auto window = integrityWindow(index, windowSize, size);
        // A row offset of -1 means the call must return nothing.
        QCOMPARE(window.has_value(), offset >= 0);
        if (window) {
            QCOMPARE(window->offset, offset);
            QCOMPARE(window->length, length);
        }
    }
};

QTEST_GUILESS_MAIN(TestDirectTransferProtocol)
#include "tst_directtransferprotocol.moc"
