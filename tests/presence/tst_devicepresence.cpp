// The device's presence on a LAN as users meet it: the velacast program (and a probe built on the same services)
// inside hosts of a private test LAN with their own Avahi daemons, seen by avahi-browse, avahi-publish and curl.
#include "platform/systemdeviceinfo.h"
#include "support/browsedservice.h"
#include "support/dnssdpeers.h"
#include "support/lineprocess.h"
#include "support/testlan.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace velacast;
using namespace velacast::test;
using namespace Qt::StringLiterals;

namespace {

using TxtMap = QHash<QString, QString>;

// Room codes look like "123-ABC": a hundreds digit from 1 to 9, two more digits, a hyphen, then
// three capital letters.
const QRegularExpression roomCodeForm(u"^[1-9][0-9]{2}-[A-Z]{3}$"_s);

QString programPath()
{
    // The build directory is joined into the path at compile time, so the tests run the program
    // from the build tree and not from an installed copy.
    return QStringLiteral(VELACAST_BINARY_DIR "/bin/velacast");
}

QString deviceProbePath()
{
    return QStringLiteral(VELACAST_BINARY_DIR "/tests/velacast-device-probe");
}

bool isEvent(const Json &json, const char *event)
{
    return json.value("event", std::string()) == event;
}

// Gives an empty string both when the key is missing and when its value is not a JSON string, so a
// check against an expected value fails instead of throwing.
QString str(const Json &json, const char *key)
{
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Home and XDG folders of their own for each simulated host, so that preferences and data do not meet.
QStringList hostEnvironment(const QTemporaryDir &root, int host)
{
    // Host 1 gets "<root>/h1", host 2 gets "<root>/h2", and so on; the config path checked in the
    // first test depends on this layout.
    const QString home = root.path() + u"/h"_s + QString::number(host);
    QDir().mkpath(home + u"/run"_s);
    // Owner-only access on the runtime directory, as the XDG base directory rules expect of
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(home + u"/run"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The list begins with "env", so the command passed to the LAN host sets these variables and
    // then runs whatever follows.
    return {u"env"_s,
            u"HOME="_s + home,
            u"XDG_CONFIG_HOME="_s + home + u"/config"_s,
            u"XDG_DATA_HOME="_s + home + u"/data"_s,
            u"XDG_RUNTIME_DIR="_s + home + u"/run"_s,
            u"QT_QPA_PLATFORM=offscreen"_s};
}

// The velacast program in a host; `extraEnvironment` is added last ("NAME=value").
std::unique_ptr<LineProcess> startProgram(const TestLan &lan, const QTemporaryDir &root, int host,
                                          const QStringList &extraEnvironment = {})
{
    // Extra variables come after the host's own, so for "env" a later NAME=value overrides an
    // earlier one of the same name.
    return std::make_unique<LineProcess>(
        lan.commandIn(host, hostEnvironment(root, host) + extraEnvironment + QStringList{programPath()}));
}

std::unique_ptr<LineProcess> startDeviceProbe(const TestLan &lan, const QTemporaryDir &root, int host,
                                              const QStringList &arguments = {},
                                              const QStringList &extraEnvironment = {})
{
    // Arguments go after the probe path, and the environment comes before it, in the same way as
    // for the program.
    auto probe = std::make_unique<LineProcess>(lan.commandIn(
        host, hostEnvironment(root, host) + extraEnvironment + QStringList{deviceProbePath()} + arguments));
    // Gives no probe unless it started and printed a "ready" event within 5 s; callers only need
    // to check for null.
    if (!probe->started() || !probe->waitForJson([](const Json &j) { return isEvent(j, "ready"); }, 5000))
        return nullptr;
    return probe;
}

// The three fields of one standby line, taken from the text as printed.
struct StandbyLine
{
    QString id;
    QString code;
    QString host;
};

// The program's "[DEVICE] Standby session id=... code=... host=..." line at `from` or later.
std::optional<StandbyLine> waitForStandby(LineProcess &program, int timeoutMs, qsizetype from = 0,
                                          const QString &host = {})
{
    static const QRegularExpression form(u"^\\[DEVICE\\] Standby session id=(\\S+) code=(\\S+) host=(\\S+)$"_s);
    std::optional<StandbyLine> found;
    program.waitForLine(
        [&](const QByteArray &line) {
            const auto match = form.match(QString::fromUtf8(line));
            // An empty `host` accepts any standby line; otherwise lines for another address are
            // skipped, so a wait after renumbering ignores the old session.
            if (!match.hasMatch() || (!host.isEmpty() && match.captured(3) != host))
                return false;
            found = StandbyLine{match.captured(1), match.captured(2), match.captured(3)};
            return true;
        },
        timeoutMs, from);
    // Stays empty when no matching line arrives in time.
    return found;
}

// The first "nearby" event at `from` or later whose list has an entry satisfying `match`; that entry.
std::optional<Json> waitForNearby(LineProcess &probe, const std::function<bool(const Json &)> &match, int timeoutMs,
                                  qsizetype from = 0, Json *list = nullptr)
{
    std::optional<Json> entry;
    probe.waitForJson(
        [&](const Json &j) {
            if (!isEvent(j, "nearby"))
                return false;
            // One event lists every device, so the callback returns on the first matching entry
            // and copies the whole list for callers that check its size.
            for (const Json &device : j["devices"]) {
                if (match(device)) {
                    entry = device;
                    if (list)
                        *list = j["devices"];
                    return true;
                }
            }
            // A nearby event without a matching entry does not end the wait; a later event may
            // still match.
            return false;
        },
        timeoutMs, from);
    return entry;
}

QString expectedDeviceName()
{
    const auto name = platform::SystemDeviceInfo().computerName();
    // Absent or whitespace-only computer names fall back to "VelaCast", which the tests then
    // expect in the TXT "name" field.
    return name && !name->trimmed().isEmpty() ? *name : u"VelaCast"_s;
}

int countLines(const LineProcess &process, const QByteArray &prefix)
{
    const auto &lines = process.lines();
    // This counts matches on the start of each line; every reason string starts with "[DNS-SD]",
    // so a count of 1 for both means the reason is the only such line.
    return int(std::count_if(lines.cbegin(), lines.cend(), [&](const QByteArray &l) { return l.startsWith(prefix); }));
}

} // namespace

class TestDevicePresence : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void programAdvertisesItsStandbySession()
    {
        VELACAST_REQUIRE_TEST_LAN(lan, 2);
        QTemporaryDir root;
        auto browser = startBrowser(*lan, 2);
        auto program = startProgram(*lan, root, 1);
        QVERIFY(program->started());

        // Waits up to 15 s, which leaves time for the program and its Avahi daemon to start in the
        // host.
        const auto standby = waitForStandby(*program, 15000);
        QVERIFY2(standby, program->output().constData());
        QVERIFY2(roomCodeForm.match(standby->code).hasMatch(), qPrintable(standby->code));
        QCOMPARE(standby->host, TestLan::address(1));

        const auto seen = waitForBrowsed(*browser, standby->id, 5000);
        QVERIFY2(seen, browser->output().constData());
        // The service name is "VelaCast " followed by the room code, for example "VelaCast
        // 123-ABC".
        QCOMPARE(seen->name, u"VelaCast "_s + standby->code);
        QCOMPARE(seen->port, 49494);
        QCOMPARE(seen->address, TestLan::address(1));
        const TxtMap expected{{u"id"_s, standby->id},
                              {u"code"_s, standby->code},
                              {u"host"_s, TestLan::address(1)},
                              {u"name"_s, expectedDeviceName()}};
        // Compared as a whole map, so any extra or missing TXT key fails the test, not only a
        // wrong value.
        QCOMPARE(seen->txt, expected);

        // The advertised port serves the hub.
        QByteArray answer;
        // Curl runs in host 2, so the hub must answer on the LAN address, not only on loopback.
        QCOMPARE(lan->run(2, {u"curl"_s, u"-s"_s, u"--max-time"_s, u"3"_s, u"http://%1:49494/"_s.arg(TestLan::address(1))},
                          &answer),
                 0);
        QCOMPARE(answer, QByteArray("VelaCast transport alive"));

        // The device id was stored in the host's own preferences, and comes back on the next run.
        program->stop();
        // Host 1's XDG_CONFIG_HOME is "<root>/h1/config", set by hostEnvironment.
        const QString config = root.path() + u"/h1/config/VelaCast/VelaCast.ini"_s;
        QFile file(config);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(config));
        QVERIFY(file.readAll().contains("device_persistent_id="));
        // The probe runs in host 1 with the same root, so it reads the preferences the stopped
        // program wrote.
        auto probe = startDeviceProbe(*lan, root, 1);
        QVERIFY(probe);
        const auto started = probe->waitForJson([](const Json &j) { return isEvent(j, "started"); }, 15000);
        QVERIFY(started);
        // The open file is read again from its start to check the id after the probe has run.
        file.seek(0);
        // Checking the full "key=value" line ties the stored id to the id the probe reports.
        const QByteArray storedLine = "device_persistent_id=" + str(*started, "deviceId").toUtf8();
        QVERIFY(file.readAll().contains(storedLine));
    }

