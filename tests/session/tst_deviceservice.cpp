// The device service over a real hub on loopback, with in-memory preferences, a browser the test feeds and an
// address the test sets.
#include "hub/localtransportservice.h"
#include "model/session.h"
#include "platform/deviceinfo.h"
#include "platform/fixedplatformfolders.h"
#include "platform/memorypreferencestore.h"
#include "session/deviceservice.h"
#include "support/recordingdiscoveryservice.h"
#include "support/wsclient.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace velacast;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The computer name comes from name, which rows may set to nullopt or a blank to test the fallback
// device name.
class FixedDeviceInfo final : public platform::DeviceInfo
{
public:
    std::optional<QString> computerName() const override { return name; }
    std::optional<QString> name = u"Alice PC"_s;
};

// One device service with everything it talks to.
struct Rig
{
    // A 10 s health check keeps the check from firing in most tests. Port 0 lets the hub pick a
    // free port. folders can use supportDir here because supportDir is declared first and is built
    // first.
    explicit Rig(std::chrono::milliseconds healthCheckInterval = 10s, quint16 hubPort = 0)
        : folders({.applicationSupport = supportDir.path() + u"/support"_s})
    {
        auto recorder = std::make_unique<test::RecordingDiscoveryService>();
        // A raw pointer is taken before the recorder moves into the hub; it stays valid while hub
        // lives.
        advertiser = recorder.get();
        LocalTransportService::Options hubOptions;
        hubOptions.port = hubPort;
        // The hub and the device share this provider. Each call counts one query and returns
        // whatever address holds at that moment, so tests can change it at run time.
        const auto provider = [this]() -> QCoro::Task<std::optional<QString>> {
            ++addressQueries;
            // A local on purpose: QCoro 0.8 moves from any non-const lvalue named in co_return.
            std::optional<QString> current = address;
            co_return current;
        };
        hub = std::make_unique<LocalTransportService>(std::move(recorder), provider, hubOptions);
        // The device holds pointers to other Rig members. device is declared last, so it is
        // destroyed before the hub, browser and stores it uses.
        device = std::make_unique<DeviceService>(hub.get(), &browser, &preferences, &folders, &deviceInfo, provider,
                                                 DeviceService::Options{healthCheckInterval});
    }
    // Copying is barred because the provider captures this and advertiser points into this rig's
    // hub.
    Rig(const Rig &) = delete;

    bool start() { return QCoro::waitFor(device->start()); }

    [[nodiscard]] QString supportPath() const { return supportDir.path() + u"/support"_s; }

    QTemporaryDir supportDir;
    platform::MemoryPreferenceStore preferences;
    platform::FixedPlatformFolders folders;
    FixedDeviceInfo deviceInfo;
    std::optional<QString> address = u"192.168.1.5"_s;
    int addressQueries = 0;
    test::RecordingDiscoveryService *advertiser = nullptr; // the hub's own
    std::unique_ptr<LocalTransportService> hub;
    test::RecordingDiscoveryService browser;
    std::unique_ptr<DeviceService> device;
};

// The port defaults to 49494, the same host port the standby session advertises.
DiscoveredSession found(const QString &id, const QString &host, const QString &code = u"111-AAA"_s,
                        std::optional<QString> name = u"Bob"_s, int port = 49494)
{
    return DiscoveredSession{id, code, host, port, std::move(name)};
}

QStringList hostsOf(const QList<NearbyDevice> &devices)
{
    QStringList out;
    for (const NearbyDevice &device : devices)
        out << device.host;
    return out;
}

// Group 1 captures the three-digit number; roomCodesHaveTheirForm checks its range.
const QRegularExpression roomCodeForm(u"^([0-9]{3})-[A-Z]{3}$"_s);

} // namespace

