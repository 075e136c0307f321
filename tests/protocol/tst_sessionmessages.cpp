// Reader rules of the session messages, and the members and order senders write.
#include "protocol/sessionmessages.h"
#include "support/jsontext.h"

#include <QTest>

using namespace velacast;
using namespace velacast::sessionmessages;
using namespace Qt::StringLiterals;

namespace {
Json parse(const QString &text)
{
    // The text is handed to the parser as UTF-8 bytes via toStdString.
    return Json::parse(text.toStdString());
}
} // namespace

class TestSessionMessages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row turns a built message into compact text with test::jsonText. The text is compared
    // whole, so member names, values and order must all match.
    void buildsMembersInSenderOrder_data()
    {
        QTest::addColumn<QString>("built");
        QTest::addColumn<QString>("expected");
        QTest::newRow("join") << test::jsonText(JoinMessage{u"p1"_s, u"Ann"_s, u"S"_s, u"482-QWE"_s, 49495, false}.toJson())
                              << uR"({"type":"join","id":"p1","name":"Ann","sessionId":"S","sessionCode":"482-QWE","filePort":49495,"isReceiveOnly":false})"_s;
        QTest::newRow("session_error") << test::jsonText(SessionErrorMessage{u"session_mismatch"_s}.toJson())
                                       << uR"({"type":"session_error","reason":"session_mismatch"})"_s;
        // accept with no host address and no port writes hostAddress as null and filePort as
        // 49495.
        QTest::newRow("accept") << test::jsonText(FileOfferResponseMessage::accept(u"t"_s, u"r"_s, std::nullopt, std::nullopt).toJson())
                                << uR"({"type":"file_offer_response","transferId":"t","accepted":true,"responderId":"r","hostAddress":null,"filePort":49495})"_s;
        // decline writes neither hostAddress nor filePort.
        QTest::newRow("decline") << test::jsonText(FileOfferResponseMessage::decline(u"t"_s, u"r"_s).toJson())
                                 << uR"({"type":"file_offer_response","transferId":"t","accepted":false,"responderId":"r"})"_s;
        QTest::newRow("resume response")
            << test::jsonText(FileResumeResponseMessage{u"t"_s, u"r"_s, u"s"_s, u"r"_s, true, 1024, u"ok"_s}.toJson())
            << uR"({"type":"file_resume_response","transferId":"t","fromId":"r","toId":"s","responderId":"r","ok":true,"offset":1024,"reason":"ok"})"_s;
        // A missing sdpMid is written as null inside the nested candidate object.
        QTest::newRow("candidate") << test::jsonText(WebrtcCandidateMessage{u"c"_s, std::nullopt, 0}.toJson())
                                   << uR"({"type":"webrtc_candidate","candidate":{"candidate":"c","sdpMid":null,"sdpMLineIndex":0}})"_s;
        // The offer lists 13 files and declares fileCount 13.
        FileOfferMessage offer{.batchId = u"b"_s, .toIds = QStringList{u"x"_s}, .fileCount = 13, .totalSize = 13};
        for (int i = 0; i < 13; ++i)
            offer.files.append({.transferId = QString::number(i), .size = 1});
        const Json built = offer.toJson();
        // toJson writes only 12 of the 13 files. The count is turned into text so it fits the
        // row's string columns.
        QTest::newRow("offer keeps 12 files") << QString::number(built["files"].size()) << u"12"_s;
    }

    void buildsMembersInSenderOrder()
    {
        QFETCH(QString, built);
        QFETCH(QString, expected);
        QCOMPARE(built, expected);
    }

    void readsLeniently_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<qint64>("offset");
        QTest::newRow("integer") << uR"({"type":"file_resume_response","offset":512})"_s << true << qint64(512);
        // An offset of 512.9 becomes 512.
        QTest::newRow("fraction truncated") << uR"({"type":"file_resume_response","offset":512.9})"_s << true << qint64(512);
        // An offset of -2.5 is cut toward zero, giving -2, not -3.
        QTest::newRow("negative truncated toward zero") << uR"({"type":"file_resume_response","offset":-2.5})"_s << true << qint64(-2);
        QTest::newRow("missing") << uR"({"type":"file_resume_response"})"_s << true << qint64(-1);
        QTest::newRow("null") << uR"({"type":"file_resume_response","offset":null})"_s << true << qint64(-1);
        // A wrong type on offset, ok or transferId rejects the whole message rather than just that
        // member.
        QTest::newRow("string offset") << uR"({"type":"file_resume_response","offset":"512"})"_s << false << qint64(-1);
        QTest::newRow("number as ok") << uR"({"type":"file_resume_response","ok":1})"_s << false << qint64(-1);
        QTest::newRow("number as id") << uR"({"type":"file_resume_response","transferId":7})"_s << false << qint64(-1);
        // 1e300 does not fit in 64 bits, so the message is refused instead of clamped.
        QTest::newRow("beyond 64 bits") << uR"({"type":"file_resume_response","offset":1e300})"_s << false << qint64(-1);
    }

    void readsLeniently()
    {
        QFETCH(QString, message);
        QFETCH(bool, readable);
        QFETCH(qint64, offset);
        const auto read = FileResumeResponseMessage::read(parse(message));
        QCOMPARE(read.has_value(), readable);
        if (read)
            QCOMPARE(read->offset.value_or(-1), offset);
    }

    void abandonsListsWithABadEntry()
    {
        // A participants message without a list reads as an empty list.
        QVERIFY(ParticipantsMessage::read(parse(uR"({"type":"participants"})"_s))->list.isEmpty());
        const auto list = ParticipantsMessage::read(parse(
            uR"({"type":"participants","list":[{"id":"a","filePort":49495.7,"role":"host"},{}]})"_s));
        QVERIFY(list && list->list.size() == 2);
        QCOMPARE(list->list.at(0).filePort, 49495);
        QCOMPARE(list->list.at(1).id, std::nullopt);
        // One entry that is not an object, "b", rejects the whole list.
        QVERIFY(!ParticipantsMessage::read(parse(uR"({"type":"participants","list":[{"id":"a"},"b"]})"_s)));
        QVERIFY(!ParticipantsMessage::read(parse(uR"({"type":"participants","list":{}})"_s)));
        QVERIFY(!JoinMessage::read(parse(u"[1]"_s)));
    }

    void addressesOffers_data()
    {
        QTest::addColumn<QString>("offer");
        QTest::addColumn<bool>("forB");
        QTest::addColumn<bool>("forC");
        // An empty toId and an empty toIds count as no addressing, so the offer is for everyone.
        QTest::newRow("empty addressing") << uR"({"toId":"","toIds":[]})"_s << true << true;
        QTest::newRow("no addressing") << uR"({})"_s << true << true;
        QTest::newRow("toIds A and B") << uR"({"toIds":["A","B"]})"_s << true << false;
        QTest::newRow("toId B") << uR"({"toId":"B"})"_s << true << false;
        // With toId B and toIds C both set, the offer is for neither B nor C.
        QTest::newRow("toId B, toIds C") << uR"({"toId":"B","toIds":["C"]})"_s << false << false;
        // A toId or toIds of the wrong type is ignored as if absent, so the offer goes to all.
        QTest::newRow("malformed toId") << uR"({"toId":5})"_s << true << true;
        QTest::newRow("malformed toIds") << uR"({"toIds":"B"})"_s << true << true;
        // The non-string entry 1 is skipped, and B is still matched while C is not.
        QTest::newRow("non-strings in toIds") << uR"({"toIds":[1,"B"]})"_s << true << false;
    }

    void addressesOffers()
    {
        QFETCH(QString, offer);
        QFETCH(bool, forB);
        QFETCH(bool, forC);
        QCOMPARE(offerAddressedTo(parse(offer), u"B"_s), forB);
        QCOMPARE(offerAddressedTo(parse(offer), u"C"_s), forC);
    }
};

QTEST_GUILESS_MAIN(TestSessionMessages)
#include "tst_sessionmessages.moc"
