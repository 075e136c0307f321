/*
 * Checks Session's JSON form, the join link built from a hosted session, and equality of
 * NearbyDevice. Sessions nest their participants and transfers through those types' own toJson.
 * Reading is checked member by member with one member edited per data row, and a bad nested
 * transfer fails the whole session. SessionJoinLink is checked both ways: toUriString must
 * percent-encode each value so QUrl and a form decoder recover it, and parse accepts only a
 * well-formed join link with a literal address and a valid port. initTestCase fixes the local time
 * zone first, because local timestamps are part of the expected text.
 */
#include "model/nearbydevice.h"
#include "model/session.h"

#include "support/fixedtimezone.h"
#include "support/jsonpatch.h"

#include <QSet>
#include <QTest>

using namespace velacast;
using namespace Qt::StringLiterals;

namespace {
const QByteArray kMissing; // a null QByteArray removes the member

Participant host()
{
    // Has an address and a file port but leaves receive-only out, the opposite of guest(), so
    // nested participants cover both written forms.
    return {u"dev-h"_s, u"Host"_s, ParticipantRole::host, ParticipantStatus::connected, true, u"192.168.1.20"_s,
            49495};
}

Participant guest()
{
    // Leaves host address and file port empty and sets receive-only.
    return {u"dev-g"_s, u"Guest"_s, ParticipantRole::guest, ParticipantStatus::disconnected, false, {}, {}, true};
}

FileTransfer transfer()
{
    // A completed upload from host() to guest() with a UTC timestamp, nested in the full session
    // to check that transfers are written and read through FileTransfer.
    return {u"t-1"_s, u"a.txt"_s, 1000, u"text/plain"_s, host(), {guest()}, TransferDirection::upload,
            TransferStatus::completed, 1.0, DateTime::fromMsSinceEpoch(1'705'311'000'000, true)};
}

Session fullSession()
{
    // Fills every member; createdAt has a sub-millisecond part and endedAt is a UTC time, so the
    // written text shows both the local and the UTC form of timestamps.
    return {u"1705311000000"_s, u"482-QWE"_s, u"Session 482-QWE"_s, true, true, {host(), guest()}, {transfer()},
            DateTime::fromMicrosecondsSinceEpoch(1'705'311'000'000'001), DateTime::fromMsSinceEpoch(0, true),
            u"192.168.1.20"_s, 49494};
}

Session bareSession()
{
    // Leaves code as a null QString, name empty and every optional member out, so their empty and
    // null written forms are checked.
    return {u"s"_s, QString(), std::nullopt, false, false, {}, {}, DateTime::fromMsSinceEpoch(1'719'835'200'000)};
}

QByteArray dump(const Json &json)
{
    return QByteArray::fromStdString(json.dump());
}

// Decodes one query component as a form decoder would ("+" is a space).
QString decodeComponent(QByteArray component)
{
    // Plus signs must become spaces before percent-decoding: done afterwards, a plus that arrived
    // escaped as %2B would wrongly turn into a space too.
    component.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(component));
}
} // namespace

