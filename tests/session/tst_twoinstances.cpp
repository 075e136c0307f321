// A host and a guest in one process, each with its own complete registry (hub, receiver, sender, messaging client,
// controller, coordinator) on its own loopback ports: joining, participant lists, a folder send, departures, a hub
// restart, the end of the session, anonymous names and cancellation from either end.
#include "hub/localtransportservice.h"
#include "model/session.h"
#include "platform/deviceinfo.h"
#include "platform/platformfolders.h"
#include "session/serviceregistry.h"
#include "support/loopbackbackends.h"
#include "support/wsclient.h"
#include "transfer/receive/directfilereceiverservice.h"
#include "transfer/send/wsfiletransferservice.h"

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace velacast;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Both sides use the same session id and room code; the hub's join checks and the raw clients'
// joins use them.
const QString sessionId = u"S1"_s;
const QString roomCode = u"123-ABC"_s;

// A port free on loopback right now (the hub and the receivers are given fixed ports so that they can restart on
// them and announce them).
// The guest's way to the hub: a TCP relay whose connections to the hub come from 127.0.0.2, so that the hub sees a
// guest address other than its own host's (it never takes 127.0.0.1 for a participant's address).
class SecondAddressRelay : public QObject
{
public:
    // Relays every connection to the hub's port on loopback, forwarding bytes both ways.
    explicit SecondAddressRelay(quint16 hubPort)
        : m_hubPort(hubPort)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection, because one signal can stand for several of them.
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                // Parented to the client socket, so the upstream socket is deleted along with it.
                auto *upstream = new QTcpSocket(client);
                upstream->bind(QHostAddress(u"127.0.0.2"_s));
                // Forwards data from one socket to the other and passes a disconnect along. `to`
                // is the connection context, so forwarding stops once `to` is destroyed.
                const auto pipe = [](QTcpSocket *from, QTcpSocket *to) {
                    QObject::connect(from, &QTcpSocket::readyRead, to, [from, to] { to->write(from->readAll()); });
                    QObject::connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
                };
                pipe(client, upstream);
                pipe(upstream, client);
                // Deleting the client on disconnect also deletes its upstream socket.
                QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
                upstream->connectToHost(QHostAddress::LocalHost, m_hubPort);
            }
        });
    }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }

private:
    quint16 m_hubPort;
    QTcpServer m_server;
};

// One instance of the program: a registry on its own folders, preferences and ports.
struct Instance
{
    // `receiverPort` is initialised before the body builds the options, which read it.
    Instance(const QString &id, const QString &name, quint16 hubPort)
        : receiverPort(test::freePort())
    {
        // Short intervals let reconnection, heartbeats and host reconciliation repeat several
        // times within the tests' 2 to 5 second timeouts.
        SessionNetworkCoordinator::Options intervals{
            .reconnectInterval = 100ms, .heartbeatInterval = 200ms, .hostSyncInterval = 150ms};
        ServiceRegistry::Options options{.hubPort = hubPort, .receiverPort = receiverPort, .coordinator = intervals};
        options.messaging.connectTimeout = 2s;
        ServiceRegistry::Backends backends =
            test::loopbackBackends(dir.path(), std::make_unique<test::NamedDeviceInfo>(name));
        registry = std::make_unique<ServiceRegistry>(std::move(backends), options);
        // The instance starts as a guest with no address, advertising its receiver port.
        local = Participant(id, name, ParticipantRole::guest, ParticipantStatus::connected, true, std::nullopt,
                            receiverPort);
    }

    // Hosts the session on its hub and shows it, as the session screen does.
    void host(quint16 hubPort, bool anonymous = false)
    {
        // Becoming host gives the local entry the host role and the address 127.0.0.1.
        local = Participant(local.id(), local.displayName(), ParticipantRole::host, ParticipantStatus::connected,
                            true, u"127.0.0.1"_s, receiverPort);
        const Session session(sessionId, roomCode, std::nullopt, true, anonymous, {local}, {}, DateTime::now(),
                              std::nullopt, u"127.0.0.1"_s, hubPort);
        // Order: the hub serves the session, the controller joins it, then entering starts the
        // messaging client and the coordinator.
        QVERIFY(QCoro::waitFor(registry->transport()->advertiseSession(session)));
        controller()->joinSession(local, session);
        QCoro::waitFor(registry->enterCurrentSession());
    }