    void addressChangeGivesANewAdvertisement()
    {
        VELACAST_REQUIRE_TEST_LAN(lan, 2);
        QTemporaryDir root;
        auto browser = startBrowser(*lan, 2);
        auto program = startProgram(*lan, root, 1);
        const auto first = waitForStandby(*program, 15000);
        QVERIFY2(first, program->output().constData());
        const auto firstSeen = waitForBrowsed(*browser, first->id, 5000);
        QVERIFY2(firstSeen, browser->output().constData());

        const QString newAddress = u"192.168.77.111"_s;
        // Line counts taken before renumbering; later waits start at these marks so they ignore
        // the first session's lines.
        const qsizetype programMark = program->lines().size();
        const qsizetype browserMark = browser->lines().size();
        QElapsedTimer clock;
        clock.start();
        // Renumbered, as by a new DHCP lease. (Deleting the primary address also deletes secondary ones of the
        // same subnet, so the old one goes first.)
        QCOMPARE(lan->run(1, {u"ip"_s, u"addr"_s, u"del"_s, TestLan::address(1) + u"/24"_s, u"dev"_s, u"vc0"_s}), 0);
        QCOMPARE(lan->run(1, {u"ip"_s, u"addr"_s, u"add"_s, newAddress + u"/24"_s, u"dev"_s, u"vc0"_s}), 0);

        // The health check runs every 10 s.
        const auto second = waitForStandby(*program, 13000, programMark, newAddress);
        QVERIFY2(second, program->output().constData());
        const qint64 noticedMs = clock.elapsed();
        QVERIFY(second->id != first->id);
        // Ids compare as numbers, so a later session's id must be greater, not just different.
        QVERIFY(second->id.toLongLong() > first->id.toLongLong());
        QVERIFY2(roomCodeForm.match(second->code).hasMatch(), qPrintable(second->code));

        const auto secondSeen = waitForBrowsed(*browser, second->id, 5000, browserMark);
        QVERIFY2(secondSeen, browser->output().constData());
        QCOMPARE(secondSeen->txt.value(u"host"_s), newAddress);
        QCOMPARE(secondSeen->txt.value(u"code"_s), second->code);
        QCOMPARE(secondSeen->address, newAddress);
        qInfo("Address change: new standby session after %lld ms, seen in another host after %lld ms", noticedMs,
              clock.elapsed());
        // The old session was withdrawn.
        QVERIFY(browser->waitForLine(
            [&](const QByteArray &line) { return BrowsedService::parseRemoved(line) == firstSeen->name; }, 3000,
            browserMark));
    }

