/*
 * Checks the JSON form of Participant. toJson must write the members in a fixed order, and a dump,
 * parse and fromJson round trip must give back the same text. Each data row edits one member of a
 * full valid object through test::withMember and checks how a missing, null, mistyped or
 * out-of-range value is read, so the outcome depends on that member alone. A failure must reject
 * the whole object with an error that names the member. The file also checks that equality and
 * hashing use the id alone, that copyWith keeps the fields it is not given, and the text forms of
 * the enums.
 */
#include "model/participant.h"

#include "support/jsonpatch.h"

#include <QSet>
#include <QTest>

using namespace velacast;
using namespace Qt::StringLiterals;

namespace {
const QByteArray kMissing; // a null QByteArray removes the member

// Sets every member, including host address, file port and the receive-only flag, so the written
// JSON has no nulls and any member can be replaced or removed by a data row.
Participant fullParticipant()
{
    return {u"dev-1"_s, u"Alice Mac"_s, ParticipantRole::host, ParticipantStatus::disconnected, true,
            u"192.168.1.20"_s, 49495, true};
}
} // namespace

class TestParticipant : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void writesMembersInOrder()
    {
        // Compares dumped text, not parsed values, so member order is part of the check; the
        // second object shows that optional members left out of the constructor are still written,
        // as null, and receive-only as false.
        QCOMPARE(QByteArray::fromStdString(fullParticipant().toJson().dump()),
                 R"({"id":"dev-1","displayName":"Alice Mac","role":"host","status":"disconnected",)"
                 R"("isLocalDevice":true,"hostAddress":"192.168.1.20","filePort":49495,"isReceiveOnly":true})");
        const Participant bare(u"g"_s, u"G"_s, ParticipantRole::guest, ParticipantStatus::connected, false);
        QCOMPARE(QByteArray::fromStdString(bare.toJson().dump()),
                 R"({"id":"g","displayName":"G","role":"guest","status":"connected",)"
                 R"("isLocalDevice":false,"hostAddress":null,"filePort":null,"isReceiveOnly":false})");
    }

    void roundTrips()
    {
        for (const Participant &p : {fullParticipant(), Participant(u"g"_s, u"G"_s, ParticipantRole::guest,
                                                                    ParticipantStatus::connected, false)}) {
            const Json written = p.toJson();
            QString error;
            // Goes through text and back so the check covers what is actually serialised; success
            // means identical dumps, so a lost member or a changed order both fail.
            const auto back = Participant::fromJson(Json::parse(written.dump()), &error);
            QVERIFY2(back, qPrintable(error));
            QCOMPARE(back->toJson().dump(), written.dump());
        }
    }

    // One member of a valid object replaced (or removed); on success the member as written back.
    void readsMember_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("written"); // null: the read must fail

        // Role names must match exactly: an unknown name, other case, a number or a missing member
        // all fall back to guest instead of failing, and status likewise falls back to connected.
        QTest::newRow("role host") << "role"_ba << R"("host")"_ba << R"("host")"_ba;
        QTest::newRow("role unknown -> guest") << "role"_ba << R"("admin")"_ba << R"("guest")"_ba;
        QTest::newRow("role wrong case -> guest") << "role"_ba << R"("Host")"_ba << R"("guest")"_ba;
        QTest::newRow("role number -> guest") << "role"_ba << "1"_ba << R"("guest")"_ba;
        QTest::newRow("role missing -> guest") << "role"_ba << kMissing << R"("guest")"_ba;
        QTest::newRow("status unknown -> connected") << "status"_ba << R"("away")"_ba << R"("connected")"_ba;
        QTest::newRow("status null -> connected") << "status"_ba << "null"_ba << R"("connected")"_ba;
        // filePort accepts a number with a fraction and keeps its integer part, truncating toward
        // zero (-1.9 gives -1); text, values beyond int range and huge floats make the read fail.
        QTest::newRow("filePort 49495.0") << "filePort"_ba << "49495.0"_ba << "49495"_ba;
        QTest::newRow("filePort fraction truncated") << "filePort"_ba << "49495.9"_ba << "49495"_ba;
        QTest::newRow("filePort negative fraction toward zero") << "filePort"_ba << "-1.9"_ba << "-1"_ba;
        QTest::newRow("filePort null") << "filePort"_ba << "null"_ba << "null"_ba;
        QTest::newRow("filePort missing") << "filePort"_ba << kMissing << "null"_ba;
        QTest::newRow("filePort text fails") << "filePort"_ba << R"("49495")"_ba << QByteArray();
        QTest::newRow("filePort beyond int fails") << "filePort"_ba << "4294967296"_ba << QByteArray();
        QTest::newRow("filePort huge float fails") << "filePort"_ba << "1e300"_ba << QByteArray();
        QTest::newRow("filePort beyond int64 fails") << "filePort"_ba << "18446744073709551615"_ba << QByteArray();
        // The booleans read as false when null or missing, but a string or number in their place
        // fails.
        QTest::newRow("isLocalDevice null") << "isLocalDevice"_ba << "null"_ba << "false"_ba;
        QTest::newRow("isLocalDevice missing") << "isLocalDevice"_ba << kMissing << "false"_ba;
        QTest::newRow("isLocalDevice text fails") << "isLocalDevice"_ba << R"("true")"_ba << QByteArray();
        QTest::newRow("isReceiveOnly number fails") << "isReceiveOnly"_ba << "1"_ba << QByteArray();
        QTest::newRow("hostAddress null") << "hostAddress"_ba << "null"_ba << "null"_ba;
        QTest::newRow("hostAddress number fails") << "hostAddress"_ba << "10"_ba << QByteArray();
        // id and displayName are required strings; displayName keeps non-ASCII text, including
        // characters outside the Basic Multilingual Plane, unchanged.
        QTest::newRow("id missing fails") << "id"_ba << kMissing << QByteArray();
        QTest::newRow("id number fails") << "id"_ba << "7"_ba << QByteArray();
        QTest::newRow("displayName null fails") << "displayName"_ba << "null"_ba << QByteArray();
        QTest::newRow("displayName unicode") << "displayName"_ba << R"("Zoë 😀")"_ba << R"("Zoë 😀")"_ba;
    }
    void readsMember()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, written);
        // Starts from the full participant's JSON, so every other member is valid.
        const Json input = test::withMember(fullParticipant().toJson(), key, value);
        QString error;
        const auto read = Participant::fromJson(input, &error);
        if (written.isNull()) {
            QVERIFY(!read);
            // A failed read must name the offending key in its error.
            QVERIFY2(error.contains(QString::fromLatin1(key)), qPrintable(error));
            return;
        }
        QVERIFY2(read, qPrintable(error));
        // A successful read leaves the error empty, even when a member fell back to a default.
        QVERIFY(error.isEmpty());
        // Only the edited member is compared, in the normalised form toJson writes back rather
        // than the input text.
        QCOMPARE(QByteArray::fromStdString(read->toJson()[key.toStdString()].dump()), written);
    }

    void rejectsNonObjects()
    {
        // Each top-level JSON type other than an object must fail with an error mentioning an
        // object.
        for (const char *text : {"null", "[]", R"("dev-1")", "3"}) {
            QString error;
            QVERIFY(!Participant::fromJson(test::parseJson(text), &error));
            QVERIFY(error.contains(u"object"_s));
        }
        // An empty object fails because the required id is absent, and the result is still empty
        // when no error pointer is passed.
        QVERIFY(!Participant::fromJson(Json::object())); // no error slot: still fails cleanly
    }

    void equalityAndHashUseTheIdOnly()
    {
        const Participant a = fullParticipant();
        const Participant b(a.id(), u"Other name"_s, ParticipantRole::guest, ParticipantStatus::connected, false);
        const Participant c(u"dev-2"_s, a.displayName(), a.role(), a.status(), a.isLocalDevice());
        // b differs from a in every field but id and still compares equal; c differs only in id
        // and compares unequal.
        QVERIFY(a == b);
        QVERIFY(a != c);
        QCOMPARE(qHash(a, 7), qHash(b, 7));
        // a and b collide, so the set of three keeps two, which needs operator== and qHash to
        // agree.
        QCOMPARE(QSet<Participant>({a, b, c}).size(), 2);
    }

    void copyWith()
    {
        const Participant p = fullParticipant();
        // copyWith with no arguments reproduces the same JSON.
        QCOMPARE(p.copyWith().toJson().dump(), p.toJson().dump());

        // Designated initialisers name only the fields to change; role, status and the
        // local-device flag are not named and keep p's values.
        const Participant changed =
            p.copyWith({.displayName = u"New"_s, .hostAddress = u"10.0.0.5"_s, .filePort = 1, .isReceiveOnly = false});
        QCOMPARE(changed.displayName(), u"New"_s);
        QCOMPARE(changed.hostAddress(), u"10.0.0.5"_s);
        QCOMPARE(changed.filePort(), 1);
        QCOMPARE(changed.isReceiveOnly(), false);
        QVERIFY(changed.role() == p.role());
        QVERIFY(changed.status() == p.status());
        QCOMPARE(changed.isLocalDevice(), p.isLocalDevice());

        // Absent arguments keep optional fields; they cannot be cleared this way.
        const Participant partly = p.copyWith({.displayName = u"Only name"_s});
        QCOMPARE(partly.hostAddress(), p.hostAddress());
        QCOMPARE(partly.filePort(), p.filePort());
    }

    void texts()
    {
        // toString lists only id, display name, role, status and the local-device flag, with enums
        // written as Type.value.
        QCOMPARE(fullParticipant().toString(),
                 u"Participant(id: dev-1, displayName: Alice Mac, role: ParticipantRole.host, "
                 "status: ParticipantStatus.disconnected, isLocalDevice: true)"_s);
        QCOMPARE(toString(ParticipantRole::guest), u"ParticipantRole.guest"_s);
        QCOMPARE(toString(ParticipantStatus::connected), u"ParticipantStatus.connected"_s);
        QCOMPARE(toString(SessionEndReason::hostLeft), u"SessionEndReason.hostLeft"_s);
        // (QCOMPARE cannot print these enums: QTest's unqualified toString() finds ours, which returns QString.)
        for (const auto role : {ParticipantRole::host, ParticipantRole::guest})
            QVERIFY(participantRoleFromName(enumName(role)) == role);
        // Every value of both enums is taken through enumName and back to the same value.
        for (const auto status : {ParticipantStatus::connected, ParticipantStatus::disconnected})
            QVERIFY(participantStatusFromName(enumName(status)) == status);
        // An empty name yields no role rather than the guest fallback that fromJson applies.
        QVERIFY(!participantRoleFromName(u""));
    }
};

// Runs the slots under a QCoreApplication since nothing here needs a GUI; the .moc include is
// needed because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestParticipant)
#include "tst_participant.moc"