    // Joins the host's session through its hub.
    void join(quint16 hubPort)
    {
        // The session lists only the local device; the host's list reaches it once the guest has
        // joined through the hub (or, in `Pair`, through the relay).
        const Session session(sessionId, roomCode, u"Session "_s + roomCode, false, false, {local}, {},
                              DateTime::now(), std::nullopt, u"127.0.0.1"_s, hubPort);
        controller()->joinSession(local, session);
        QCoro::waitFor(registry->enterCurrentSession());
    }

    [[nodiscard]] SessionController *controller() const { return registry->sessionController(); }
    // Requires a current session.
    [[nodiscard]] const Session &session() const { return *controller()->state().currentSession; }

    // Returns `std::nullopt` both when there is no session and when the id is absent.
    [[nodiscard]] std::optional<Participant> participant(const QString &id) const
    {
        if (!controller()->state().currentSession)
            return std::nullopt;
        for (const Participant &p : session().participants())
            if (p.id() == id)
                return p;
        return std::nullopt;
    }

    [[nodiscard]] std::optional<FileTransfer> transfer(const QString &id) const
    {
        if (!controller()->state().currentSession)
            return std::nullopt;
        for (const FileTransfer &t : session().transfers())
            if (t.id() == id)
                return t;
        return std::nullopt;
    }

    // Each match adds the bool as 0 or 1.
    [[nodiscard]] int countTransfers(TransferDirection direction, TransferStatus status) const
    {
        int n = 0;
        for (const FileTransfer &t : session().transfers())
            n += t.direction() == direction && t.status() == status;
        return n;
    }

    // Sends the files to the participant, every value merged into the state as the session screen does.
    QCoro::Task<> send(QList<TransferFileInput> files, Participant recipient)
    {
        FileTransferService *sender = registry->fileSender();
        SessionNetworkCoordinator *coordinator = registry->coordinator();
        auto stream = sender->sendFiles(std::move(files), local, sessionId, {recipient});
        for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it)
            coordinator->syncTransferIntoState(*it);
    }

    // Declared first, so it is removed only after the registry has been destroyed.
    QTemporaryDir dir;
    quint16 receiverPort;
    std::unique_ptr<ServiceRegistry> registry;
    Participant local;
};

// The same seed always gives the same bytes. Whole 32-bit words are filled, `size / 4` of them.
QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
    return data;
}

// Creates the parent folders, and succeeds only if the whole buffer was written.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A host with a guest in its session, both lists complete.
struct Pair
{
    // Members are initialised in declaration order: the hub port, the host, the relay to that
    // port, then the guest on a hub port of its own.
    explicit Pair(bool anonymous = false)
        : hubPort(test::freePort())
        , host(u"host-id"_s, u"Host PC"_s, hubPort)
        , relay(hubPort)
        , guest(std::make_unique<Instance>(u"guest-id"_s, u"Guest PC"_s, test::freePort()))
    {
        host.host(hubPort, anonymous);
        // The guest reaches the hub only through the relay, so the host sees it at 127.0.0.2.
        guest->join(relay.port());
    }

    // True once each side lists the other with the expected address and receiver port.
    [[nodiscard]] bool joined() const
    {
        const auto guestOnHost = host.participant(u"guest-id"_s);
        const auto hostOnGuest = guest->participant(u"host-id"_s);
        return guestOnHost && hostOnGuest && guestOnHost->hostAddress() == u"127.0.0.2"_s
            && guestOnHost->filePort() == guest->receiverPort && hostOnGuest->hostAddress() == u"127.0.0.1"_s
            && hostOnGuest->filePort() == host.receiverPort;
    }

    // Both participant lists, for failure messages.
    [[nodiscard]] QByteArray describe() const
    {
        QString text;
        for (const Instance *side : std::initializer_list<const Instance *>{&host, guest.get()}) {
            text += side->local.id() + u": "_s;
            if (side->controller()->state().currentSession)
                for (const Participant &p : side->session().participants())
                    text += p.id() + u'@' + p.hostAddress().value_or(u"-"_s) + u':'
                        + QString::number(p.filePort().value_or(0)) + u' ';
            text += u"; "_s;
        }
        return text.toUtf8();
    }