    void publishedServicesJoinTheNearbyList_data()
    {
        QTest::addColumn<QStringList>("txt");
        QTest::addColumn<QString>("listedName");

        // The TXT "name" field is the listed name if present; "no name" falls back to "VelaCast "
        // plus the code; "no TXT host" still expects host 2's address below, taken from the
        // resolved service.
        QTest::newRow("named") << QStringList{u"id=bob-1"_s, u"code=123-ABC"_s, u"host=192.168.77.12"_s,
                                              u"name=Bob's laptop"_s}
                               << u"Bob's laptop"_s;
        QTest::newRow("no name") << QStringList{u"id=bob-1"_s, u"code=123-ABC"_s, u"host=192.168.77.12"_s}
                                 << u"VelaCast 123-ABC"_s;
        QTest::newRow("no TXT host") << QStringList{u"id=bob-1"_s, u"code=123-ABC"_s, u"name=Bob"_s} << u"Bob"_s;
    }

    void publishedServicesJoinTheNearbyList()
    {
        QFETCH(QStringList, txt);
        QFETCH(QString, listedName);

        VELACAST_REQUIRE_TEST_LAN(lan, 2);
        QTemporaryDir root;
        auto probe = startDeviceProbe(*lan, root, 1);
        QVERIFY(probe);
        // The probe must reach standby before the other host publishes, so the nearby list is seen
        // changing after that point.
        QVERIFY2(probe->waitForJson([](const Json &j) { return isEvent(j, "standby"); }, 15000),
                 probe->output().constData());
        auto publisher = publish(*lan, 2, u"Bob service"_s, 40123, txt);
        QVERIFY(publisher);

        Json list;
        const auto entry =
            waitForNearby(*probe, [](const Json &d) { return str(d, "id") == u"bob-1"; }, 5000, 0, &list);
        QVERIFY2(entry, probe->output().constData());
        QCOMPARE(str(*entry, "name"), listedName);
        QCOMPARE(str(*entry, "host"), TestLan::address(2));
        QCOMPARE(entry->value("port", 0), 40123);
        QCOMPARE(str(*entry, "code"), u"123-ABC"_s);
        // The only entry is Bob's, which shows the probe's own service is left out of its list.
        QCOMPARE(list.size(), std::size_t(1)); // its own advertisement is not there
    }