class TestSession : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Sets a fixed central European zone before any test, so local timestamps are written the same
    // on every machine.
    void initTestCase() { test::useCentralEuropeanLocalTime(); }

    void writesMembersInOrder()
    {
        // createdAt, a local time with microseconds, is written without a zone marker and with six
        // fraction digits; endedAt, in UTC, ends in Z.
        QCOMPARE(dump(fullSession().toJson()),
                 R"({"id":"1705311000000","code":"482-QWE","name":"Session 482-QWE","isHost":true,)"
                 R"("isAnonymousMode":true,"participants":[)" + dump(host().toJson()) + "," + dump(guest().toJson())
                     + R"(],"transfers":[)" + dump(transfer().toJson())
                     + R"(],"createdAt":"2024-01-15T10:30:00.000001","endedAt":"1970-01-01T00:00:00.000Z",)"
                       R"("hostAddress":"192.168.1.20","hostPort":49494})");
        // A null code is written as an empty string, not null, while the absent name, endedAt,
        // hostAddress and hostPort are written as null; a createdAt with no sub-millisecond part
        // gets three fraction digits.
        QCOMPARE(dump(bareSession().toJson()),
                 R"({"id":"s","code":"","name":null,"isHost":false,"isAnonymousMode":false,"participants":[],)"
                 R"("transfers":[],"createdAt":"2024-07-01T14:00:00.000","endedAt":null,"hostAddress":null,)"
                 R"("hostPort":null})");
    }

    void roundTrips()
    {
        for (const Session &s : {fullSession(), bareSession()}) {
            const Json written = s.toJson();
            QString error;
            const auto back = Session::fromJson(Json::parse(written.dump()), &error);
            QVERIFY2(back, qPrintable(error));
            QCOMPARE(dump(back->toJson()), dump(written));
            // Besides identical text, the timestamps are compared as values, so the UTC or local
            // kind and the microseconds must survive.
            QCOMPARE(back->createdAt(), s.createdAt());
            QCOMPARE(back->endedAt(), s.endedAt());
        }
    }

    // One member of a valid session replaced (or removed); on success the member as written back.
    void readsMember_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("written"); // null: the read must fail; the error names `key`

        // id and code are required strings; name may be null or missing, but a number fails.
        QTest::newRow("id missing fails") << "id"_ba << kMissing << QByteArray();
        QTest::newRow("id number fails") << "id"_ba << "1705311000000"_ba << QByteArray();
        QTest::newRow("code null fails") << "code"_ba << "null"_ba << QByteArray();
        QTest::newRow("name null") << "name"_ba << "null"_ba << "null"_ba;
        QTest::newRow("name missing") << "name"_ba << kMissing << "null"_ba;
        QTest::newRow("name number fails") << "name"_ba << "3"_ba << QByteArray();
        // The booleans fall back to false when null or missing and fail on any other type.
        QTest::newRow("isHost null -> false") << "isHost"_ba << "null"_ba << "false"_ba;
        QTest::newRow("isHost text fails") << "isHost"_ba << R"("true")"_ba << QByteArray();
        QTest::newRow("isAnonymousMode missing -> false") << "isAnonymousMode"_ba << kMissing << "false"_ba;
        QTest::newRow("isAnonymousMode number fails") << "isAnonymousMode"_ba << "1"_ba << QByteArray();
        // participants and transfers must be present as arrays, and a non-object element fails the
        // read.
        QTest::newRow("participants missing fails") << "participants"_ba << kMissing << QByteArray();
        QTest::newRow("participants object fails") << "participants"_ba << "{}"_ba << QByteArray();
        QTest::newRow("participants non-object element fails") << "participants"_ba << "[5]"_ba << QByteArray();
        // Nested participants follow Participant's own rules: unknown role and status fall back,
        // filePort 49495.0 is accepted, and missing members are filled in on write.
        QTest::newRow("participants unknown role and status")
            << "participants"_ba << R"([{"id":"p","displayName":"P","role":"boss","status":"away","filePort":49495.0}])"_ba
            << R"([{"id":"p","displayName":"P","role":"guest","status":"connected","isLocalDevice":false,)"
               R"("hostAddress":null,"filePort":49495,"isReceiveOnly":false}])"_ba;
        QTest::newRow("transfers missing fails") << "transfers"_ba << kMissing << QByteArray();
        QTest::newRow("transfers empty") << "transfers"_ba << "[]"_ba << "[]"_ba;
        // createdAt is required and must parse; a UTC input stays UTC and gains milliseconds when
        // written back.
        QTest::newRow("createdAt missing fails") << "createdAt"_ba << kMissing << QByteArray();
        QTest::newRow("createdAt unparsable fails") << "createdAt"_ba << R"("15/01/2024")"_ba << QByteArray();
        QTest::newRow("createdAt UTC stays UTC") << "createdAt"_ba << R"("2024-01-15T09:30:00Z")"_ba
                                                 << R"("2024-01-15T09:30:00.000Z")"_ba;
        QTest::newRow("endedAt missing") << "endedAt"_ba << kMissing << "null"_ba;
        QTest::newRow("endedAt null") << "endedAt"_ba << "null"_ba << "null"_ba;
        // endedAt is optional, and a local time with one fraction digit is written back with
        // three.
        QTest::newRow("endedAt local") << "endedAt"_ba << R"("2024-01-15T10:30:00.5")"_ba
                                       << R"("2024-01-15T10:30:00.500")"_ba;
        QTest::newRow("endedAt number fails") << "endedAt"_ba << "0"_ba << QByteArray();
        QTest::newRow("hostAddress number fails") << "hostAddress"_ba << "0"_ba << QByteArray();
        QTest::newRow("hostPort missing") << "hostPort"_ba << kMissing << "null"_ba;
        QTest::newRow("hostPort null") << "hostPort"_ba << "null"_ba << "null"_ba;
        // hostPort is stricter than a participant's filePort: 49494.0 fails here instead of being
        // truncated.
        QTest::newRow("hostPort 49494.0 fails") << "hostPort"_ba << "49494.0"_ba << QByteArray();
        QTest::newRow("hostPort text fails") << "hostPort"_ba << R"("49494")"_ba << QByteArray();
        QTest::newRow("hostPort beyond int fails") << "hostPort"_ba << "4294967296"_ba << QByteArray();
    }
    void readsMember()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, written);
        const Json input = test::withMember(fullSession().toJson(), key, value);
        QString error;
        const auto read = Session::fromJson(input, &error);
        if (written.isNull()) {
            QVERIFY(!read);
            // The error must name the edited member.
            QVERIFY2(error.contains(QString::fromLatin1(key)), qPrintable(error));
            return;
        }
        QVERIFY2(read, qPrintable(error));
        // Only the edited member is compared, in the form toJson writes back.
        QCOMPARE(dump(read->toJson()[key.toStdString()]), written);
    }

    void aBadTransferFailsTheWholeSession()
    {
        Json json = fullSession().toJson();
        // Turns a member of the first nested transfer into a float, which FileTransfer rejects.
        json["transfers"][0]["fileSizeBytes"] = 1024.0;
        QString error;
        QVERIFY(!Session::fromJson(json, &error));
        // The error names both the session member and the nested one, so the failing field can be
        // located.
        QVERIFY2(error.contains(u"transfers"_s) && error.contains(u"fileSizeBytes"_s), qPrintable(error));
        // A top-level array is rejected as well.
        QVERIFY(!Session::fromJson(test::parseJson("[]"), &error));
    }

    void copyWith()
    {
        const Session s = fullSession();
        // Only the named fields change; transfers, id and name keep the values of s.
        const Session c = s.copyWith({.hostAddress = u"10.0.0.9"_s, .isAnonymousMode = false, .participants = QList{guest()}});
        QCOMPARE(c.hostAddress(), u"10.0.0.9"_s);
        QCOMPARE(c.isAnonymousMode(), false);
        QCOMPARE(c.participants(), QList{guest()});
        QCOMPARE(c.transfers().size(), 1);
        QCOMPARE(c.id(), s.id());
        QCOMPARE(c.name(), s.name());
        QCOMPARE(dump(s.copyWith().toJson()), dump(s.toJson()));
        // With no hostPort stored, hostPortOrDefault falls back to 49494.
        QCOMPARE(bareSession().hostPortOrDefault(), 49494);
    }

    void joinLink_data()
    {
        QTest::addColumn<QString>("sessionId");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("expected");
        // Parameters always appear in the order sessionId, code, host, port, with the port as a
        // plain decimal.
        QTest::newRow("plain") << u"T"_s << u"482-QWE"_s << u"192.168.1.20"_s << 49494
                               << u"velacast://join?sessionId=T&code=482-QWE&host=192.168.1.20&port=49494"_s;
        // Unreserved characters pass unchanged, and a null code gives an empty value rather than
        // dropping the parameter.
        QTest::newRow("unreserved kept") << u"AZaz09-._~"_s << QString() << u"h"_s << 1
                                         << u"velacast://join?sessionId=AZaz09-._~&code=&host=h&port=1"_s;
        // Space becomes +, so a literal + must be escaped as %2B; &, = and % are escaped so they
        // cannot end or split a value.
        QTest::newRow("space, plus, delimiters") << u"a b+c&d=e"_s << u"%"_s << u"h"_s << 2
                                                 << u"velacast://join?sessionId=a+b%2Bc%26d%3De&code=%25&host=h&port=2"_s;
        // Every reserved character is percent-encoded with upper-case hex digits.
        QTest::newRow("reserved characters") << u"/?#:@!$'()*,;[]"_s << u"x"_s << u"h"_s << 3
                                             << u"velacast://join?sessionId=%2F%3F%23%3A%40%21%24%27%28%29%2A%2C%3B%5B%5D"
                                                "&code=x&host=h&port=3"_s;
        // Non-ASCII text is encoded as its UTF-8 bytes, and the colons of an IPv6 host are escaped
        // too.
        QTest::newRow("UTF-8") << u"é€😀"_s << u"x"_s << u"fe80::1"_s << 49494
                               << u"velacast://join?sessionId=%C3%A9%E2%82%AC%F0%9F%98%80&code=x&host=fe80%3A%3A1"
                                  "&port=49494"_s;
    }
    void joinLink()
    {
        QFETCH(QString, sessionId);
        QFETCH(QString, code);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, expected);
        const SessionJoinLink link{sessionId, code, host, port};
        QCOMPARE(link.toUriString(), expected);

        const QUrl uri = link.toUri();
        QVERIFY(uri.isValid());
        QCOMPARE(uri.scheme(), u"velacast"_s);
        QCOMPARE(uri.host(), u"join"_s);
        QVERIFY(uri.path().isEmpty());
        // QUrl must keep the encoding unchanged when writing back fully encoded, so both ways of
        // producing the link agree.
        QCOMPARE(uri.toString(QUrl::FullyEncoded), expected);

        // Decoding each parameter gives the value back.
        const QList<QByteArray> items = uri.query(QUrl::FullyEncoded).toLatin1().split('&');
        QCOMPARE(items.size(), 4);
        const QStringList values{sessionId, code, host, QString::number(port)};
        const QList<QByteArray> names{"sessionId", "code", "host", "port"};
        for (int i = 0; i < 4; ++i) {
            QVERIFY(items[i].startsWith(QByteArray(names[i] + '=')));
            // Each parameter must decode back to the value it was built from.
            QCOMPARE(decodeComponent(items[i].mid(names[i].size() + 1)), values[i]);
        }
    }

    void joinLinkIsReadBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        const QString good = u"velacast://join?sessionId=T&code=482-QWE&host=192.168.1.20&port=49494"_s;
        QTest::newRow("as shown") << good << true;
        // Scheme and action match case-insensitively, surrounding spaces are ignored, order does
        // not matter and unknown parameters are skipped.
        QTest::newRow("other case, spaces around, extra member")
            << u"  VelaCast://JOIN?code=482-QWE&sessionId=T&x=1&host=192.168.1.20&port=49494 "_s << true;
        // A link written by toUriString must be readable, including an escaped plus, ampersand,
        // equals sign and percent sign.
        QTest::newRow("escaped values") << SessionJoinLink{u"a b+c&d=é"_s, u"%"_s, u"10.0.0.2"_s, 1}.toUriString()
                                        << true;
        QTest::newRow("other scheme") << u"https://join?sessionId=T&code=C&host=192.168.1.20&port=49494"_s << false;
        QTest::newRow("other action") << u"velacast://share?sessionId=T&code=C&host=192.168.1.20&port=49494"_s
                                      << false;
        // Every parameter must appear exactly once, and sessionId must not be empty.
        QTest::newRow("member missing") << u"velacast://join?sessionId=T&code=C&host=192.168.1.20"_s << false;
        QTest::newRow("member twice") << u"velacast://join?sessionId=T&sessionId=U&code=C&host=10.0.0.1&port=1"_s
                                      << false;
        QTest::newRow("empty session id") << u"velacast://join?sessionId=&code=C&host=10.0.0.1&port=1"_s << false;
        QTest::newRow("host name") << u"velacast://join?sessionId=T&code=C&host=example.com&port=1"_s << false;
        QTest::newRow("internet address") << u"velacast://join?sessionId=T&code=C&host=8.8.8.8&port=1"_s << false;
        QTest::newRow("short IPv4 form") << u"velacast://join?sessionId=T&code=C&host=10.1&port=1"_s << false;
        // The port must be an unsigned decimal from 1 to 65535; 0, 65536 and +80 fail.
        QTest::newRow("port zero") << u"velacast://join?sessionId=T&code=C&host=10.0.0.1&port=0"_s << false;
        QTest::newRow("port too big") << u"velacast://join?sessionId=T&code=C&host=10.0.0.1&port=65536"_s << false;
        QTest::newRow("signed port") << u"velacast://join?sessionId=T&code=C&host=10.0.0.1&port=+80"_s << false;
        // Escapes must be valid hex and decode to complete UTF-8, and a decoded control character
        // such as a newline fails.
        QTest::newRow("bad escape") << u"velacast://join?sessionId=%zz&code=C&host=10.0.0.1&port=1"_s << false;
        QTest::newRow("bad UTF-8") << u"velacast://join?sessionId=%C3&code=C&host=10.0.0.1&port=1"_s << false;
        QTest::newRow("control character") << u"velacast://join?sessionId=a%0Ab&code=C&host=10.0.0.1&port=1"_s
                                           << false;
        // Padding past 3000 characters fails even though every required parameter is valid.
        QTest::newRow("too long") << good + u"&pad="_s + QString(3000, u'x') << false;
    }
    void joinLinkIsReadBack()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QString error;
        const std::optional<SessionJoinLink> link = SessionJoinLink::parse(text, &error);
        QCOMPARE(bool(link), valid);
        // An error message is set exactly when parsing fails.
        QCOMPARE(error.isEmpty(), valid);
        if (link)
            QCOMPARE(link->toUriString(), SessionJoinLink::parse(link->toUriString())->toUriString());
        // For these two rows the decoded fields are also checked, including the escaped characters
        // in the second.
        if (QByteArray(QTest::currentDataTag()) == "as shown")
            QCOMPARE(*link, SessionJoinLink({u"T"_s, u"482-QWE"_s, u"192.168.1.20"_s, 49494}));
        if (QByteArray(QTest::currentDataTag()) == "escaped values")
            QCOMPARE(*link, SessionJoinLink({u"a b+c&d=é"_s, u"%"_s, u"10.0.0.2"_s, 1}));
    }

    void joinLinkOnlyForHostedSessionsWithAnAddress()
    {
        const Session s = fullSession();
        // A hosted session with an address and a port yields a link from its id, code, address and
        // port.
        QCOMPARE(SessionJoinLink::forSession(s),
                 SessionJoinLink({s.id(), s.code(), u"192.168.1.20"_s, 49494}));
        const Session noPort(s.id(), s.code(), s.name(), true, false, {}, {}, s.createdAt(), {}, u"10.0.0.2"_s);
        // A session without a host port still gets a link, on 49494.
        QCOMPARE(SessionJoinLink::forSession(noPort)->port, 49494);
        // A whitespace-only address counts as none, and a session that is not hosted gets no link
        // even when it has an address.
        QVERIFY(!SessionJoinLink::forSession(s.copyWith({.hostAddress = u"  "_s})));
        QVERIFY(!SessionJoinLink::forSession(bareSession()));
        const Session guestSide(s.id(), s.code(), s.name(), false, false, {}, {}, s.createdAt(), {}, u"10.0.0.2"_s);
        QVERIFY(!SessionJoinLink::forSession(guestSide));
    }

    void nearbyDevicesAreEqualByHost()
    {
        const NearbyDevice a{u"s1"_s, u"Alice"_s, u"192.168.1.20"_s, 49494, u"482-QWE"_s};
        const NearbyDevice b{u"s2"_s, u"VelaCast 111-AAA"_s, u"192.168.1.20"_s, 1, u"111-AAA"_s};
        const NearbyDevice c{u"s1"_s, u"Alice"_s, u"192.168.1.21"_s, 49494, u"482-QWE"_s};
        // Devices are equal when their host addresses match, whatever their id, name, port or
        // code; c differs only in address and is unequal.
        QVERIFY(a == b);
        QVERIFY(a != c);
        QCOMPARE(qHash(a, 3), qHash(b, 3));
        // The set keeps two of three because a and b agree on both equality and hash.
        QCOMPARE(QSet<NearbyDevice>({a, b, c}).size(), 2);
        // toString shows only the name and the host address.
        QCOMPARE(a.toString(), u"NearbyDevice(Alice @ 192.168.1.20)"_s);
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