    quint16 hubPort;
    Instance host;
    SecondAddressRelay relay;
    // Held by pointer so that a test can destroy the guest on its own.
    std::unique_ptr<Instance> guest;
};

} // namespace

class TestTwoInstances : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void guestJoinsAndSendsAFolder()
    {
        Pair pair;
        // Waits up to 5s for both lists to be complete, printing both lists if they never are.
        QTRY_VERIFY2_WITH_TIMEOUT(pair.joined(), pair.describe().constData(), 5000);
        QCOMPARE(pair.host.session().participants().constFirst().id(), u"host-id"_s);
        QCOMPARE(pair.guest->session().participants().constFirst().id(), u"guest-id"_s);
        // The guest's own entry keeps its identity; the host's entry is a guest-role peer there.
        QVERIFY(pair.guest->session().participants().constFirst().isLocalDevice());
        QCOMPARE(pair.guest->participant(u"host-id"_s)->displayName(), u"Host PC"_s);
        QCOMPARE(pair.host.participant(u"guest-id"_s)->displayName(), u"Guest PC"_s);
        // The host's receiver runs as soon as it is in the session.
        QVERIFY(pair.host.registry->directReceiver()->isListening());
        QCOMPARE(pair.host.registry->directReceiver()->serverPort(), pair.host.receiverPort);

        // A nested folder of 50 files, one of them 64 MiB.
        QList<TransferFileInput> files;
        QHash<QString, QByteArray> contents; // by relative path
        for (int i = 0; i < 50; ++i) {
            // For example, i = 7 gives album/1/1/file-7.bin with 64 MiB (64 << 20 = 67108864
            // bytes); other files get 1 + i * 997 bytes, from 1 byte at i = 0 to 48854 at i = 49.
            const QString relative = u"album/%1/%2/file-%3.bin"_s.arg(i % 3).arg(i % 2).arg(i);
            const QByteArray data = randomBytes(i == 7 ? 64 << 20 : 1 + i * 997, quint32(i));
            const QString path = pair.guest->dir.path() + u'/' + relative;
            QVERIFY(writeFile(path, data));
            contents.insert(relative, data);
            files.append({.uri = QUrl::fromLocalFile(path), .displayName = QFileInfo(path).fileName(),
                          .relativePath = relative, .localPath = path, .fileSize = data.size()});
        }
        // Returns once the guest's stream has ended.
        QCoro::waitFor(pair.guest->send(files, *pair.guest->participant(u"host-id"_s)));

        // The sender's side is complete once `send` returns, but the host may still be finishing,
        // hence the 10s wait.
        QCOMPARE(pair.guest->countTransfers(TransferDirection::upload, TransferStatus::completed), 50);
        QTRY_COMPARE_WITH_TIMEOUT(pair.host.countTransfers(TransferDirection::download, TransferStatus::completed),
                                  50, 10000);
        QCOMPARE(pair.host.session().transfers().size(), 50);
        for (const FileTransfer &received : pair.host.session().transfers()) {
            // The host's file names are looked up under the relative-path keys, so each received
            // file carries its relative path as its name.
            QVERIFY2(contents.contains(received.fileName()), qPrintable(received.fileName()));
            QVERIFY(received.savePath());
            QFile file(*received.savePath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(file.readAll() == contents.value(received.fileName()), qPrintable(received.fileName()));
            QCOMPARE(received.transferredBytes(), contents.value(received.fileName()).size());
            QCOMPARE(received.from().id(), u"guest-id"_s);
        }
    }

    void departuresAreNoticed()
    {
        Pair pair;
        QTRY_VERIFY2_WITH_TIMEOUT(pair.joined(), pair.describe().constData(), 5000);

        // Somebody the hub does not know is dropped by the next reconciliation, without any `leave`.
        pair.host.controller()->addParticipant(Participant(u"ghost"_s, u"Ghost"_s, ParticipantRole::guest,
                                                           ParticipantStatus::connected, false));
        QVERIFY(pair.host.participant(u"ghost"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!pair.host.participant(u"ghost"_s), 2000);

        // A receive from the guest is running when the guest vanishes without `leave`: the guest goes, and the
        // receive ends failed instead of staying in progress.
        const FileTransfer running(u"t-running"_s, u"a.bin"_s, 1000, u"application/octet-stream"_s,
                                   pair.host.participant(u"guest-id"_s).value(), {pair.host.local},
                                   TransferDirection::download, TransferStatus::inProgress, 0.3, DateTime::now());
        pair.host.registry->coordinator()->syncTransferIntoState(running);
        // Destroying the guest closes its connections without sending a leave.
        pair.guest.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!pair.host.participant(u"guest-id"_s), 2000);
        QCOMPARE(pair.host.session().participants().size(), 1);
        QCOMPARE(enumName(pair.host.transfer(u"t-running"_s).value_or(FileTransfer()).status()),
                 enumName(TransferStatus::failed));
        // Eventually the hub holds at most the host's own connection.
        QTRY_VERIFY_WITH_TIMEOUT(pair.host.registry->transport()->getConnectedParticipantsSnapshot().size() <= 1,
                                 2000);
    }

    void guestRejoinsAfterTheHubRestarted()
    {
        Pair pair;
        QTRY_VERIFY2_WITH_TIMEOUT(pair.joined(), pair.describe().constData(), 5000);
        // Whether the hub currently holds a connection for the id.
        const auto registered = [&pair](const QString &id) {
            const auto snapshot = pair.host.registry->transport()->getConnectedParticipantsSnapshot();
            return std::any_of(snapshot.cbegin(), snapshot.cend(),
                               [&id](const ConnectedParticipant &p) { return p.id == id; });
        };
        QVERIFY(registered(u"guest-id"_s));

        LocalTransportService *hub = pair.host.registry->transport();
        // Dropping every connection removes the guest from the hub at once.
        QCoro::waitFor(hub->closeAll());
        QVERIFY(!registered(u"guest-id"_s));
        // The session is served again on the same fixed port, where both clients keep
        // reconnecting.
        QVERIFY(QCoro::waitFor(hub->advertiseSession(pair.host.session())));
        // Both reconnect and join again at once: the hub knows them again, well within its silence limit.
        QTRY_VERIFY_WITH_TIMEOUT(registered(u"guest-id"_s) && registered(u"host-id"_s), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(pair.joined(), 3000);
    }

    void hostLeavingEndsTheGuestsSession()
    {
        Pair pair;
        QTRY_VERIFY2_WITH_TIMEOUT(pair.joined(), pair.describe().constData(), 5000);
        QVERIFY(!pair.guest->controller()->state().sessionEndReason);
        // Leaving as host must end the guest's session and clean up the host.
        QCoro::waitFor(pair.host.registry->leaveCurrentSession());
        QTRY_COMPARE_WITH_TIMEOUT(pair.guest->controller()->state().sessionEndReason,
                                  std::optional(SessionEndReason::hostLeft), 3000);
        QVERIFY(!pair.host.controller()->state().currentSession);
        // The stored active session is removed, so it is not resumed later.
        QVERIFY(!pair.host.registry->preferences()->contains(SessionController::activeSessionKey.toString()));
        QVERIFY(!pair.host.registry->transport()->isListening());
    }

    void anonymousNamesFollowTheListOrder()
    {
        const quint16 hubPort = test::freePort();
        Instance host(u"host-id"_s, u"Host PC"_s, hubPort);
        host.host(hubPort, true);
        std::vector<std::unique_ptr<test::WsClient>> guests;
        // Nine raw clients join directly with ids g1 to g9 and file ports 1001 to 1009, bypassing
        // the relay.
        for (int i = 1; i <= 9; ++i) {
            auto client = std::make_unique<test::WsClient>();
            QVERIFY(client->open(hubPort));
            client->sendJson({{"type", "join"}, {"id", "g" + std::to_string(i)}, {"name", "Guest"},
                              {"sessionId", sessionId.toStdString()}, {"sessionCode", roomCode.toStdString()},
                              {"filePort", 1000 + i}});
            guests.push_back(std::move(client));
        }
        // The host's own list (the hub's lists have no "Moi"), once all nine are in.
        const auto hostList = [&]() -> std::optional<Json> {
            const QList<Json> lists = guests.front()->ofType("participants");
            for (auto it = lists.crbegin(); it != lists.crend(); ++it)
                if ((*it)["list"].size() == 10 && (*it)["list"][0]["name"] == "Moi")
                    return (*it)["list"];
            return std::nullopt;
        };
        QTRY_VERIFY_WITH_TIMEOUT(hostList(), 3000);
        // Names follow list position: positions 1 to 7 get the seven names listed, and positions 8
        // and 9 get "Appareil 8" and "Appareil 9".
        const QStringList expected{u"Moi"_s,    u"Proton"_s, u"Electron"_s, u"Quark"_s,      u"Photon"_s,
                                   u"Muon"_s,   u"Gluon"_s,  u"Boson"_s,    u"Appareil 8"_s, u"Appareil 9"_s};
        const Json list = *hostList();
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(QString::fromStdString(list[i]["name"].get<std::string>()), expected.at(i));
            // Ids keep the join order, with the host first.
            QVERIFY(list[i]["id"] == (i == 0 ? "host-id" : "g" + std::to_string(i)));
        }

        // Switching anonymous mode alone sends no new list.
        const qsizetype before = guests.front()->ofType("participants").size();
        host.controller()->toggleAnonymousMode(false);
        // Longer than two host-sync intervals of 150ms, so any list sent by the switch would have
        // arrived.
        QTest::qWait(400);
        QCOMPARE(guests.front()->ofType("participants").size(), before);
    }

    void cancelEndsBothSides_data()
    {
        QTest::addColumn<bool>("cancelOnReceiver");
        QTest::newRow("sender cancels") << false;
        QTest::newRow("receiver cancels") << true;
    }

    void cancelEndsBothSides()
    {
        QFETCH(bool, cancelOnReceiver);
        Pair pair;
        QTRY_VERIFY2_WITH_TIMEOUT(pair.joined(), pair.describe().constData(), 5000);
        const QString path = pair.guest->dir.path() + u"/big.bin"_s;
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // 1 GiB, so the transfer is still running when the cancel arrives.
            QVERIFY(file.resize(qint64(1) << 30)); // sparse: made at once, read fast
        }
        // Cancelled as soon as the host holds the receive in progress.
        QString cancelled;
        QObject::connect(pair.host.controller(), &SessionController::stateChanged, pair.host.controller(),
                         [&](const SessionState &state) {
                             // Cancels the first in-progress transfer it sees, exactly once; later
                             // state changes return early.
                             if (!cancelled.isEmpty() || !state.currentSession)
                                 return;
                             for (const FileTransfer &t : state.currentSession->transfers()) {
                                 if (t.status() != TransferStatus::inProgress)
                                     continue;
                                 cancelled = t.id();
                                 Instance &side = cancelOnReceiver ? pair.host : *pair.guest;
                                 side.registry->coordinator()->cancelTransfer(t.id());
                                 return;
                             }
                         });
        // Returns when the sender's stream ends, which happens only after the cancellation.
        QCoro::waitFor(pair.guest->send({{.uri = QUrl::fromLocalFile(path), .localPath = path}},
                                        *pair.guest->participant(u"host-id"_s)));
        QVERIFY(!cancelled.isEmpty());
        const auto status = [&cancelled](const Instance &side) {
            return side.transfer(cancelled).value_or(FileTransfer()).status();
        };
        // The host's side reaches cancelled within 3s; the guest's side was already final when
        // `send` returned.
        QTRY_COMPARE_WITH_TIMEOUT(enumName(status(pair.host)), enumName(TransferStatus::cancelled), 3000);
        QCOMPARE(enumName(status(*pair.guest)), enumName(TransferStatus::cancelled));
        // The host received less than the whole file.
        QVERIFY(pair.host.transfer(cancelled)->transferredBytes() < (qint64(1) << 30));
    }
};

// Runs the tests with an event loop but no GUI.
QTEST_GUILESS_MAIN(TestTwoInstances)
#include "tst_twoinstances.moc"