    void twoServicesOnOneAddressLeaveOneEntry()
    {
        VELACAST_REQUIRE_TEST_LAN(lan, 2);
        QTemporaryDir root;
        auto probe = startDeviceProbe(*lan, root, 1);
        QVERIFY(probe);
        QVERIFY(probe->waitForJson([](const Json &j) { return isEvent(j, "standby"); }, 15000));
        // Both services use port 49494 on host 2's address; the second differs only in name and
        // TXT.
        auto first = publish(*lan, 2, u"First"_s, 49494, {u"id=first"_s, u"code=100-AAA"_s});
        QVERIFY(first);
        QVERIFY(waitForNearby(*probe, [](const Json &d) { return str(d, "id") == u"first"; }, 5000));
        auto second = publish(*lan, 2, u"Second"_s, 49494, {u"id=second"_s, u"code=200-BBB"_s});
        QVERIFY(second);
        Json list;
        QVERIFY(waitForNearby(*probe, [](const Json &d) { return str(d, "id") == u"second"; }, 5000, 0, &list));
        // The two services collapse into one entry, and the later one wins: code 200-BBB replaces
        // 100-AAA.
        QCOMPARE(list.size(), std::size_t(1));
        QCOMPARE(str(list[0], "host"), TestLan::address(2));
        QCOMPARE(str(list[0], "code"), u"200-BBB"_s);
    }