class TestDeviceService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startServesAndAdvertisesTheStandbySessionOnce()
    {
        Rig rig;
        QSignalSpy advertised(rig.device.get(), &DeviceService::standbyAdvertised);
        // The standby session id is checked against the clock, so the time is read before
        // starting.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        // A second call while the first is under way, and one after it, do nothing more.
        auto first = rig.device->start();
        auto second = rig.device->start();
        // Three calls to start, two of them overlapping, must produce only one advertisement and
        // one browse subscription.
        QVERIFY(QCoro::waitFor(std::move(first)));
        QCoro::waitFor(std::move(second));
        QVERIFY(rig.start());

        QCOMPARE(rig.advertiser->advertised.size(), 1);
        QCOMPARE(advertised.size(), 1);
        QCOMPARE(rig.browser.subscriptions.size(), 1);
        QVERIFY(rig.hub->isListening());
        QVERIFY(rig.device->isAdvertised());

        const Session session = rig.advertiser->advertised.constFirst();
        QCOMPARE(std::optional(session.id()), rig.device->standbySessionId());
        // The id parses as a count of milliseconds that falls between before and the current time.
        const qint64 idMs = session.id().toLongLong();
        QVERIFY(idMs >= before && idMs <= QDateTime::currentMSecsSinceEpoch());
        QVERIFY2(roomCodeForm.match(session.code()).hasMatch(), qPrintable(session.code()));
        QCOMPARE(std::optional(session.code()), rig.device->roomCode());
        QVERIFY(!session.name());
        QVERIFY(session.isHost());
        QVERIFY(!session.isAnonymousMode());
        QCOMPARE(session.hostAddress(), std::optional(u"192.168.1.5"_s));
        // The session advertises port 49494 while its host participant offers files on 49495.
        QCOMPARE(session.hostPort(), std::optional(49494));
        QVERIFY(session.transfers().isEmpty());
        QCOMPARE(session.participants().size(), 1);
        const Participant local = session.participants().constFirst();
        QCOMPARE(std::optional(local.id()), rig.device->deviceId());
        QCOMPARE(local.displayName(), u"Alice PC"_s);
        QVERIFY(local.role() == ParticipantRole::host);
        QVERIFY(local.status() == ParticipantStatus::connected);
        QVERIFY(local.isLocalDevice());
        QCOMPARE(local.hostAddress(), std::optional(u"192.168.1.5"_s));
        QCOMPARE(local.filePort(), std::optional(49495));
        QVERIFY(!local.isReceiveOnly());
    }

    void loadsOrCreatesTheIdentity_data()
    {
        QTest::addColumn<std::optional<QString>>("storedId");
        QTest::addColumn<std::optional<QString>>("computerName");
        QTest::addColumn<bool>("keepsStoredId");
        QTest::addColumn<QString>("deviceName");

        QTest::newRow("stored id kept") << std::optional<QString>(u"stored-id"_s)
                                        << std::optional<QString>(u"Alice PC"_s) << true << u"Alice PC"_s;
        QTest::newRow("no stored id") << std::optional<QString>() << std::optional<QString>(u"Alice PC"_s) << false
                                      << u"Alice PC"_s;
        // A stored id that is empty is treated like no id and replaced.
        QTest::newRow("empty stored id replaced")
            << std::optional<QString>(QString()) << std::optional<QString>(u"Alice PC"_s) << false << u"Alice PC"_s;
        // A missing or blank computer name falls back to "VelaCast".
        QTest::newRow("no computer name") << std::optional<QString>(u"stored-id"_s) << std::optional<QString>()
                                          << true << u"VelaCast"_s;
        QTest::newRow("blank computer name") << std::optional<QString>(u"stored-id"_s)
                                             << std::optional<QString>(u"  "_s) << true << u"VelaCast"_s;
    }

    void loadsOrCreatesTheIdentity()
    {
        QFETCH(std::optional<QString>, storedId);
        QFETCH(std::optional<QString>, computerName);
        QFETCH(bool, keepsStoredId);
        QFETCH(QString, deviceName);

        Rig rig;
        if (storedId)
            rig.preferences.setString(u"device_persistent_id"_s, *storedId);
        rig.deviceInfo.name = computerName;
        QVERIFY(rig.start());

        const auto id = rig.device->deviceId();
        QVERIFY(id);
        if (keepsStoredId) {
            QCOMPARE(*id, *storedId);
        } else {
            // A new id must be a lowercase version-4 UUID in its text form.
            QVERIFY2(QRegularExpression(u"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"_s)
                         .match(*id)
                         .hasMatch(),
                     qPrintable(*id));
        }
        // The id, stored or new, ends up in the store under device_persistent_id.
        QCOMPARE(rig.preferences.getString(u"device_persistent_id"_s), id);
        QCOMPARE(rig.device->deviceName(), deviceName);
        QCOMPARE(rig.advertiser->advertised.constFirst().participants().constFirst().displayName(), deviceName);

        // The next run of the program finds the same id.
        Rig next;
        // Copying the store's values into a fresh rig imitates the next run of the program.
        next.preferences = platform::MemoryPreferenceStore(rig.preferences.values());
        QVERIFY(next.start());
        QCOMPARE(next.device->deviceId(), id);
    }

    // A store that cannot be read or written costs the device its lasting identity, not its presence: it runs on
    // an id of its own for this run, and the next run (store still gone) gets another.
    void unavailablePreferencesGiveAnIdForThisRun()
    {
        Rig rig;
        rig.preferences.setAvailable(false);
        QVERIFY(rig.start());
        const auto id = rig.device->deviceId();
        QVERIFY(id);
        QVERIFY(QRegularExpression(u"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"_s)
                    .match(*id)
                    .hasMatch());
        QVERIFY(rig.device->isAdvertised());
        QCOMPARE(rig.advertiser->advertised.size(), 1);
        QCOMPARE(rig.advertiser->advertised.constFirst().participants().constFirst().id(), *id);
        QCOMPARE(rig.browser.subscriptions.size(), 1);
        QVERIFY(rig.hub->isListening());

        // The store is back, but a second start keeps the id of this run and still writes nothing.
        rig.preferences.setAvailable(true);
        QVERIFY(rig.start());
        QCOMPARE(rig.device->deviceId(), id);
        QVERIFY(rig.preferences.values().isEmpty());

        Rig next;
        next.preferences.setAvailable(false);
        QVERIFY(next.start());
        QVERIFY(next.device->deviceId() && next.device->deviceId() != id);
    }

    void emptiesTheOutgoingRegistryFolder()
    {
        Rig rig;
        const QString registry = rig.supportPath() + u"/outgoing_transfer_registry"_s;
        // folder.json is a directory, so the name alone must not get it removed.
        QVERIFY(QDir().mkpath(registry + u"/folder.json"_s));
        QVERIFY(QDir().mkpath(registry + u"/nested"_s));
        const QStringList files{u"a.json"_s, u".hidden.json"_s, u"notes.txt"_s, u"a.json.bak"_s,
                                u"nested/inner.json"_s, u"folder.json/inside.json"_s};
        for (const QString &name : files) {
            QFile file(registry + u'/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{}");
        }
        // link.json is a symbolic link to notes.txt.
        QVERIFY(QFile::link(registry + u"/notes.txt"_s, registry + u"/link.json"_s));
        QVERIFY(rig.start());

        // Only the top-level .json files are removed, hidden ones included. Files with other
        // endings, files in subfolders and the .json symlink all stay.
        QVERIFY(!QFile::exists(registry + u"/a.json"_s));
        QVERIFY(!QFile::exists(registry + u"/.hidden.json"_s));
        for (const QString &kept : {u"notes.txt"_s, u"a.json.bak"_s, u"nested/inner.json"_s,
                                    u"folder.json/inside.json"_s})
            QVERIFY2(QFile::exists(registry + u'/' + kept), qPrintable(kept));
        QVERIFY(QFileInfo(registry + u"/link.json"_s).isSymLink());
        QVERIFY(rig.device->isAdvertised());
    }

    void browsingAloneServesNothing()
    {
        // What a program that only looks for devices or sends to one does: identity and nearby list, no hub, no
        // advertisement, and the records of interrupted uploads stay for the next send.
        Rig rig;
        const QString record = rig.supportPath() + u"/outgoing_transfer_registry/t1.json"_s;
        QVERIFY(QDir().mkpath(QFileInfo(record).absolutePath()));
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QCoro::waitFor(rig.device->startBrowsing()));

        QVERIFY(rig.device->deviceId());
        QCOMPARE(rig.device->deviceName(), u"Alice PC"_s);
        QVERIFY(!rig.hub->isListening());
        QVERIFY(rig.advertiser->advertised.isEmpty());
        QVERIFY(!rig.device->isAdvertised());
        QVERIFY(QFile::exists(record));
        // Sessions at this device's own address are listed: nothing of its own is advertised there.
        rig.browser.find(found(u"s1"_s, u"192.168.1.5"_s));
        rig.browser.find(found(u"s2"_s, u"192.168.1.7"_s));
        QCOMPARE(hostsOf(rig.device->nearbyDevices()), (QStringList{u"192.168.1.5"_s, u"192.168.1.7"_s}));
    }

    void startsWithoutRegistryOrSupportFolder()
    {
        Rig rig;
        QVERIFY(rig.start());
        QVERIFY(!QFileInfo::exists(rig.supportPath() + u"/outgoing_transfer_registry"_s));
        QVERIFY(rig.device->isAdvertised());
    }

    void roomCodesHaveTheirForm()
    {
        QSet<int> numbers;
        for (int i = 0; i < 5000; ++i) {
            // 5000 draws give a fair chance of reaching most of the 900 numbers from 100 to 999.
            const QString code = DeviceService::generateRoomCode();
            const auto match = roomCodeForm.match(code);
            QVERIFY2(match.hasMatch(), qPrintable(code));
            const int number = match.captured(1).toInt();
            QVERIFY2(number >= 100 && number <= 999, qPrintable(code));
            numbers.insert(number);
        }
        // Drawn over the whole range, not a part of it.
        QVERIFY(numbers.size() > 800);
    }

    void listsNearbyDevices_data()
    {
        QTest::addColumn<QList<DiscoveredSession>>("sessions");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("hosts");

        QTest::newRow("two hosts, in order of discovery")
            << QList{found(u"a"_s, u"192.168.1.20"_s), found(u"b"_s, u"192.168.1.21"_s, u"222-BBB"_s, u"Carol"_s)}
            << QStringList{u"Bob"_s, u"Carol"_s} << QStringList{u"192.168.1.20"_s, u"192.168.1.21"_s};
        QTest::newRow("no name") << QList{found(u"a"_s, u"192.168.1.20"_s, u"482-QWE"_s, std::nullopt)}
                                 << QStringList{u"VelaCast 482-QWE"_s} << QStringList{u"192.168.1.20"_s};
        QTest::newRow("empty name") << QList{found(u"a"_s, u"192.168.1.20"_s, u"482-QWE"_s, QString())}
                                    << QStringList{u"VelaCast 482-QWE"_s} << QStringList{u"192.168.1.20"_s};
        // A host seen twice keeps only the later session, and that host moves to the end of the
        // list, so Carol comes before Dave.
        QTest::newRow("same host twice: the later one")
            << QList{found(u"a"_s, u"192.168.1.20"_s), found(u"b"_s, u"192.168.1.21"_s, u"222-BBB"_s, u"Carol"_s),
                     found(u"c"_s, u"192.168.1.20"_s, u"333-CCC"_s, u"Dave"_s)}
            << QStringList{u"Carol"_s, u"Dave"_s} << QStringList{u"192.168.1.21"_s, u"192.168.1.20"_s};
        QTest::newRow("own address") << QList{found(u"other-id"_s, u"192.168.1.5"_s)} << QStringList()
                                     << QStringList();
    }

    void listsNearbyDevices()
    {
        QFETCH(QList<DiscoveredSession>, sessions);
        QFETCH(QStringList, names);
        QFETCH(QStringList, hosts);

        Rig rig;
        QVERIFY(rig.start());
        QSignalSpy changes(rig.device.get(), &DeviceService::nearbyDevicesChanged);
        for (const DiscoveredSession &session : sessions)
            rig.browser.find(session);

        const QList<NearbyDevice> nearby = rig.device->nearbyDevices();
        QCOMPARE(hostsOf(nearby), hosts);
        QStringList listedNames;
        for (const NearbyDevice &device : nearby)
            listedNames << device.name;
        QCOMPARE(listedNames, names);
        // No change signal is required, since the own-address row lists nothing.
        if (!changes.isEmpty()) {
            const auto last = changes.constLast().constFirst().value<QList<NearbyDevice>>();
            QCOMPARE(hostsOf(last), hosts);
        }
        for (const NearbyDevice &device : nearby) {
            // The search runs from the end so a host found twice is matched to its later session.
            const auto source = std::find_if(sessions.crbegin(), sessions.crend(),
                                             [&](const DiscoveredSession &s) { return s.host == device.host; });
            QCOMPARE(device.id, source->id);
            QCOMPARE(device.code, source->code);
            QCOMPARE(device.port, source->port);
        }
    }

    void ownAdvertisementNeverListed()
    {
        // A 50 ms health check makes the address change below take effect within the QTRY wait.
        Rig rig(50ms);
        QVERIFY(rig.start());
        const QString firstId = *rig.device->standbySessionId();
        // The own session resolved to some other address of this machine.
        rig.browser.find(found(firstId, u"10.1.2.3"_s, *rig.device->roomCode()));
        QVERIFY(rig.device->nearbyDevices().isEmpty());

        // After an address change, the old advertisement with the new address and the new one with the old.
        rig.address = u"192.168.1.9"_s;
        QTRY_COMPARE(rig.advertiser->advertised.size(), 2);
        // Both the previous own id at the new address and the current id at the old address stay
        // hidden.
        rig.browser.find(found(firstId, u"192.168.1.9"_s));
        rig.browser.find(found(*rig.device->standbySessionId(), u"192.168.1.5"_s));
        QVERIFY(rig.device->nearbyDevices().isEmpty());
    }

    void addressChangeGivesANewStandbySession()
    {
        Rig rig(50ms);
        QVERIFY(rig.start());
        const Session first = rig.advertiser->advertised.constFirst();
        QSignalSpy advertised(rig.device.get(), &DeviceService::standbyAdvertised);

        // No usable address for a while: nothing changes.
        rig.address.reset();
        const int queries = rig.addressQueries;
        // Three more queries show the check kept running while no address was available.
        QTRY_VERIFY(rig.addressQueries >= queries + 3);
        // No new session is made, and localIp keeps the last good address.
        QCOMPARE(rig.advertiser->advertised.size(), 1);
        QCOMPARE(rig.device->localIp(), std::optional(u"192.168.1.5"_s));

        rig.address = u"10.0.0.7"_s;
        QTRY_COMPARE(advertised.size(), 1);
        QCOMPARE(rig.advertiser->advertised.size(), 2);
        const Session second = rig.advertiser->advertised.constLast();
        QVERIFY(second.id() != first.id());
        // The later id is larger because ids are made from the time they are created.
        QVERIFY(second.id().toLongLong() > first.id().toLongLong());
        QVERIFY2(roomCodeForm.match(second.code()).hasMatch(), qPrintable(second.code()));
        QCOMPARE(second.hostAddress(), std::optional(u"10.0.0.7"_s));
        QCOMPARE(second.participants().constFirst().hostAddress(), std::optional(u"10.0.0.7"_s));
        // The participant id does not change, because the device's identity is kept across
        // sessions.
        QCOMPARE(second.participants().constFirst().id(), first.participants().constFirst().id());
        QCOMPARE(advertised.constFirst().at(0).toString(), second.id());
        QCOMPARE(rig.device->localIp(), std::optional(u"10.0.0.7"_s));
        // The hub withdrew the old advertisement before it published the new one.
        QCOMPARE(rig.advertiser->stopCalls, 1);

        // The same address again: no further session.
        QTest::qWait(200);
        QCOMPARE(rig.advertiser->advertised.size(), 2);
    }

    void lostBrowsingIsRestartedByTheHealthCheck()
    {
        Rig rig(50ms);
        QVERIFY(rig.start());
        QCOMPARE(rig.browser.subscriptions.size(), 1);
        rig.browser.find(found(u"a"_s, u"192.168.1.20"_s));

        // Emitting failed on the first subscription imitates a browse that broke.
        Q_EMIT rig.browser.subscriptions.constFirst()->failed();
        // The health check subscribes again, and only the new subscription stays live.
        QTRY_COMPARE(rig.browser.subscriptions.size(), 2);
        QTRY_COMPARE(rig.browser.liveSubscriptions(), 1);
        // Browsing that runs is left alone; the list survives the restart.
        QTest::qWait(200);
        // No third subscription: browsing that runs is not restarted.
        QCOMPARE(rig.browser.subscriptions.size(), 2);
        QCOMPARE(hostsOf(rig.device->nearbyDevices()), QStringList{u"192.168.1.20"_s});
        rig.browser.find(found(u"b"_s, u"192.168.1.21"_s));
        QCOMPARE(rig.device->nearbyDevices().size(), 2);
    }

    void refreshMakesANewStandbySessionAndEmptiesTheList()
    {
        Rig rig;
        QVERIFY(rig.start());
        rig.browser.find(found(u"a"_s, u"192.168.1.20"_s));
        const QString firstId = *rig.device->standbySessionId();
        QSignalSpy changes(rig.device.get(), &DeviceService::nearbyDevicesChanged);

        QCoro::waitFor(rig.device->refreshStandby());
        QCOMPARE(rig.advertiser->advertised.size(), 2);
        QVERIFY(*rig.device->standbySessionId() != firstId);
        QCOMPARE(rig.advertiser->advertised.constLast().id(), *rig.device->standbySessionId());
        QVERIFY(rig.device->nearbyDevices().isEmpty());
        // The refresh clears the nearby list with one change signal carrying an empty list, and it
        // subscribes to browsing again.
        QCOMPARE(changes.size(), 1);
        QVERIFY(changes.constFirst().constFirst().value<QList<NearbyDevice>>().isEmpty());
        QCOMPARE(rig.browser.subscriptions.size(), 2);
        QCOMPARE(rig.browser.liveSubscriptions(), 1);

        // Two refreshes at once end with the later session served, and each one advertised in turn.
        auto a = rig.device->refreshStandby();
        auto b = rig.device->refreshStandby();
        QCoro::waitFor(std::move(a));
        QCoro::waitFor(std::move(b));
        QTRY_VERIFY(rig.device->isAdvertised());
        QCOMPARE(rig.advertiser->advertised.constLast().id(), *rig.device->standbySessionId());
    }

    void forwardsJoinsAtTheHub()
    {
        Rig rig;
        QVERIFY(rig.start());
        QSignalSpy incoming(rig.device.get(), &DeviceService::incomingConnection);
        test::WsClient guest;
        QVERIFY(guest.open(rig.hub->serverPort()));
        // The join names the current standby session and its room code.
        guest.sendJson({{"type", "join"},
                        {"id", "guest-1"},
                        {"name", "Guest"},
                        {"sessionId", rig.device->standbySessionId()->toStdString()},
                        {"sessionCode", rig.device->roomCode()->toStdString()}});
        QTRY_COMPARE(incoming.size(), 1);
        QCOMPARE(incoming.constFirst().constFirst().toString(), u"guest-1"_s);

        // A refresh subscribes again without doubling the events.
        QCoro::waitFor(rig.device->refreshStandby());
        test::WsClient second;
        QVERIFY(second.open(rig.hub->serverPort()));
        second.sendJson({{"type", "join"},
                         {"id", "guest-2"},
                         {"name", "Guest 2"},
                         {"sessionId", rig.device->standbySessionId()->toStdString()},
                         {"sessionCode", rig.device->roomCode()->toStdString()}});
        // The wait after the second join confirms there is exactly one event per join, not one per
        // subscription.
        QTRY_COMPARE(incoming.size(), 2);
        QTest::qWait(100);
        QCOMPARE(incoming.size(), 2);
    }

    void disposeEndsEverythingButTheHub()
    {
        Rig rig(50ms);
        QVERIFY(rig.start());
        QSignalSpy changes(rig.device.get(), &DeviceService::nearbyDevicesChanged);
        QSignalSpy incoming(rig.device.get(), &DeviceService::incomingConnection);
        rig.device->dispose();
        // Disposal ends the live browse subscription.
        QCOMPARE(rig.browser.liveSubscriptions(), 0);

        rig.address = u"10.0.0.7"_s;
        QTest::qWait(300);
        // After disposal, the address change brings no new advertisement and no withdrawal.
        QCOMPARE(rig.advertiser->advertised.size(), 1);
        QCOMPARE(rig.advertiser->stopCalls, 0);
        // The hub keeps listening and still admits a joining guest, but the device forwards
        // nothing and reports no changes.
        QVERIFY(rig.hub->isListening());

        test::WsClient guest;
        QVERIFY(guest.open(rig.hub->serverPort()));
        guest.sendJson({{"type", "join"},
                        {"id", "guest-1"},
                        {"name", "Guest"},
                        {"sessionId", rig.device->standbySessionId()->toStdString()},
                        {"sessionCode", rig.device->roomCode()->toStdString()}});
        QTRY_COMPARE(rig.hub->getConnectedParticipantsSnapshot().size(), 1);
        QCOMPARE(incoming.size(), 0);
        QCOMPARE(changes.size(), 0);
    }

    void standbyIsServedOnceItsPortComesFree()
    {
        // Another server holds a free port, and the rig's hub is told to use that same port.
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::AnyIPv4, 0));
        Rig rig(50ms, other.serverPort());
        QSignalSpy advertised(rig.device.get(), &DeviceService::standbyAdvertised);
        // start's result is not asserted; the next lines show the session is not yet advertised.
        rig.start();
        QVERIFY(!rig.device->isAdvertised());
        QVERIFY(rig.advertiser->advertised.isEmpty());

        // The health check keeps trying; the session goes out as soon as the other program lets the port go.
        other.close();
        // Once the port is released, the health check serves and advertises the standby session
        // exactly once.
        QTRY_VERIFY(rig.device->isAdvertised());
        QVERIFY(rig.hub->isListening());
        QCOMPARE(rig.advertiser->advertised.size(), 1);
        QCOMPARE(advertised.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDeviceService)
#include "tst_deviceservice.moc"
