/*
 * Tests the DNS-SD presence layer in three tiers. First come pure functions: DnsSdAdvertisement
 * builds the service name, port and TXT entries from a session, and
 * AvahiDiscoveryService::sessionFromService turns a resolved service back into a session. Next,
 * the presence probe, a separate program driven by JSON command lines and answering with JSON
 * event lines, runs with a system bus address that leads nowhere. The remaining tests run probes,
 * browsers and publishers on the numbered hosts of the test LAN, where the Avahi daemon can be
 * stopped and started.
 */
#include "model/participant.h"
#include "model/session.h"
#include "presence/avahidiscoveryservice.h"
#include "presence/dnssdadvertisement.h"
#include "support/browsedservice.h"
#include "support/dnssdpeers.h"
#include "support/lineprocess.h"
#include "support/testlan.h"

#include <QTest>

using namespace velacast;
using namespace velacast::test;
using namespace Qt::StringLiterals;

namespace {

using TxtMap = QHash<QString, QString>;

QString probePath()
{
    // The probe binary's path is fixed when the build is configured.
    return QStringLiteral(VELACAST_BINARY_DIR "/tests/velacast-presence-probe");
}

// A guest is always present. A host participant is added only when deviceName is given, so rows
// can build a session with no local device name.
Session standbySession(const QString &id, const QString &code, const std::optional<QString> &name,
                       const std::optional<QString> &deviceName)
{
    QList<Participant> participants;
    participants.append(Participant(u"guest-1"_s, u"Guest"_s, ParticipantRole::guest, ParticipantStatus::connected,
                                    false));
    if (deviceName)
        participants.append(Participant(u"device-1"_s, *deviceName, ParticipantRole::host,
                                        ParticipantStatus::connected, true));
    return Session(id, code, name, true, false, participants, {}, DateTime::now());
}

// Each entry is split at its first '=', so a value may itself contain '='.
TxtMap txtOf(const DnsSdAdvertisement &advertisement)
{
    TxtMap txt;
    for (const QByteArray &entry : advertisement.txt) {
        const qsizetype equals = entry.indexOf('=');
        txt.insert(QString::fromUtf8(entry.left(equals)), QString::fromUtf8(entry.mid(equals + 1)));
    }
    return txt;
}

// A missing event key reads as an empty string, which never matches an event name.
bool isEvent(const Json &json, const char *event)
{
    return json.value("event", std::string()) == event;
}

// A missing or non-string key gives a null QString, so the comparisons below treat it as no value.
QString str(const Json &json, const char *key)
{
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The presence probe running in one host of the LAN, ready for commands.
std::unique_ptr<LineProcess> startProbe(const TestLan &lan, int host)
{
    // commandIn runs the probe inside the given LAN host.
    auto probe = std::make_unique<LineProcess>(lan.commandIn(host, {probePath()}));
    // Returns nullptr if the probe did not start or sent no "ready" within five seconds; callers
    // check this with QVERIFY.
    if (!probe->started() || !probe->waitForJson([](const Json &j) { return isEvent(j, "ready"); }, 5000))
        return nullptr;
    return probe;
}

// Optional fields that are not given are left out of the command instead of being sent as null.
Json advertiseCommand(const QString &id, const QString &code, const std::optional<QString> &deviceName = {},
                      const std::optional<QString> &name = {})
{
    Json command{{"cmd", "advertise"}, {"id", id.toStdString()}, {"code", code.toStdString()}};
    if (deviceName)
        command["deviceName"] = deviceName->toStdString();
    if (name)
        command["name"] = name->toStdString();
    return command;
}

// from is the line index where the search starts, so events already seen before it are not matched
// again.
std::optional<Json> waitForDiscovered(LineProcess &probe, const QString &id, int timeoutMs, qsizetype from = 0)
{
    return probe.waitForJson([&](const Json &j) { return isEvent(j, "discovered") && str(j, "id") == id; },
                             timeoutMs, from);
}

} // namespace

class TestAvahiDiscoveryService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // ---- What is published, and how a found service becomes a session (no daemon needed) ----