    // Two instances find each other, never themselves; and how long a new device takes to show up.
    void instancesFindEachOtherNeverThemselves()
    {
        VELACAST_REQUIRE_TEST_LAN(lan, 3);
        QTemporaryDir root;
        auto first = startDeviceProbe(*lan, root, 1);
        QVERIFY(first);
        const auto firstStandby = first->waitForJson([](const Json &j) { return isEvent(j, "standby"); }, 15000);
        QVERIFY(firstStandby);
        // The plain avahi-browse in host 3 gives a baseline for discovery time, with no velacast
        // code involved.
        auto baseline = startBrowser(*lan, 3);
        QVERIFY(baseline->waitForLine([](const QByteArray &line) { return BrowsedService::parse(line).has_value(); },
                                      5000));

        // A new device comes up in host 2, three times over (a new process each time; its entry replaces the last).
        std::unique_ptr<LineProcess> second;
        QList<qint64> listedTimes;
        QSet<QString> earlierIds;
        for (int round = 1; round <= 3; ++round) {
            // The previous probe in host 2 is dropped before the next starts there, so each round
            // checks a new process.
            second.reset();
            QElapsedTimer clock;
            clock.start();
            second = startDeviceProbe(*lan, root, 2);
            QVERIFY(second);
            // One wait for all three, so that each moment is taken when its line arrives.
            QString secondId;
            qint64 advertisedMs = -1;
            qint64 browsedMs = -1;
            qint64 listedMs = -1;
            // Each check below uses timeout 0, so it only looks at lines already read; qWaitFor
            // keeps polling until all three are set or 15 s pass.
            const bool seen = QTest::qWaitFor(
                [&] {
                    // Each moment is set once, guarded by its -1 start value, so later lines do
                    // not move it.
                    if (advertisedMs < 0) {
                        if (const auto standby =
                                second->waitForJson([](const Json &j) { return isEvent(j, "standby"); }, 0)) {
                            advertisedMs = clock.elapsed();
                            secondId = str(*standby, "id");
                        }
                    }
                    // Entries whose id belongs to earlier rounds' processes are ignored, so an old
                    // listing cannot count as the new device.
                    const auto isNew = [&](const QString &id) { return !earlierIds.contains(id); };
                    if (browsedMs < 0) {
                        if (baseline->waitForLine(
                                [&](const QByteArray &line) {
                                    const auto service = BrowsedService::parse(line);
                                    return service && service->address == TestLan::address(2)
                                        && isNew(service->txt.value(u"id"_s));
                                },
                                0))
                            browsedMs = clock.elapsed();
                    }
                    if (listedMs < 0
                        && waitForNearby(*first,
                                         [&](const Json &d) {
                                             return str(d, "host") == TestLan::address(2) && isNew(str(d, "id"));
                                         },
                                         0))
                        listedMs = clock.elapsed();
                    return advertisedMs >= 0 && browsedMs >= 0 && listedMs >= 0;
                },
                15000);
            QVERIFY2(seen, first->output().constData());
            // Recorded only after the round passed, so the next round's isNew rejects this
            // process's id.
            earlierIds.insert(secondId);
            // The entry is that of the new device's standby session.
            QVERIFY(waitForNearby(*first, [&](const Json &d) { return str(d, "id") == secondId; }, 2000));
            listedTimes.append(listedMs);
            qInfo("Round %d: new device advertised %lld ms after its start; in another host's nearby list after "
                  "%lld ms (%lld ms after its advertisement); avahi-browse in a third host (baseline) after %lld ms; "
                  "ratio %.2f",
                  round, advertisedMs, listedMs, listedMs - advertisedMs, browsedMs,
                  double(listedMs) / double(browsedMs));
        }
        std::sort(listedTimes.begin(), listedTimes.end());
        // With three sorted times, index 1 is the median; for 800, 1200 and 3000 ms it reports
        // 1200.
        qInfo("New device in another host's nearby list: median %lld ms from its start (goal: under 2000 ms)",
              listedTimes.at(1));

        // The last round's probe must also list host 1's device, with the same code and the local
        // computer name.
        const auto firstSeen = waitForNearby(
            *second, [&](const Json &d) { return str(d, "id") == str(*firstStandby, "id"); }, 5000);
        QVERIFY2(firstSeen, second->output().constData());
        QCOMPARE(str(*firstSeen, "host"), TestLan::address(1));
        QCOMPARE(firstSeen->value("port", 0), 49494);
        QCOMPARE(str(*firstSeen, "code"), str(*firstStandby, "code"));
        QCOMPARE(str(*firstSeen, "name"), expectedDeviceName());

        // A refresh advertises a new session; still nobody lists itself.
        first->send({{"cmd", "refresh"}});
        QVERIFY(first->waitForJson([](const Json &j) { return isEvent(j, "refreshed"); }, 15000));
        // The search starts at the last line present now, so a nearby event printed after the
        // refresh counts.
        QVERIFY(waitForNearby(*first, [&](const Json &d) { return str(d, "host") == TestLan::address(2); }, 5000,
                              first->lines().size() - 1));
        // Leaves 1.5 s for any self-listing to appear before scanning every nearby event both
        // probes have printed.
        QTest::qWait(1500);
        const auto listsItself = [](const LineProcess &probe, const QString &ownHost) {
            for (const Json &event : probe.jsonLines()) {
                if (!isEvent(event, "nearby"))
                    continue;
                for (const Json &device : event["devices"]) {
                    if (str(device, "host") == ownHost)
                        return true;
                }
            }
            return false;
        };
        QVERIFY2(!listsItself(*first, TestLan::address(1)), first->output().constData());
        QVERIFY2(!listsItself(*second, TestLan::address(2)), second->output().constData());
    }

