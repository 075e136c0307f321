// The session hub against real WebSocket peers on loopback.
#include "hub/localtransportservice.h"
#include "model/session.h"
#include "support/processrun.h"
#include "support/jsontext.h"
#include "support/lineprocess.h"
#include "support/recordingdiscoveryservice.h"
#include "support/wsclient.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

using namespace velacast;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

Session makeSession(const QString &id, const QString &code, std::optional<QString> hostAddress = u"192.168.1.50"_s)
{
    // The expected list in broadcastsTheParticipantListAfterEachJoin shows this entry as filePort
    // 49495, role host, status connected and isReceiveOnly false.
    const Participant host(u"host-1"_s, u"Hosty"_s, ParticipantRole::host, ParticipantStatus::connected, true,
                           std::nullopt, 49495, false);
    return Session(id, code, u"Room"_s, true, false, {host}, {}, DateTime::now(), std::nullopt, hostAddress);
}

// Builds a join message. A std::nullopt session id or code leaves that member out, which is the
// "neither given" case that checksTheSessionOfEveryJoin accepts. For example, join("g1") yields
// the name "Name g1", as seen in the broadcast list.
Json join(const char *id, std::optional<const char *> sessionId = "S1", std::optional<const char *> code = "482-QWE")
{
    Json m{{"type", "join"}, {"id", id}, {"name", std::string("Name ") + id}};
    if (sessionId)
        m["sessionId"] = *sessionId;
    if (code)
        m["sessionCode"] = *code;
    // filePort and isReceiveOnly are always sent; the hub copies them into the participant list it
    // broadcasts.
    m["filePort"] = 49495;
    m["isReceiveOnly"] = false;
    return m;
}

// Owns one hub under test and keeps a view of the recording discovery service it advertises
// through, so tests can count advertisements and withdrawals.
struct Hub
{
    explicit Hub(LocalTransportService::Options options = {}, std::optional<QString> preferredIpv4 = u"192.168.1.77"_s)
    {
        // Any caller-supplied port is overridden with 0, so every hub binds a free ephemeral port
        // and tests never collide; serverPort() reports the port actually bound.
        options.port = 0;
        auto recorder = std::make_unique<test::RecordingDiscoveryService>();
        // The raw pointer is taken before the unique_ptr is moved into the service, because
        // afterwards recorder is empty.
        advertiser = recorder.get();
        // The lambda is the service's source for the local IPv4 address. It captures preferredIpv4
        // by value and hands it back unchanged, including std::nullopt or an empty string.
        service = std::make_unique<LocalTransportService>(
            std::move(recorder),
            [preferredIpv4]() -> QCoro::Task<std::optional<QString>> { co_return preferredIpv4; }, options);
    }

    // QCoro::waitFor runs the event loop until advertiseSession completes. True only when the
    // advertisement succeeded and the server is actually listening.
    bool serve(const Session &session)
    {
        return QCoro::waitFor(service->advertiseSession(session)) && service->isListening();
    }

    test::RecordingDiscoveryService *advertiser = nullptr;
    std::unique_ptr<LocalTransportService> service;
};

// tests/hub/ws_peer.py, a raw WebSocket peer.
std::unique_ptr<test::LineProcess> startPeer(const QStringList &arguments)
{
    // Runs ws_peer.py under python3 with a mode and its arguments; LineProcess lets the test wait
    // for the JSON lines the peer prints and write commands to it.
    return std::make_unique<test::LineProcess>(
        QStringList{u"python3"_s, QStringLiteral(VELACAST_SOURCE_DIR "/tests/hub/ws_peer.py")} + arguments);
}

// Collects participant ids in snapshot order, so comparisons against a QStringList also check the
// order (a before b in announcesLeaves).
QStringList ids(const QList<ConnectedParticipant> &participants)
{
    QStringList out;
    for (const auto &p : participants)
        out << p.id;
    return out;
}

} // namespace

