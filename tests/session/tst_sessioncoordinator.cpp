// The coordinator's handling of session messages and its join rule, on one complete registry. Messages are handed to
// the messaging client's stream as the hub would deliver them; joins are counted on the same stream (the client
// echoes what it sends).
#include "hub/localtransportservice.h"
#include "model/session.h"
#include "platform/deviceinfo.h"
#include "platform/fixedplatformfolders.h"
#include "platform/memorypreferencestore.h"
#include "session/serviceregistry.h"
#include "support/recordingdiscoveryservice.h"
#include "transfer/receive/directfilereceiverservice.h"

#include <QCoroTask>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace velacast;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Listening on port 0 lets the system pick a free loopback port; the server is destroyed on
// return, so the caller gets a number that was free a moment earlier.
quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Reports the computer name "Me", the same display name that `enter` gives the local participant.
class FixedDeviceInfo final : public platform::DeviceInfo
{
public:
    std::optional<QString> computerName() const override { return u"Me"_s; }
};

// One complete registry under a temporary directory, plus every `join` message seen on its
// messaging client's stream.
struct Rig
{
    // The default window of 5s is long enough that no test sees a repeated join, except the one
    // that passes 300ms to watch the repeat happen.
    explicit Rig(std::chrono::milliseconds joinRepeatWindow = 5s)
    {
        // The hub and the receiver get separate free ports, and the join test expects the
        // receiver's port as `filePort`.
        ServiceRegistry::Options options{.hubPort = freePort(), .receiverPort = freePort()};
        options.coordinator.joinRepeatWindow = joinRepeatWindow;
        registry = std::make_unique<ServiceRegistry>(
            ServiceRegistry::Backends{
                .preferences = std::make_unique<platform::MemoryPreferenceStore>(),
                .folders = std::make_unique<platform::FixedPlatformFolders>(
                    platform::FixedPlatformFolders::Paths{.applicationSupport = dir.path() + u"/support"_s,
                                                          .downloads = dir.path() + u"/downloads"_s,
                                                          .temporary = dir.path()}),
                .deviceInfo = std::make_unique<FixedDeviceInfo>(),
                .makeDiscovery = [] { return std::unique_ptr<DiscoveryService>(new test::RecordingDiscoveryService); },
                .preferredIpv4 = []() -> QCoro::Task<std::optional<QString>> { co_return u"10.0.0.9"_s; },
            },
            options);
    }

    // Enters a session of which this instance is the host (its hub serving it) or a guest (of a hub on `hubPort`).
    void enter(bool isHost, std::optional<QString> hubAddress = u"127.0.0.1"_s, quint16 hubPort = 0)
    {
        const Participant me(u"me"_s, u"Me"_s, isHost ? ParticipantRole::host : ParticipantRole::guest,
                             ParticipantStatus::connected, true, isHost ? std::nullopt : std::optional(u"10.0.0.2"_s),
                             isHost ? std::nullopt : std::optional(7000));
        const Participant other(u"other"_s, u"Other"_s, ParticipantRole::guest, ParticipantStatus::connected, false,
                                u"10.0.0.3"_s, 7001);
        // A host serves on its own hub port, so the `hubPort` argument matters only for a guest.
        const quint16 port = isHost ? registry->options().hubPort : hubPort;
        // Only a guest's session carries a hub address; with `std::nullopt` a guest has nowhere to
        // connect, which the last test relies on.
        const Session session(u"S1"_s, u"123-ABC"_s, std::nullopt, isHost, false, {me, other}, {}, DateTime::now(),
                              std::nullopt, isHost ? std::nullopt : hubAddress, port);
        // The hub must serve the session before entering, because the host's own client joins
        // through it.
        if (isHost)
            QVERIFY(QCoro::waitFor(registry->transport()->advertiseSession(session)));
        registry->sessionController()->joinSession(me, session);
        // Entering makes a fresh messaging client before it sends anything.
        auto entering = registry->enterCurrentSession();
        // The connection is made after entering has begun, so it attaches to the fresh client, but
        // before waiting, so the client's first join echo is not missed.
        QObject::connect(registry->messaging(), &MessagingService::messageReceived, registry.get(),
                         [this](const Json &message) {
                             // Only joins are recorded; a message without "type" compares as empty
                             // and is skipped.
                             if (message.value("type", "") == "join")
                                 joins.append(message);
                         });
        QCoro::waitFor(std::move(entering));
    }