    void withoutAvahiTheProgramRuns_data()
    {
        QTest::addColumn<bool>("busAvailable");
        QTest::addColumn<QByteArray>("reason");
        // With the daemon stopped the system bus is still there; with no bus the program cannot
        // reach Avahi at all, and each case has its own reason line.
        QTest::newRow("daemon stopped") << true << QByteArray("[DNS-SD] The Avahi daemon is not running");
        QTest::newRow("no system bus") << false << QByteArray("[DNS-SD] Avahi is not available");
    }

    void withoutAvahiTheProgramRuns()
    {
        QFETCH(bool, busAvailable);
        QFETCH(QByteArray, reason);

        VELACAST_REQUIRE_TEST_LAN(lan, 3);
        QString error;
        QStringList extraEnvironment;
        if (busAvailable) {
            QVERIFY2(lan->script({u"avahi-stop"_s, u"1"_s}, &error), qPrintable(error));
            QVERIFY2(lan->script({u"avahi-stop"_s, u"2"_s}, &error), qPrintable(error));
        } else {
            // The bus address points at a socket path that is not created, so connecting to the
            // system bus fails.
            extraEnvironment << u"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/velacast-no-such-bus"_s;
        }
        QTemporaryDir root;
        auto program = startProgram(*lan, root, 1, extraEnvironment);
        // The probe checks browsing again every 200 ms.
        auto probe = startDeviceProbe(*lan, root, 2, {u"--health-ms"_s, u"200"_s}, extraEnvironment);
        QVERIFY(probe);

        // Even without Avahi the program must still reach standby and serve the hub, which curl
        // checks next.
        const auto standby = waitForStandby(*program, 15000);
        QVERIFY2(standby, program->output().constData());
        QVERIFY(probe->waitForJson([](const Json &j) { return isEvent(j, "standby"); }, 15000));
        QByteArray answer;
        QCOMPARE(lan->run(3, {u"curl"_s, u"-s"_s, u"--max-time"_s, u"3"_s, u"http://%1:49494/"_s.arg(TestLan::address(1))},
                          &answer),
                 0);
        QCOMPARE(answer, QByteArray("VelaCast transport alive"));

        // With 200 ms health checks, 2.5 s gives the probe about a dozen retries; the reason must
        // still be printed only once.
        QTest::qWait(2500);
        // Asks for any line with timeout 0, which confirms the program's output can still be read.
        QVERIFY(program->waitForLine([](const QByteArray &) { return true; }, 0)); // still there to read
        QCOMPARE(countLines(*program, reason), 1);
        QCOMPARE(countLines(*program, "[DNS-SD]"), 1);
        QCOMPARE(countLines(*probe, "[DNS-SD]"), 1);
        QCOMPARE(countLines(*probe, reason), 1);
        // A timeout of 0 returns at once; both must still be running after losing discovery.
        QVERIFY(!program->waitForFinished(0));
        QVERIFY(!probe->waitForFinished(0));
    }
};

// QTEST_GUILESS_MAIN runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestDevicePresence)
#include "tst_devicepresence.moc"