class TestLocalTransportService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // An empty column is turned into a missing member by passing std::nullopt to join(), so a
    // missing id or code is accepted as long as nothing given is wrong.
    void checksTheSessionOfEveryJoin_data()
    {
        QTest::addColumn<QString>("sessionId");
        QTest::addColumn<QString>("sessionCode");
        QTest::addColumn<bool>("accepted");
        // An empty text stands for a missing member.
        QTest::newRow("both match") << u"S1"_s << u"482-QWE"_s << true;
        QTest::newRow("neither given") << QString() << QString() << true;
        QTest::newRow("right id, wrong code") << u"S1"_s << u"999-AAA"_s << false;
        QTest::newRow("wrong id, right code") << u"S2"_s << u"482-QWE"_s << false;
        QTest::newRow("wrong id, no code") << u"S2"_s << QString() << false;
    }

    void checksTheSessionOfEveryJoin()
    {
        QFETCH(QString, sessionId);
        QFETCH(QString, sessionCode);
        QFETCH(bool, accepted);
        Hub hub;
        QVERIFY(hub.serve(makeSession(u"S1"_s, u"482-QWE"_s)));
        QSignalSpy joined(hub.service.get(), &TransportService::participantJoined);
        test::WsClient watcher, joiner;
        QVERIFY(watcher.open(hub.service->serverPort()));
        QVERIFY(joiner.open(hub.service->serverPort()));
        // The std::strings are named here so the c_str() pointers handed to join() stay valid for
        // the whole call.
        const std::string id = sessionId.toStdString(), code = sessionCode.toStdString();
        joiner.sendJson(join("g1", sessionId.isEmpty() ? std::nullopt : std::optional(id.c_str()),
                             sessionCode.isEmpty() ? std::nullopt : std::optional(code.c_str())));
        // Accepted: the joiner receives one participant list, the watcher (open but not joined)
        // gets the relayed join, and participantJoined fires once with the joiner's id.
        if (accepted) {
            QTRY_COMPARE(joiner.ofType("participants").size(), 1);
            QTRY_COMPARE(watcher.ofType("join").size(), 1);
            QCOMPARE(joined.size(), 1);
            QCOMPARE(joined.at(0).at(0).value<ConnectedParticipant>().id, u"g1"_s);
            return;
        }
        // Rejected: the hub sends exactly one session_error text, then closes with the
        // policy-violation code and the same reason text.
        QTRY_VERIFY(joiner.closedByPeer);
        QCOMPARE(joiner.texts, QStringList{uR"({"type":"session_error","reason":"session_mismatch"})"_s});
        QCOMPARE(joiner.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        QCOMPARE(joiner.socket.closeReason(), u"session_mismatch"_s);
        // Absence cannot be polled for, so the test gives a stray relay 100 ms to arrive before
        // checking that the watcher got nothing and nobody was registered.
        QTest::qWait(100);
        QVERIFY(watcher.texts.isEmpty());
        QCOMPARE(joined.size(), 0);
        QVERIFY(hub.service->getConnectedParticipantsSnapshot().isEmpty());
    }

    // Host entry first, then the guests with an open connection; sent to every connection, the joiner's included.
    void broadcastsTheParticipantListAfterEachJoin()
    {
        Hub hub;
        QVERIFY(hub.serve(makeSession(u"S1"_s, u"482-QWE"_s)));
        test::WsClient host, guest;
        QVERIFY(host.open(hub.service->serverPort()));
        QVERIFY(guest.open(hub.service->serverPort()));
        host.sendJson(join("host-1"));
        // This counts list messages, not entries. The guest connection is open but not yet joined
        // and still receives this first broadcast, so after its own join each side holds two
        // lists.
        QTRY_COMPARE(host.ofType("participants").size(), 1);
        guest.sendJson(join("g1"));
        QTRY_COMPARE(host.ofType("participants").size(), 2);
        QTRY_COMPARE(guest.ofType("participants").size(), 2);

        const Json expected = Json::parse(R"({"type":"participants","list":[
            {"id":"host-1","name":"Hosty","hostAddress":"192.168.1.50","filePort":49495,"role":"host",
             "status":"connected","isReceiveOnly":false},
            {"id":"g1","name":"Name g1","hostAddress":null,"filePort":49495,"role":"guest","status":"connected",
             "isReceiveOnly":false}]})");
        QCOMPARE(test::jsonText(host.ofType("participants").last()), test::jsonText(expected));
        // The join is relayed after the list, to the others only, without an address for a 127.0.0.1 peer.
        QTRY_COMPARE(host.ofType("join").size(), 1);
        QCOMPARE(test::jsonText(host.ofType("join").at(0)), test::jsonText(join("g1")));
        // The relayed join text equals join("g1").dump() byte for byte, so the hub relays the same
        // serialization without adding members.
        QCOMPARE(host.texts.last(), QString::fromStdString(join("g1").dump()));
        QCOMPARE(guest.ofType("join").size(), 1); // the host's own join only
    }

    void sendsNoListWithoutAHostAddress_data()
    {
        QTest::addColumn<std::optional<QString>>("preferredIpv4");
        QTest::newRow("no local address") << std::optional<QString>();
        QTest::newRow("empty local address") << std::optional<QString>(QString());
        QTest::newRow("local address found") << std::optional<QString>(u"10.0.0.9"_s);
    }

    // The list is only sent once a host address is known. With none on the session, an empty or
    // missing provider result withholds it, while the join itself still registers g1.
    void sendsNoListWithoutAHostAddress()
    {
        QFETCH(std::optional<QString>, preferredIpv4);
        Hub hub({}, preferredIpv4);
        QVERIFY(hub.serve(makeSession(u"S1"_s, u"482-QWE"_s, std::nullopt)));
        test::WsClient guest;
        QVERIFY(guest.open(hub.service->serverPort()));
        guest.sendJson(join("g1"));
        if (preferredIpv4 && !preferredIpv4->isEmpty()) {
            QTRY_COMPARE(guest.ofType("participants").size(), 1);
            // list[0] is the host entry; its address comes from the provider because the session
            // has none.
            QCOMPARE(test::jsonText(guest.ofType("participants").at(0)["list"][0]["hostAddress"]), u"\"10.0.0.9\""_s);
        } else {
            // Waits 200 ms before asserting that no list arrived, since absence cannot be polled
            // for.
            QTest::qWait(200);
            QVERIFY(guest.ofType("participants").isEmpty());
            QCOMPARE(ids(hub.service->getConnectedParticipantsSnapshot()), QStringList{u"g1"_s});
        }
    }

    // What the others receive from one sender, in order: heartbeats never, malformed and binary frames unchanged.
    void relaysByTheRules()
    {
        Hub hub;
        QVERIFY(hub.serve(makeSession(u"S1"_s, u"482-QWE"_s)));
        test::WsClient sender, other, third;
        QVERIFY(sender.open(hub.service->serverPort()));
        QVERIFY(other.open(hub.service->serverPort()));
        QVERIFY(third.open(hub.service->serverPort()));
        sender.sendJson(join("g1"));
        // Waits for the relayed join, then clears both receivers so that only replies to the
        // frames below are counted.
        QTRY_COMPARE(other.ofType("join").size(), 1);
        other.texts.clear();
        third.texts.clear();

        // Indexes 0 and 1 are heartbeats, dropped even for an unknown id. Index 2 keeps its odd
        // spacing, proving texts are forwarded unchanged. Indexes 3 to 6 are malformed and still
        // relayed, and 11 is re-encoded to the same text.
        const QStringList frames{
            uR"({"type":"heartbeat","id":"g1"})"_s,
            uR"({"type":"heartbeat","id":"nobody"})"_s,
            uR"({"type": "file_offer_batch", "toIds": ["x"],  "spacing": "kept"})"_s,
            u"not json at all"_s,
            u"[1,2,3]"_s,
            uR"({"no":"type"})"_s,
            uR"({"type":"join","id":42})"_s,
            uR"({"type":"participant_update","id":"g1","isReceiveOnly":true})"_s,
            uR"({"type":"webrtc_stop","_self":true})"_s,
            uR"({"type":"file_host_publish","transferId":"t","path":"/x","size":0})"_s,
            uR"({"type":"file_host_publish","transferId":"t","path":"/x","size":5})"_s,
            uR"({"type":"file_offer_response","transferId":"t","accepted":true,"responderId":"g1","hostAddress":null,"filePort":49495})"_s,
        };
        for (const QString &frame : frames)
            sender.socket.sendTextMessage(frame);
        // The explicit length 9 keeps the embedded NUL and the 0xff byte in the payload instead of
        // ending the string at the NUL.
        sender.socket.sendBinaryMessage(QByteArray("\x00\xff binary", 9));
        // session_closed goes last and appears last in expected, so the comparison also checks
        // that relays keep the sender's order.
        sender.socket.sendTextMessage(u"{\"type\":\"session_closed\"}"_s);

        const QStringList expected{
            frames.at(2), frames.at(3), frames.at(4), frames.at(5), frames.at(6), frames.at(7), frames.at(8),
            frames.at(9),
            // A usable publication from the hub machine is announced, not relayed.
            uR"({"type":"file_completed","fileName":"x","size":5,"savePath":"/x","transferId":"t"})"_s,
            // Loopback: nothing to fill in; the message is encoded again.
            uR"({"type":"file_offer_response","transferId":"t","accepted":true,"responderId":"g1","hostAddress":null,"filePort":49495})"_s,
            u"{\"type\":\"session_closed\"}"_s,
        };
        // Waits for the full count first, so the exact comparison below does not run against a
        // partial list.
        QTRY_COMPARE(other.texts.size(), expected.size());
        QCOMPARE(other.texts, expected);
        QCOMPARE(third.texts, expected);
        QCOMPARE(other.binaries, QList<QByteArray>{QByteArray("\x00\xff binary", 9)});
        QCOMPARE(third.binaries.size(), 1);
        // Its participants list and the announcement of its publication only.
        QVERIFY(sender.texts.size() == 2 && sender.binaries.isEmpty());
        // participant_update is relayed and also applied: g1, the only joined participant, is now
        // receive-only in the snapshot.
        QCOMPARE(hub.service->getConnectedParticipantsSnapshot().at(0).isReceiveOnly, true);
    }

    void keepsOneEntryWhenAParticipantRejoinsFromAnotherConnection()
    {
        Hub hub;
        QVERIFY(hub.serve(makeSession(u"S1"_s, u"482-QWE"_s)));
        QSignalSpy joined(hub.service.get(), &TransportService::participantJoined);
        QSignalSpy left(hub.service.get(), &TransportService::participantDisconnected);
        test::WsClient first, second;
        QVERIFY(first.open(hub.service->serverPort()));
        QVERIFY(second.open(hub.service->serverPort()));
        first.sendJson(join("g1"));
        QTRY_COMPARE(joined.size(), 1);
        second.sendJson(join("g1"));
        // The second connection joining as g1 takes over the existing entry. It gets two lists
        // (g1's first join and its own), while participantJoined stays at one.
        QTRY_COMPARE(second.ofType("participants").size(), 2);
        QCOMPARE(joined.size(), 1);

        first.socket.close();
        QTRY_VERIFY(first.socket.state() == QAbstractSocket::UnconnectedState);
        QTest::qWait(100);
        // Closing the first connection removes nothing, because the entry now belongs to the
        // second; only closing that one emits participantDisconnected for g1.
        QCOMPARE(left.size(), 0);
        QCOMPARE(ids(hub.service->getConnectedParticipantsSnapshot()), QStringList{u"g1"_s});

        second.socket.close();
        QTRY_COMPARE(left.size(), 1);
        QCOMPARE(left.at(0).at(0).toString(), u"g1"_s);
        QVERIFY(hub.service->getConnectedParticipantsSnapshot().isEmpty());
    }

    void announcesLeaves()
    {
        Hub hub;
        QVERIFY(hub.serve(makeSession(u"S1"_s, u"482-QWE"_s)));
        QSignalSpy left(hub.service.get(), &TransportService::participantDisconnected);
        test::WsClient a, b;
        QVERIFY(a.open(hub.service->serverPort()));
        QVERIFY(b.open(hub.service->serverPort()));
        a.sendJson(join("a"));
        b.sendJson(join("b"));
        // Both joined, in order. b's texts are cleared so only relayed leaves are counted
        // afterwards.
        QTRY_COMPARE(ids(hub.service->getConnectedParticipantsSnapshot()), (QStringList{u"a"_s, u"b"_s}));
        b.texts.clear();

        // Naming a participant that another connection registered: neither applied nor relayed.
        a.sendJson({{"type", "leave"}, {"id", "b"}});
        // Without an id the sender's own participant leaves; its connection stays open.
        a.sendJson({{"type", "leave"}});
        // Only a's own leave counts: the leave naming b was ignored. It is relayed as sent,
        // without an id filled in.
        QTRY_COMPARE(left.size(), 1);
        QCOMPARE(left.at(0).at(0).toString(), u"a"_s);
        QTRY_COMPARE(b.ofType("leave").size(), 1);
        QCOMPARE(test::jsonText(b.ofType("leave").at(0)), uR"({"type":"leave"})"_s);
        QCOMPARE(ids(hub.service->getConnectedParticipantsSnapshot()), QStringList{u"b"_s});
        QCOMPARE(a.socket.state(), QAbstractSocket::ConnectedState);

        // Never registered: still announced, and relayed.
        a.sendJson({{"type", "leave"}, {"id", "ghost"}});
        // A leave naming an id nobody registered still emits participantDisconnected with that id
        // and is relayed.
        QTRY_COMPARE(left.size(), 2);
        QCOMPARE(left.at(1).at(0).toString(), u"ghost"_s);
        QTRY_COMPARE(b.ofType("leave").size(), 2);

        // Its later disconnection announces nothing more.
        a.socket.close();
        // a already left, so closing its connection must not emit a second disconnection within
        // 200 ms.
        QTest::qWait(200);
        QCOMPARE(left.size(), 2);
    }

    void prunesSilentParticipants()
    {
        // Prune every 100 ms, and drop a participant after 400 ms without a message. The silent
        // one therefore goes after about 400 to 500 ms, while the lively one heartbeats every 100
        // ms for about a second.
        Hub hub({.port = 0, .pruneInterval = 100ms, .silenceLimit = 400ms});
        QVERIFY(hub.serve(makeSession(u"S1"_s, u"482-QWE"_s)));
        test::WsClient silent, lively;
        QVERIFY(silent.open(hub.service->serverPort()));
        QVERIFY(lively.open(hub.service->serverPort()));
        silent.sendJson(join("silent"));
        lively.sendJson(join("lively"));
        QTRY_COMPARE(hub.service->getConnectedParticipantsSnapshot().size(), 2);
        // The spy is created after both joins, so it counts only what pruning emits, which is
        // nothing.
        QSignalSpy left(hub.service.get(), &TransportService::participantDisconnected);
        for (int i = 0; i < 10; ++i) {
            lively.sendJson({{"type", "heartbeat"}, {"id", "lively"}});
            QTest::qWait(100);
        }
        QCOMPARE(ids(hub.service->getConnectedParticipantsSnapshot()), QStringList{u"lively"_s});
        // Pruning only forgets the participant; its connection stays open.
        QCOMPARE(silent.socket.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(left.size(), 0);
    }

    // A participant that stops reading must not make the hub hold an ever longer backlog for it: it is dropped once
    // its backlog would pass the bound, and everyone else keeps receiving.
    void dropsAParticipantThatDoesNotRead()
    {
        Hub hub;
        QVERIFY(hub.serve(makeSession(u"S1"_s, u"482-QWE"_s)));
        QSignalSpy left(hub.service.get(), &TransportService::participantDisconnected);
        auto sleeper = startPeer({u"sleeper"_s, QString::number(hub.service->serverPort()), u"sleeper"_s});
        QVERIFY(sleeper->waitForJson([](const Json &j) { return j.contains("joined"); }, 10000));
        test::WsClient sender, reader;
        QVERIFY(sender.open(hub.service->serverPort()));
        QVERIFY(reader.open(hub.service->serverPort()));
        // sender and reader never join, so the sleeper is the only registered participant.
        QTRY_COMPARE(hub.service->getConnectedParticipantsSnapshot().size(), 1);

        // 40 messages of 300 KiB: far more than the bound (4 MiB) and the kernel's buffers together.
        const QString padding(300 * 1024, u'x');
        for (int i = 0; i < 40; ++i)
            sender.sendJson({{"type", "bulk"}, {"n", i}, {"pad", padding.toStdString()}});
        // Up to 20 s is allowed for the reader, since about 12 MB crosses loopback to every
        // connection.
        QTRY_COMPARE_WITH_TIMEOUT(reader.texts.size(), 40, 20000);
        QTRY_COMPARE(left.size(), 1);
        QCOMPARE(left.at(0).at(0).toString(), u"sleeper"_s);
        QVERIFY(hub.service->getConnectedParticipantsSnapshot().isEmpty());

        // Tells the sleeper to read what reached it. Its report must not end "open", showing the
        // hub closed that connection.
        sleeper->write("drain\n");
        const auto drained = sleeper->waitForJson([](const Json &j) { return j.contains("received"); }, 10000);
        QVERIFY2(drained, sleeper->output().constData());
        QCOMPARE_NE(drained->value("ended", std::string()), "open");
    }

    // closeAll() stops taking newcomers before it forgets the session: a join while it waits for a peer that does
    // not answer its close is neither registered nor answered, and leaves no prune timer behind.
    void refusesJoinsWhileClosing()
    {
        Hub hub;
        QVERIFY(hub.serve(makeSession(u"S1"_s, u"482-QWE"_s)));
        const quint16 port = hub.service->serverPort();
        // Never reads, so never answers the close.
        auto sleeper = startPeer({u"sleeper"_s, QString::number(port), u"sleeper"_s});
        QVERIFY(sleeper->waitForJson([](const Json &j) { return j.contains("joined"); }, 10000));
        QTRY_COMPARE(hub.service->getConnectedParticipantsSnapshot().size(), 1);
        // A backlog towards it (below the bound) holds its close frame back, so closeAll() has to wait.
        test::WsClient sender;
        QVERIFY(sender.open(port));
        const QString padding(300 * 1024, u'x');
        // 10 × 300 KiB is about 2.9 MiB, below the bound, so the sleeper stays connected while the
        // backlog keeps its close frame queued.
        for (int i = 0; i < 10; ++i)
            sender.sendJson({{"type", "bulk"}, {"n", i}, {"pad", padding.toStdString()}});
        // Gives the hub 500 ms to build up the backlog before closing.
        QTest::qWait(500);
        QSignalSpy joined(hub.service.get(), &TransportService::participantJoined);

        // The closeAll task is kept, not awaited yet, so the late peer can connect while it is
        // still pending.
        auto closing = hub.service->closeAll();
        test::WsClient late;
        // The socket is opened directly because the hub may refuse or close it straight away;
        // either state ends the wait.
        late.socket.open(QUrl(u"ws://127.0.0.1:%1/ws"_s.arg(port)));
        QTRY_VERIFY(late.socket.state() == QAbstractSocket::ConnectedState || late.closedByPeer);
        // Sends the "neither given" join, which is accepted outside closing, and only if the
        // socket is still open.
        if (!late.closedByPeer)
            late.sendJson(join("late", std::nullopt, std::nullopt));
        QCoro::waitFor(std::move(closing));

        QTRY_VERIFY(late.closedByPeer);
        QCOMPARE(joined.size(), 0);
        QVERIFY(late.ofType("participants").isEmpty());
        QVERIFY(hub.service->getConnectedParticipantsSnapshot().isEmpty());
        // No direct-child QTimer means no prune timer was started for the late join.
        QTRY_VERIFY(hub.service->findChildren<QTimer *>(Qt::FindDirectChildrenOnly).isEmpty());
    }

    void answersPlainRequests_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // A plain GET to /status, /ws or /upload gets the alive text with 200. /download gets 426
        // and a hint whose %1 becomes the real port.
        QTest::newRow("status") << u"/status"_s << 200 << "VelaCast transport alive"_ba;
        QTest::newRow("ws without upgrade") << u"/ws"_s << 200 << "VelaCast transport alive"_ba;
        QTest::newRow("upload without upgrade") << u"/upload"_s << 200 << "VelaCast transport alive"_ba;
        QTest::newRow("download without upgrade")
            << u"/download"_s << 426 << "WebSocket required: connect to ws://host:%1/download"_ba;
    }

    void answersPlainRequests()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // curl's -w appends a newline, the HTTP status and the content type to the body, which the
        // comparison below rebuilds.
        const QString curl = QStandardPaths::findExecutable(u"curl"_s);
        if (curl.isEmpty())
            QSKIP("curl is not installed (scripts/packages.txt lists it)");
        Hub hub;
        QVERIFY(hub.serve(makeSession(u"S1"_s, u"482-QWE"_s)));
        const auto result = test::runProcess(
            curl, {u"-sS"_s, u"-w"_s, u"\n%{http_code} %{content_type}"_s,
                   u"http://127.0.0.1:%1%2"_s.arg(hub.service->serverPort()).arg(path)});
        body.replace("%1", QByteArray::number(hub.service->serverPort()));
        QCOMPARE(result.out, body + "\n" + QByteArray::number(status) + " text/plain; charset=utf-8");
    }

    void switchesSessionsAndCloses()
    {
        Hub hub;
        QVERIFY(hub.serve(makeSession(u"S1"_s, u"482-QWE"_s)));
        const quint16 port = hub.service->serverPort();
        test::WsClient guest;
        QVERIFY(guest.open(port));
        guest.sendJson(join("g1"));
        QTRY_COMPARE(hub.service->getConnectedParticipantsSnapshot().size(), 1);

        // The same session again refreshes the advertisement only.
        QVERIFY(hub.serve(makeSession(u"S1"_s, u"482-QWE"_s)));
        // Re-advertising the same session neither withdraws anything nor drops the guest: two
        // advertisements, no stop.
        QCOMPARE(hub.advertiser->stopCalls, 0);
        QCOMPARE(hub.advertiser->advertised.size(), 2);
        QCOMPARE(hub.service->getConnectedParticipantsSnapshot().size(), 1);

        // Another session drops the connections of the first after withdrawing its advertisement.
        QVERIFY(hub.serve(makeSession(u"S2"_s, u"111-AAA"_s)));
        // A new session first withdraws once, then advertises S2, closes the old guests and keeps
        // the same port.
        QCOMPARE(hub.advertiser->stopCalls, 1);
        QCOMPARE(hub.advertiser->advertised.last().id(), u"S2"_s);
        QTRY_VERIFY(guest.closedByPeer);
        QVERIFY(hub.service->getConnectedParticipantsSnapshot().isEmpty());
        QCOMPARE(hub.service->serverPort(), port);

        // A failed withdrawal stops the switch.
        hub.advertiser->stopSucceeds = false;
        // With the withdrawal failing, advertiseSession returns false and S2 stays the last
        // advertisement.
        QVERIFY(!QCoro::waitFor(hub.service->advertiseSession(makeSession(u"S3"_s, u"222-BBB"_s))));
        QCOMPARE(hub.advertiser->advertised.last().id(), u"S2"_s);

        test::WsClient late;
        QVERIFY(late.open(port));
        // closeAll closes the remaining connection and stops listening, so a new connection to the
        // port is refused.
        QCoro::waitFor(hub.service->closeAll());
        QTRY_VERIFY(late.closedByPeer);
        QVERIFY(!hub.service->isListening());
        test::WsClient refused;
        QVERIFY(!refused.open(port));
    }

    void advertisesNothingWhileItsPortIsTaken()
    {
        QTcpServer other;
        // AnyIPv4 with port 0 takes a free port, which the service is then told to use, so its own
        // bind fails.
        QVERIFY(other.listen(QHostAddress::AnyIPv4, 0));
        auto recorder = std::make_unique<test::RecordingDiscoveryService>();
        auto *advertiser = recorder.get();
        LocalTransportService::Options options;
        options.port = other.serverPort();
        LocalTransportService service(
            std::move(recorder), []() -> QCoro::Task<std::optional<QString>> { co_return u"192.168.1.77"_s; }, options);

        // Guests would reach the other program (over IPv4) or nobody: no advertisement, and the caller is told.
        QVERIFY(!QCoro::waitFor(service.advertiseSession(makeSession(u"S1"_s, u"482-QWE"_s))));
        QVERIFY(!service.isListening());
        QVERIFY(advertiser->advertised.isEmpty());

        // Once the port is free the next attempt serves and advertises.
        other.close();
        QVERIFY(QCoro::waitFor(service.advertiseSession(makeSession(u"S1"_s, u"482-QWE"_s))));
        QVERIFY(service.isListening());
        QCOMPARE(advertiser->advertised.size(), 1);
    }
};

// Generates main() with a QCoreApplication, whose event loop the sockets, timers and QTRY waits
// depend on.
QTEST_GUILESS_MAIN(TestLocalTransportService)
#include "tst_localtransportservice.moc"