    // Emits the client's signal directly, so the coordinator handles the message as if the hub had
    // sent it, with no network involved.
    void deliver(const Json &message) { Q_EMIT registry->messaging()->messageReceived(message); }
    [[nodiscard]] const SessionState &state() const { return registry->sessionController()->state(); }
    // Ids in list order, because the rows check position as well as membership; a current session
    // must exist.
    [[nodiscard]] QStringList participantIds() const
    {
        QStringList ids;
        for (const Participant &p : state().currentSession->participants())
            ids << p.id();
        return ids;
    }

    // Declared before `registry`, so the registry is destroyed first, while its folders still
    // exist.
    QTemporaryDir dir;
    std::unique_ptr<ServiceRegistry> registry;
    QList<Json> joins;
};

Json parse(const char *text)
{
    return Json::parse(text);
}

} // namespace

class TestSessionCoordinator : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row gives the side that receives the message, the raw JSON, and the participant ids
    // expected afterwards, in order.
    void membershipMessages_data()
    {
        QTest::addColumn<bool>("isHost");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("expectedIds");

        // A host appends an unknown joiner after the existing entries.
        QTest::newRow("host adds a joiner") << true << uR"({"type":"join","id":"g","name":"G","filePort":7002})"_s
                                            << QStringList{u"me"_s, u"other"_s, u"g"_s};
        // A join for an id already in the list adds no second entry.
        QTest::newRow("host knows the joiner already") << true << uR"({"type":"join","id":"other"})"_s
                                                       << QStringList{u"me"_s, u"other"_s};
        // A join without an id is still added, under the id "guest".
        QTest::newRow("joiner without id") << true << uR"({"type":"join"})"_s
                                           << QStringList{u"me"_s, u"other"_s, u"guest"_s};
        QTest::newRow("guest ignores join") << false << uR"({"type":"join","id":"g"})"_s
                                            << QStringList{u"me"_s, u"other"_s};
        // A guest removes the participant named by a leave.
        QTest::newRow("leave") << false << uR"({"type":"leave","id":"other"})"_s << QStringList{u"me"_s};
        // A leave carrying this device's own id removes its own entry, leaving only "other".
        QTest::newRow("own leave echo") << false << uR"({"type":"leave","id":"me"})"_s << QStringList{u"other"_s};
        QTest::newRow("host ignores a list") << true << uR"({"type":"participants","list":[{"id":"x"}]})"_s
                                             << QStringList{u"me"_s, u"other"_s};
        // Traced: entries h, a nameless-id entry and me become me, h, peer. The own entry moves to
        // the front and the entry without an id gets "peer".
        QTest::newRow("guest takes the list, itself first")
            << false << uR"({"type":"participants","list":[{"id":"h","role":"host"},{"name":"N"},{"id":"me"}]})"_s
            << QStringList{u"me"_s, u"h"_s, u"peer"_s};
        // Even when the list leaves this guest out, its own entry is kept and put first.
        QTest::newRow("list without this guest") << false << uR"({"type":"participants","list":[{"id":"h"}]})"_s
                                                 << QStringList{u"me"_s, u"h"_s};
        // A "list" that is not an array leaves the participants unchanged.
        QTest::newRow("malformed list changes nothing") << false << uR"({"type":"participants","list":7})"_s
                                                        << QStringList{u"me"_s, u"other"_s};
    }

    void membershipMessages()
    {
        QFETCH(bool, isHost);
        QFETCH(QString, message);
        QFETCH(QStringList, expectedIds);
        Rig rig;
        // A fresh rig for each row. For a guest the hub port is merely free, with no hub behind
        // it, so messages arrive only through `deliver`.
        rig.enter(isHost, u"127.0.0.1"_s, freePort());
        rig.deliver(Json::parse(message.toStdString()));
        QCOMPARE(rig.participantIds(), expectedIds);
    }

    void guestListKeepsItsOwnIdentity()
    {
        Rig rig;
        rig.enter(false, u"127.0.0.1"_s, freePort());
        // The own entry tries to rename itself and change its address, while the host entry has a
        // fractional port, a host role and the receive-only flag.
        rig.deliver(parse(R"({"type":"participants","list":[
            {"id":"h","name":"Host","hostAddress":"10.0.0.1","filePort":49495.7,"role":"host","isReceiveOnly":true},
            {"id":"me","name":"renamed","hostAddress":"10.0.0.44"}]})"));
        const QList<Participant> &list = rig.state().currentSession->participants();
        QCOMPARE(list.size(), 2);
        QVERIFY(list.at(0).isLocalDevice());
        // The display name stays the local one, but the address from the list replaces 10.0.0.2.
        QCOMPARE(list.at(0).displayName(), u"Me"_s);
        QCOMPARE(list.at(0).hostAddress(), std::optional(u"10.0.0.44"_s));
        QCOMPARE(list.at(0).filePort(), std::optional(7000)); // absent in the entry: its own
        // Inside a guest's list the host's entry is stored with the guest role.
        QCOMPARE(enumName(list.at(1).role()), enumName(ParticipantRole::guest));
        // 49495.7 is truncated to 49495.
        QCOMPARE(list.at(1).filePort(), std::optional(49495));
        QVERIFY(list.at(1).isReceiveOnly());
        QVERIFY(!list.at(1).isLocalDevice());
    }

    void transferAndSessionMessages()
    {
        Rig rig;
        rig.enter(false, u"127.0.0.1"_s, freePort());
        SessionNetworkCoordinator *coordinator = rig.registry->coordinator();
        const Participant other = rig.state().currentSession->participants().at(1);
        // Three downloads from "other", each at progress 0.1, with ids t1, t2 and t3 in that
        // order.
        for (const char *id : {"t1", "t2", "t3"})
            coordinator->syncTransferIntoState(FileTransfer(QString::fromLatin1(id), u"f"_s, 100, u"x"_s, other, {},
                                                            TransferDirection::download, TransferStatus::inProgress,
                                                            0.1, DateTime::now()));
        // A later value of the same transfer merges into it instead of adding one.
        coordinator->syncTransferIntoState(FileTransfer(u"t1"_s, u"f"_s, 100, u"x"_s, other, {},
                                                        TransferDirection::download, TransferStatus::inProgress, 0.5,
                                                        DateTime::now()));
        QCOMPARE(rig.state().currentSession->transfers().size(), 3);
        QCOMPARE(rig.state().currentSession->transfers().at(0).progress(), 0.5);

        // Outcomes: reason "user_cancelled" makes t1 cancelled, any other reason makes t2 failed
        // and keeps the reason as its message, and an unknown id changes nothing.
        rig.deliver(parse(R"({"type":"file_transfer_error","transferId":"t1","reason":"user_cancelled"})"));
        rig.deliver(parse(R"({"type":"file_transfer_error","transferId":"t2","reason":"hash_mismatch"})"));
        rig.deliver(parse(R"({"type":"file_transfer_error","transferId":"unknown","reason":"x"})"));
        // A cancel message marks the transfer cancelled with the message "cancelled".
        rig.deliver(parse(R"({"type":"file_transfer_cancel","transferId":"t3"})"));
        const QList<FileTransfer> &transfers = rig.state().currentSession->transfers();
        QCOMPARE(transfers.size(), 3);
        QCOMPARE(enumName(transfers.at(0).status()), enumName(TransferStatus::cancelled));
        QCOMPARE(enumName(transfers.at(1).status()), enumName(TransferStatus::failed));
        QCOMPARE(transfers.at(1).errorMessage(), std::optional(u"hash_mismatch"_s));
        QCOMPARE(enumName(transfers.at(2).status()), enumName(TransferStatus::cancelled));
        QCOMPARE(transfers.at(2).errorMessage(), std::optional(u"cancelled"_s));

        // Offers: those for somebody else are dropped.
        rig.deliver(parse(R"({"type":"file_offer_batch","batchId":"A","toIds":[]})"));
        // An offer addressed through `toId` to "other" is dropped.
        rig.deliver(parse(R"({"type":"file_offer_batch","batchId":"B","toId":"other"})"));
        // Kept: the empty `toId` does not exclude it, and "me" appears in `toIds`.
        rig.deliver(parse(R"({"type":"file_offer","transferId":"C","toId":"","toIds":["x","me"]})"));
        // Dropped, because "me" is not among the recipients. Offers A and C remain, in arrival
        // order.
        rig.deliver(parse(R"({"type":"file_offer_batch","batchId":"D","toIds":["x","y"]})"));
        QCOMPARE(rig.state().pendingFileOffers.size(), 2);
        QVERIFY(rig.state().pendingFileOffers.at(1)["transferId"] == "C");

        // Screen-share offers: our own is dropped; another's is completed from the participant list.
        rig.deliver(parse(R"({"type":"screen_share_offer","fromId":"me","offerId":"1"})"));
        QVERIFY(!rig.state().pendingScreenShareOffer);
        rig.deliver(parse(R"({"type":"screen_share_offer","fromId":"other","offerId":"2"})"));
        QVERIFY((*rig.state().pendingScreenShareOffer)["hostAddress"] == "10.0.0.3");
        QVERIFY((*rig.state().pendingScreenShareOffer)["fromName"] == "Other");

        // Only the named participant's receive-only flag changes.
        rig.deliver(parse(R"({"type":"participant_update","id":"other","isReceiveOnly":true})"));
        QVERIFY(rig.state().currentSession->participants().at(1).isReceiveOnly());
        // On a guest, the hub's close notice records that the host left.
        rig.deliver(parse(R"({"type":"session_closed"})"));
        QCOMPARE(rig.state().sessionEndReason, std::optional(SessionEndReason::hostLeft));
    }

    void hostIgnoresSessionClosed()
    {
        Rig rig;
        rig.enter(true);
        rig.deliver(parse(R"({"type":"session_closed"})"));
        // A host records no end reason for the same message.
        QVERIFY(!rig.state().sessionEndReason);
        // The host gave itself an address and its receiver's port.
        const Participant &me = rig.state().currentSession->participants().constFirst();
        QCOMPARE(me.hostAddress(), std::optional(u"10.0.0.9"_s));
        QCOMPARE(me.filePort(), std::optional(int(rig.registry->options().receiverPort)));
        QCOMPARE(rig.state().currentSession->hostAddress(), std::optional(u"10.0.0.9"_s));
    }

    // Uses a 300ms repeat window so that both the suppression and the later repeat fit into a
    // short test.
    void joinIsNotRepeatedWithinTheWindow()
    {
        Rig rig(300ms);
        rig.enter(true);
        // The client's echo of its own join arrives from the event loop.
        QTRY_COMPARE(rig.joins.size(), 1);
        const Json &join = rig.joins.constFirst();
        QVERIFY(join["id"] == "me");
        QVERIFY(join["sessionId"] == "S1");
        QVERIFY(join["sessionCode"] == "123-ABC");
        // The join advertises the receiver's port as the place to send files.
        QVERIFY(join["filePort"] == rig.registry->options().receiverPort);

        SessionNetworkCoordinator *coordinator = rig.registry->coordinator();
        // Two starts at once: the second returns at once; the first finds a recent join.
        auto first = coordinator->ensureStarted();
        auto second = coordinator->ensureStarted();
        QCoro::waitFor(std::move(first));
        QCoro::waitFor(std::move(second));
        // 100ms later both starts together have still produced only the first join.
        QTest::qWait(100);
        QCOMPARE(rig.joins.size(), 1);
        // This brings the time since the join well past the 300ms window, so the next start sends
        // a second join.
        QTest::qWait(300);
        QCoro::waitFor(coordinator->ensureStarted());
        QTRY_COMPARE(rig.joins.size(), 2);
    }

    // A guest whose session has no hub address sends no join and does not start its receiver, even
    // after a wait longer than the reconnect timing in use.
    void guestWithoutHubAddressStartsNothing()
    {
        Rig rig;
        rig.enter(false, std::nullopt);
        QVERIFY(rig.joins.isEmpty());
        QVERIFY(!rig.registry->directReceiver()->isListening());
        QTest::qWait(300);
        QVERIFY(rig.joins.isEmpty());
    }
};

// Runs the tests with an event loop but no GUI, which the queued signal delivery and the `QTRY_`
// waits need.
QTEST_GUILESS_MAIN(TestSessionCoordinator)
#include "tst_sessioncoordinator.moc"