    void txtEntryKeepsTheRules_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("plain") << u"code"_s << u"482-QWE"_s << QByteArray("code=482-QWE");
        QTest::newRow("empty value") << u"code"_s << QString() << QByteArray("code=");
        QTest::newRow("utf-8 value kept") << u"name"_s << u"Chloé's Mac"_s << u"name=Chloé's Mac"_s.toUtf8();
        // The '=', the é and the newline are removed from the key, leaving "nam". The value keeps
        // its own '=', because only the first one separates key from value.
        QTest::newRow("equals and non-ASCII dropped from the key")
            << u"na=mé\n"_s << u"x=y"_s << QByteArray("nam=x=y");
        // When nothing printable is left of the key, there is no entry at all.
        QTest::newRow("key of nothing printable") << u"é\t"_s << u"x"_s << QByteArray();
        // "id=" is 3 bytes and the value 252 more, exactly the 255-byte limit.
        QTest::newRow("fits exactly") << u"id"_s << QString(252, u'a') << QByteArray("id=") + QByteArray(252, 'a');
        // 300 characters are cut to 252, so the entry again ends at exactly 255 bytes.
        QTest::newRow("cut to 255 bytes")
            << u"id"_s << QString(300, u'a') << QByteArray("id=") + QByteArray(252, 'a');
        // 3 + 2 * 126 = 255 bytes; one more two-byte character does not fit and must not be split.
        QTest::newRow("cut between characters")
            << u"id"_s << QString(127, u'é') << u"id="_s.toUtf8() + QString(126, u'é').toUtf8();
        // "name=" uses 5 of the 255 bytes, leaving 250. 62 four-byte characters take 248, and a
        // 63rd would need 252.
        QTest::newRow("four-byte characters")
            << u"name"_s << QString::fromUcs4(std::u32string(70, U'😀').c_str(), 70)
            << QByteArray("name=") + QString::fromUcs4(std::u32string(62, U'😀').c_str(), 62).toUtf8();
    }

    void txtEntryKeepsTheRules()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, expected);
        const QByteArray entry = DnsSdAdvertisement::txtEntry(key, value);
        QCOMPARE(entry, expected);
        QVERIFY(entry.size() <= 255);
        // Decoding and re-encoding must give the same bytes, which proves no character was cut in
        // half.
        QCOMPARE(QString::fromUtf8(entry).toUtf8(), entry); // valid UTF-8
    }

    void advertisementOfASession_data()
    {
        QTest::addColumn<std::optional<QString>>("sessionName");
        QTest::addColumn<std::optional<QString>>("deviceName");
        QTest::addColumn<std::optional<QString>>("localIp");
        QTest::addColumn<QString>("serviceName");
        QTest::addColumn<QStringList>("keys");

        // host appears only when a local address is known, and name only with a non-empty device
        // name.
        QTest::newRow("standby session")
            << std::optional<QString>() << std::optional<QString>(u"Alice PC"_s)
            << std::optional<QString>(u"192.168.1.5"_s) << u"VelaCast 482-QWE"_s
            << QStringList{u"id"_s, u"code"_s, u"host"_s, u"name"_s};
        QTest::newRow("no local address") << std::optional<QString>() << std::optional<QString>(u"Alice PC"_s)
                                          << std::optional<QString>() << u"VelaCast 482-QWE"_s
                                          << QStringList{u"id"_s, u"code"_s, u"name"_s};
        QTest::newRow("no local participant")
            << std::optional<QString>() << std::optional<QString>() << std::optional<QString>(u"10.0.0.7"_s)
            << u"VelaCast 482-QWE"_s << QStringList{u"id"_s, u"code"_s, u"host"_s};
        QTest::newRow("empty device name") << std::optional<QString>() << std::optional<QString>(QString())
                                           << std::optional<QString>() << u"VelaCast 482-QWE"_s
                                           << QStringList{u"id"_s, u"code"_s};
        // The session's name becomes the service name, while the TXT name is still the device's
        // name.
        QTest::newRow("named session") << std::optional<QString>(u"Team room"_s)
                                       << std::optional<QString>(u"Alice PC"_s) << std::optional<QString>()
                                       << u"Team room"_s << QStringList{u"id"_s, u"code"_s, u"name"_s};
        // An empty session name falls back to "VelaCast" plus the code, just like a missing name.
        QTest::newRow("empty session name") << std::optional<QString>(QString()) << std::optional<QString>()
                                            << std::optional<QString>() << u"VelaCast 482-QWE"_s
                                            << QStringList{u"id"_s, u"code"_s};
        // A DNS label holds 63 bytes; Avahi refuses longer names, which would leave the session unannounced.
        QTest::newRow("long name cut to a label")
            << std::optional<QString>(QString(40, u'é')) << std::optional<QString>() << std::optional<QString>()
            << QString(31, u'é') << QStringList{u"id"_s, u"code"_s};
    }

    void advertisementOfASession()
    {
        QFETCH(std::optional<QString>, sessionName);
        QFETCH(std::optional<QString>, deviceName);
        QFETCH(std::optional<QString>, localIp);
        QFETCH(QString, serviceName);
        QFETCH(QStringList, keys);

        const auto advertisement = DnsSdAdvertisement::forSession(
            standbySession(u"1700000000000"_s, u"482-QWE"_s, sessionName, deviceName), localIp);
        // In the long-name row, 40 é are 80 bytes; 31 fit into 62 bytes of the 63-byte label, and
        // a 32nd would make 64.
        QCOMPARE(advertisement.serviceName, serviceName);
        // The port is 49494 in every row.
        QCOMPARE(advertisement.port, 49494);
        const auto txt = txtOf(advertisement);
        QStringList actualKeys = txt.keys();
        actualKeys.sort();
        // QHash keys come in no set order, so both lists are sorted before comparing.
        keys.sort();
        QCOMPARE(actualKeys, keys);
        QCOMPARE(txt.value(u"id"_s), u"1700000000000"_s);
        QCOMPARE(txt.value(u"code"_s), u"482-QWE"_s);
        if (localIp)
            QCOMPARE(txt.value(u"host"_s), *localIp);
        if (deviceName && !deviceName->isEmpty())
            QCOMPARE(txt.value(u"name"_s), *deviceName);
    }

    void sessionFromAResolvedService_data()
    {
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<QString>("address");
        QTest::addColumn<TxtMap>("txt");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("code");
        QTest::addColumn<std::optional<QString>>("name");

        const TxtMap full{{u"id"_s, u"s1"_s},
                                           {u"code"_s, u"482-QWE"_s},
                                           {u"host"_s, u"192.168.1.30"_s},
                                           {u"name"_s, u"Alice"_s}};
        // With no resolved address, the TXT host wins over the mDNS host name.
        QTest::newRow("TXT host over a host name")
            << u"machine.local"_s << QString() << full << u"192.168.1.30"_s << u"s1"_s << u"482-QWE"_s
            << std::optional<QString>(u"Alice"_s);
        QTest::newRow("better resolved address")
            << u"machine.local"_s << u"192.168.1.31"_s
            << TxtMap{{u"id"_s, u"s1"_s}, {u"host"_s, u"100.72.1.5"_s}} << u"192.168.1.31"_s
            << u"s1"_s << u"Svc"_s << std::optional<QString>();
        // When the resolved address is no better than the TXT host, the TXT host is kept.
        QTest::newRow("equal scores: TXT host first")
            << u"machine.local"_s << u"192.168.1.31"_s << full << u"192.168.1.30"_s << u"s1"_s << u"482-QWE"_s
            << std::optional<QString>(u"Alice"_s);
        // With no TXT at all, the service name supplies both id and code, and the unresolved host
        // name becomes the host.
        QTest::newRow("no TXT, unresolvable host name") << u"machine.local"_s << QString()
                                                        << TxtMap() << u"machine.local"_s
                                                        << u"Svc"_s << u"Svc"_s << std::optional<QString>();
        // With neither a host name nor an address, the host is the literal "unknown".
        QTest::newRow("nothing at all") << QString() << QString() << TxtMap() << u"unknown"_s
                                        << u"Svc"_s << u"Svc"_s << std::optional<QString>();
        // A TXT host that is not an address is still used, ahead of the host name.
        QTest::newRow("unparsable TXT host kept")
            << u"machine.local"_s << QString() << TxtMap{{u"host"_s, u"nas.lan"_s}}
            << u"nas.lan"_s << u"Svc"_s << u"Svc"_s << std::optional<QString>();
    }

    void sessionFromAResolvedService()
    {
        QFETCH(QString, hostName);
        QFETCH(QString, address);
        QFETCH(TxtMap, txt);
        QFETCH(QString, host);
        QFETCH(QString, id);
        QFETCH(QString, code);
        QFETCH(std::optional<QString>, name);

        // The port is passed through unchanged.
        const auto session = AvahiDiscoveryService::sessionFromService(u"Svc"_s, hostName, address, 40000, txt);
        QCOMPARE(session.host, host);
        QCOMPARE(session.id, id);
        QCOMPARE(session.code, code);
        QCOMPARE(session.name, name);
        QCOMPARE(session.port, 40000);
    }

    // ---- Without Avahi ----

    void withoutASystemBusNothingFails()
    {
        // env hands the probe a system bus socket that does not exist, so every Avahi call has
        // nothing to reach.
        LineProcess probe({u"env"_s, u"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/velacast-test/bus"_s,
                           probePath()});
        QVERIFY2(probe.started(), qPrintable(probe.errorString()));
        QVERIFY(probe.waitForJson([](const Json &j) { return isEvent(j, "ready"); }, 5000));
        // Advertising still reports "advertised" without a bus.
        probe.send(advertiseCommand(u"s1"_s, u"482-QWE"_s, u"Alice"_s));
        QVERIFY(probe.waitForJson([](const Json &j) { return isEvent(j, "advertised"); }, 5000));
        // Two discovers are sent; the probe numbers its listeners from 1, so subscription 2 is the
        // second.
        probe.send({{"cmd", "discover"}});
        probe.send(advertiseCommand(u"s2"_s, u"111-AAA"_s));
        probe.send({{"cmd", "discover"}});
        // Each listener learns that browsing is not running, so that its owner can try again later.
        QVERIFY(probe.waitForJson(
            [](const Json &j) { return isEvent(j, "failed") && j.value("subscription", 0) == 2; }, 5000));
        probe.send({{"cmd", "stopAdvertise"}});
        QVERIFY(probe.waitForJson([](const Json &j) { return isEvent(j, "stopped"); }, 5000));
        probe.send({{"cmd", "quit"}});
        QVERIFY(probe.waitForFinished(5000));

        // Every call meets the missing bus, yet the reason must be logged exactly once.
        const auto reasons = probe.output().count("[DNS-SD] Avahi is not available");
        QVERIFY2(reasons == 1, probe.output().constData());
    }

    // ---- In the test LAN ----

    void advertisementSeenByAnotherHost()
    {
        VELACAST_REQUIRE_TEST_LAN(lan, 2);
        // The browser on host 2 is started before the advertisement, so it sees it arrive.
        auto browser = startBrowser(*lan, 2);
        auto probe = startProbe(*lan, 1);
        QVERIFY(probe);
        probe->send(advertiseCommand(u"1700000000001"_s, u"482-QWE"_s, u"Alice PC"_s));
        QVERIFY(probe->waitForJson([](const Json &j) { return isEvent(j, "advertised"); }, 12000));
        // "advertised" must be the latest event, with nothing reported after it.
        QCOMPARE(probe->jsonLines().constLast().value("event", std::string()), "advertised");

        const auto seen = waitForBrowsed(*browser, u"1700000000001"_s, 5000);
        QVERIFY2(seen, browser->output().constData());
        QCOMPARE(seen->name, u"VelaCast 482-QWE"_s);
        QCOMPARE(seen->type, u"_velacast._tcp"_s);
        QCOMPARE(seen->port, 49494);
        // The resolved address and the TXT host both name host 1.
        QCOMPARE(seen->address, TestLan::address(1));
        const TxtMap expected{{u"id"_s, u"1700000000001"_s},
                                               {u"code"_s, u"482-QWE"_s},
                                               {u"host"_s, TestLan::address(1)},
                                               {u"name"_s, u"Alice PC"_s}};
        QCOMPARE(seen->txt, expected);

        // Withdrawn: the other host hears of its removal.
        const qsizetype mark = browser->lines().size();
        // Only browser lines after the mark count, so the earlier sighting cannot pass for the
        // removal.
        probe->send({{"cmd", "stopAdvertise"}});
        QVERIFY(probe->waitForJson([](const Json &j) { return isEvent(j, "stopped") && j.value("ok", false); },
                                   5000));
        QVERIFY(browser->waitForLine(
            [](const QByteArray &line) { return BrowsedService::parseRemoved(line) == u"VelaCast 482-QWE"_s; },
            5000, mark));
    }

    // Avahi refuses a TXT string over 255 bytes and a service name over 63 bytes ("Invalid record"): long names
    // are cut so that the session is still announced.
    void longNamesAreCutNotRefused()
    {
        VELACAST_REQUIRE_TEST_LAN(lan, 2);
        auto browser = startBrowser(*lan, 2);
        auto probe = startProbe(*lan, 1);
        QVERIFY(probe);
        // A 300-character device name becomes a TXT name of 250 characters ("name=" plus 250 is
        // 255 bytes), and the 40 é of the session name become 31.
        probe->send(advertiseCommand(u"long"_s, u"482-QWE"_s, QString(300, u'd'), QString(40, u'é')));
        QVERIFY(probe->waitForJson([](const Json &j) { return isEvent(j, "advertised"); }, 12000));
        const auto seen = waitForBrowsed(*browser, u"long"_s, 5000);
        QVERIFY2(seen, browser->output().constData());
        QCOMPARE(seen->name, QString(31, u'é'));
        QCOMPARE(seen->txt.value(u"name"_s), QString(250, u'd'));
    }

    void overlappingAdvertiseIsDropped()
    {
        VELACAST_REQUIRE_TEST_LAN(lan, 2);
        auto browser = startBrowser(*lan, 2);
        auto probe = startProbe(*lan, 1);
        QVERIFY(probe);
        // Both commands arrive in one read: the second call finds the first under way.
        probe->write(QByteArray::fromStdString(advertiseCommand(u"first"_s, u"100-AAA"_s).dump() + "\n"
                                               + advertiseCommand(u"second"_s, u"200-BBB"_s).dump() + "\n"));
        const auto advertisedCount = [&probe] {
            const auto lines = probe->jsonLines();
            return std::count_if(lines.cbegin(), lines.cend(), [](const Json &j) { return isEvent(j, "advertised"); });
        };
        // Both requests still answer "advertised"; the dropped one is told apart only by never
        // showing up on the network.
        QTRY_COMPARE_WITH_TIMEOUT(advertisedCount(), 2, 12000);
        QVERIFY(waitForBrowsed(*browser, u"first"_s, 5000));
        // The second request was dropped, not queued: nothing of it ever appears.
        QTest::qWait(1500);
        // After the 1.5-second wait, a timeout of 0 checks only what the browser has already
        // printed.
        QVERIFY2(!waitForBrowsed(*browser, u"second"_s, 0), browser->output().constData());
    }

    // A withdrawal gives up the advertisement under way: the request after it is carried out, not dropped as an
    // overlap, and nothing of the withdrawn one appears.
    void advertiseAfterAWithdrawalWins()
    {
        VELACAST_REQUIRE_TEST_LAN(lan, 2);
        auto browser = startBrowser(*lan, 2);
        auto probe = startProbe(*lan, 1);
        QVERIFY(probe);
        // The first waits for the daemon (probing its name takes the best part of a second) when the other two
        // arrive, both in one read.
        probe->send(advertiseCommand(u"first"_s, u"100-AAA"_s));
        // The 200 ms wait leaves the first advertisement under way when the withdrawal arrives.
        QTest::qWait(200);
        probe->write(QByteArray::fromStdString(Json{{"cmd", "stopAdvertise"}}.dump() + "\n"
                                               + advertiseCommand(u"second"_s, u"200-BBB"_s).dump() + "\n"));
        const auto seen = waitForBrowsed(*browser, u"second"_s, 12000);
        QVERIFY2(seen, QByteArray(browser->output()).append("\n--- probe:\n").append(probe->output()).constData());
        QCOMPARE(seen->name, u"VelaCast 200-BBB"_s);
        // Nothing of the withdrawn first advertisement may show up.
        QVERIFY2(!waitForBrowsed(*browser, u"first"_s, 0), browser->output().constData());
        // The probe's "advertisement" event names the service it actually published.
        QVERIFY(probe->waitForJson(
            [](const Json &j) { return isEvent(j, "advertisement") && str(j, "published") == u"VelaCast 200-BBB"_s; },
            5000));
    }

    void servicesOfAnotherHostAreDiscovered_data()
    {
        QTest::addColumn<QStringList>("txt");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("host");
        QTest::addColumn<std::optional<QString>>("name");

        QTest::newRow("full TXT") << QStringList{u"id=abc"_s, u"code=111-AAA"_s, u"host=192.168.77.12"_s,
                                                 u"name=Bob"_s}
                                  << u"abc"_s << u"111-AAA"_s << TestLan::address(2)
                                  << std::optional<QString>(u"Bob"_s);
        QTest::newRow("no name, no host") << QStringList{u"id=abc"_s, u"code=111-AAA"_s} << u"abc"_s
                                          << u"111-AAA"_s << TestLan::address(2) << std::optional<QString>();
        QTest::newRow("TXT host of another network")
            << QStringList{u"id=abc"_s, u"code=111-AAA"_s, u"host=100.72.1.5"_s} << u"abc"_s << u"111-AAA"_s
            << TestLan::address(2) << std::optional<QString>();
        // With no TXT, both id and code come from the service name.
        QTest::newRow("no TXT: the service name")
            << QStringList() << u"Bob service"_s << u"Bob service"_s << TestLan::address(2)
            << std::optional<QString>();
    }

    void servicesOfAnotherHostAreDiscovered()
    {
        QFETCH(QStringList, txt);
        QFETCH(QString, id);
        QFETCH(QString, code);
        QFETCH(QString, host);
        QFETCH(std::optional<QString>, name);

        VELACAST_REQUIRE_TEST_LAN(lan, 2);
        auto probe = startProbe(*lan, 1);
        QVERIFY(probe);
        // Discovery starts before the service is published, so the session arrives as a fresh
        // event.
        probe->send({{"cmd", "discover"}});
        // Port 40123 differs from the default 49494, so the check below proves the resolved port
        // is used.
        auto publisher = publish(*lan, 2, u"Bob service"_s, 40123, txt);
        QVERIFY(publisher);

        const auto found = waitForDiscovered(*probe, id, 5000);
        QVERIFY2(found, probe->output().constData());
        QCOMPARE(str(*found, "code"), code);
        QCOMPARE(str(*found, "host"), host);
        QCOMPARE(found->value("port", 0), 40123);
        // name is JSON null exactly when the TXT has no name.
        QCOMPARE((*found)["name"].is_null(), !name.has_value());
        if (name)
            QCOMPARE(str(*found, "name"), *name);

        // A listener that comes later gets the known sessions at once.
        const qsizetype mark = probe->lines().size();
        probe->send({{"cmd", "discover"}});
        const auto replayed = probe->waitForJson(
            [&](const Json &j) { return isEvent(j, "discovered") && j.value("subscription", 0) == 2; }, 1000, mark);
        QVERIFY(replayed);
        QCOMPARE(str(*replayed, "id"), id);
    }

    void oneSessionPerHostAndPerId()
    {
        VELACAST_REQUIRE_TEST_LAN(lan, 3);
        auto probe = startProbe(*lan, 1);
        QVERIFY(probe);
        probe->send({{"cmd", "discover"}});
        // This publisher stays alive for the whole test.
        auto first = publish(*lan, 2, u"Old"_s, 49494, {u"id=old"_s, u"code=100-AAA"_s});
        QVERIFY(first);
        QVERIFY(waitForDiscovered(*probe, u"old"_s, 5000));
        auto third = publish(*lan, 3, u"Other"_s, 49494, {u"id=other"_s, u"code=300-CCC"_s});
        QVERIFY(third);
        QVERIFY(waitForDiscovered(*probe, u"other"_s, 5000));

        // The same address with another id replaces the old session.
        auto second = publish(*lan, 2, u"New"_s, 49494, {u"id=new"_s, u"code=200-BBB"_s});
        // host 2 now publishes a second service with a new id. It replaces the old session even
        // though "Old" is still published.
        QVERIFY(second);
        QVERIFY(waitForDiscovered(*probe, u"new"_s, 5000));

        const qsizetype mark = probe->lines().size();
        probe->send({{"cmd", "known"}});
        const auto known = probe->waitForJson([](const Json &j) { return isEvent(j, "known"); }, 2000, mark);
        QVERIFY(known);
        QStringList ids;
        for (const Json &session : (*known)["sessions"])
            ids.append(str(session, "id"));
        // The order is checked too: "other" and then "new".
        QCOMPARE(ids, (QStringList{u"other"_s, u"new"_s}));
    }

    // A device that opens a new session keeps its service name: only the TXT record changes, and a browser that
    // knew the old session must learn the new one, or guests would knock on a session that is gone.
    void aNewSessionUnderTheSameNameIsSeen()
    {
        VELACAST_REQUIRE_TEST_LAN(lan, 2);
        auto advertiser = startProbe(*lan, 1);
        auto browser = startProbe(*lan, 2);
        QVERIFY(advertiser && browser);
        browser->send({{"cmd", "discover"}});
        // The fourth argument is the session name, so "Alice PC" is the service name and stays the
        // same in every round.
        advertiser->send(advertiseCommand(u"first"_s, u"100-AAA"_s, {}, u"Alice PC"_s));
        QVERIFY2(waitForDiscovered(*browser, u"first"_s, 12000), browser->output().constData());

        for (const auto &[id, code] : {std::pair{u"second"_s, u"200-BBB"_s}, std::pair{u"third"_s, u"300-CCC"_s}}) {
            const qsizetype mark = advertiser->lines().size();
            // Withdrawal and new advertisement go in one write, so the probe reads them together.
            advertiser->write(QByteArray::fromStdString(Json{{"cmd", "stopAdvertise"}}.dump() + "\n"
                                                        + advertiseCommand(id, code, {}, u"Alice PC"_s).dump()
                                                        + "\n"));
            // Republishing must come back under the same name, "Alice PC", with no suffix.
            QVERIFY(advertiser->waitForJson(
                [](const Json &j) { return isEvent(j, "advertisement") && str(j, "published") == u"Alice PC"_s; },
                12000, mark));
            const auto found = waitForDiscovered(*browser, id, 12000);
            QVERIFY2(found, QByteArray(browser->output()).append("\n--- advertiser:\n")
                                .append(advertiser->output()).constData());
            QCOMPARE(str(*found, "code"), code);
        }
        // The host's address stands for its latest session only.
        const qsizetype mark = browser->lines().size();
        browser->send({{"cmd", "known"}});
        const auto known = browser->waitForJson([](const Json &j) { return isEvent(j, "known"); }, 2000, mark);
        QVERIFY(known);
        // Only the latest session of host 1 may remain.
        QCOMPARE((*known)["sessions"].size(), size_t(1));
        QCOMPARE(str((*known)["sessions"][0], "id"), u"third"_s);
    }

    void nameTakenByAnotherService_data()
    {
        QTest::addColumn<int>("publisherHost");
        QTest::newRow("another host") << 2;
        // Host 1 is also where the probe runs, so the name clash comes from the probe's own
        // machine.
        QTest::newRow("same host") << 1;
    }

    void nameTakenByAnotherService()
    {
        QFETCH(int, publisherHost);
        VELACAST_REQUIRE_TEST_LAN(lan, 2);
        // The other service takes the exact name our session would publish.
        auto other = publish(*lan, publisherHost, u"VelaCast 482-QWE"_s, 49494, {u"id=theirs"_s});
        QVERIFY(other);
        auto browser = startBrowser(*lan, 2);
        auto probe = startProbe(*lan, 1);
        QVERIFY(probe);
        probe->send(advertiseCommand(u"ours"_s, u"482-QWE"_s, u"Alice"_s));
        QVERIFY(probe->waitForJson([](const Json &j) { return isEvent(j, "advertised"); }, 12000));

        const auto ours = waitForBrowsed(*browser, u"ours"_s, 8000);
        QVERIFY2(ours, browser->output().constData());
        // Avahi's alternative name adds " #2", and the TXT still carries our code.
        QCOMPARE(ours->name, u"VelaCast 482-QWE #2"_s);
        QCOMPARE(ours->txt.value(u"code"_s), u"482-QWE"_s);
        const auto theirs = waitForBrowsed(*browser, u"theirs"_s, 2000);
        QVERIFY(theirs);
        QCOMPARE(theirs->name, u"VelaCast 482-QWE"_s);
        // The probe's event reports the renamed service, not the name it asked for.
        QVERIFY(probe->waitForJson(
            [](const Json &j) { return isEvent(j, "advertisement") && str(j, "published") == u"VelaCast 482-QWE #2"; },
            1000));
    }

    void survivesTheDaemon()
    {
        VELACAST_REQUIRE_TEST_LAN(lan, 2);
        QString error;
        // Not running at first: the probe waits for the daemon, then publishes and browses.
        QVERIFY2(lan->script({u"avahi-stop"_s, u"1"_s}, &error), qPrintable(error));
        // The probe starts while host 1's daemon is stopped.
        auto probe = startProbe(*lan, 1);
        QVERIFY(probe);
        probe->send(advertiseCommand(u"ours"_s, u"482-QWE"_s, u"Alice"_s));
        probe->send({{"cmd", "discover"}});
        // "advertised" is reported before any daemon exists.
        QVERIFY(probe->waitForJson([](const Json &j) { return isEvent(j, "advertised"); }, 5000));
        QVERIFY(probe->waitForLine(
            [](const QByteArray &line) { return line.startsWith("[DNS-SD] The Avahi daemon is not running"); },
            1000));
        // The browser on host 2 is already listening when host 1's daemon comes back.
        auto browser = startBrowser(*lan, 2);
        QVERIFY2(lan->script({u"avahi-start"_s, u"1"_s}, &error), qPrintable(error));
        QVERIFY2(waitForBrowsed(*browser, u"ours"_s, 8000), browser->output().constData());
        auto before = publish(*lan, 2, u"Before"_s, 49494, {u"id=before"_s});
        QVERIFY(before);
        QVERIFY(waitForDiscovered(*probe, u"before"_s, 5000));

        // Restarted: the advertisement comes back and browsing goes on, with no new subscription.
        QVERIFY2(lan->script({u"avahi-stop"_s, u"1"_s}, &error), qPrintable(error));
        before.reset();
        QVERIFY(probe->waitForLine([](const QByteArray &line) { return line.contains("Lost the Avahi daemon"); },
                                   5000));
        // Only a sighting after this mark counts, so the earlier one cannot satisfy the wait.
        const qsizetype browserMark = browser->lines().size();
        QVERIFY2(lan->script({u"avahi-start"_s, u"1"_s}, &error), qPrintable(error));
        QVERIFY2(waitForBrowsed(*browser, u"ours"_s, 8000, browserMark), browser->output().constData());
        auto after = publish(*lan, 2, u"After"_s, 49494, {u"id=after"_s});
        QVERIFY(after);
        QVERIFY(waitForDiscovered(*probe, u"after"_s, 5000));
        const auto lines = probe->jsonLines();
        // At no point may a "failed" event appear: browsing recovered without any listener being
        // told to subscribe again.
        QVERIFY(std::none_of(lines.cbegin(), lines.cend(), [](const Json &j) { return isEvent(j, "failed"); }));
    }

    void browseRestartsOnlyWhenOld()
    {
        VELACAST_REQUIRE_TEST_LAN(lan, 2);
        // The service is published before the probe starts, so the first browse finds it.
        auto publisher = publish(*lan, 2, u"Bob"_s, 49494, {u"id=bob"_s});
        QVERIFY(publisher);
        auto probe = startProbe(*lan, 1);
        QVERIFY(probe);
        probe->send({{"cmd", "discover"}});
        QVERIFY(waitForDiscovered(*probe, u"bob"_s, 5000));
        // The first browse may still report the service again while the daemon settles (seen on a loaded machine):
        // only what comes after the quiet spell counts.
        const auto firstListener = [](const Json &j) {
            // Only events for the first listener matter in this test.
            return isEvent(j, "discovered") && j.value("subscription", 0) == 1;
        };
        // The loop drains repeated reports until 1.5 seconds pass with none.
        while (probe->waitForJson(firstListener, 1500, probe->lines().size())) {
        }

        // 5 s later the running browse is kept: nothing is reported again to the first listener.
        qsizetype mark = probe->lines().size();
        // advanceClock moves the probe's clock forward without waiting. After 5 seconds, the
        // running browse is kept.
        probe->send({{"cmd", "advanceClock"}, {"ms", 5000}});
        probe->send({{"cmd", "discover"}});
        QVERIFY(!probe->waitForJson(firstListener, 1500, mark));

        // More than 10 s after it started, a new browse finds the service again.
        mark = probe->lines().size();
        // 5 plus 6 is 11 seconds, past the 10 at which the browse counts as old.
        probe->send({{"cmd", "advanceClock"}, {"ms", 6000}});
        probe->send({{"cmd", "discover"}});
        // The restarted browse reports bob again to the first listener.
        QVERIFY(probe->waitForJson(firstListener, 3000, mark));
    }
};

QTEST_GUILESS_MAIN(TestAvahiDiscoveryService)
#include "tst_avahidiscoveryservice.moc"
