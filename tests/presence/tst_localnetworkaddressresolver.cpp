/*
 * Checks the local IPv4 resolver's static helpers against tables of inputs and expected results:
 * parsing and normalising address text, scoring one candidate, picking the best of a list, sorting
 * a list by preference, and choosing a local address from a NetworkInfo. Each data function fills
 * a QTest table, and its matching test function fetches every row and compares. FixedNetworkInfo
 * replaces the platform, so the preferredLocal and diagnostics rows set the Wi-Fi answer and the
 * interface list exactly. The last two tests run the Linux implementation itself, one on the
 * host's real interfaces and one on a fake sysfs tree in a temporary directory.
 */
#include "platform/linuxnetworkinfo.h"
#include "presence/localnetworkaddressresolver.h"
#include "presence/networkdiagnostics.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTest>

// Registers the list type with the meta-type system so QTest::addColumn and QFETCH can carry rows
// of interface addresses.
Q_DECLARE_METATYPE(QList<velacast::platform::InterfaceAddress>)

using namespace Qt::StringLiterals;

namespace velacast {

namespace {

// Network facts chosen by the test.
class FixedNetworkInfo final : public platform::NetworkInfo
{
public:
    // The overrides below return both values unchanged on every call, so results never depend on
    // the host running the test.
    FixedNetworkInfo(std::optional<QString> wifi, QList<platform::InterfaceAddress> addresses)
        : m_wifi(std::move(wifi))
        , m_addresses(std::move(addresses))
    {
    }
    std::optional<QString> wifiIpv4() const override { return m_wifi; }
    QList<platform::InterfaceAddress> interfaceAddresses() const override { return m_addresses; }

private:
    std::optional<QString> m_wifi;
    QList<platform::InterfaceAddress> m_addresses;
};

} // namespace

class TestLocalNetworkAddressResolver : public QObject
{
    Q_OBJECT
    using R = LocalNetworkAddressResolver;

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        // A null expected text means the input must be rejected. The rows pin down edges such as a
        // "/24" suffix being refused while a "host/" prefix is skipped, and the first four parts
        // of a five-part text being kept.
        QTest::addColumn<QString>("normal"); // empty: rejected

        QTest::newRow("plain") << u"192.168.1.20"_s << u"192.168.1.20"_s;
        QTest::newRow("spaces, leading zeros") << u" 010.000.000.001 "_s << u"10.0.0.1"_s;
        QTest::newRow("host/address") << u"host.local/172.20.0.4"_s << u"172.20.0.4"_s;
        QTest::newRow("address/prefix") << u"192.168.1.20/24"_s << QString();
        QTest::newRow("octet above 255") << u"256.1.1.1"_s << QString();
        QTest::newRow("three parts") << u"1.2.3"_s << QString();
        QTest::newRow("ipv6") << u"fe80::1"_s << QString();
        QTest::newRow("ipv4-mapped ipv6") << u"::ffff:192.168.5.6"_s << u"192.168.5.6"_s;
        QTest::newRow("embedded in text") << u"addr=10.1.2.3;"_s << u"10.1.2.3"_s;
        QTest::newRow("digit before") << u"1234.1.1.1"_s << QString();
        QTest::newRow("first four of five") << u"1.2.3.4.5"_s << u"1.2.3.4"_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("blank") << u"  \t"_s << QString();
        QTest::newRow("word") << u"abc"_s << QString();
        QTest::newRow("empty part") << u"1..2.3"_s << QString();
        QTest::newRow("signed part") << u"1.+2.3.4x"_s << QString();
        // Together with "digit before", this row shows that 1234.1.1.1 is refused while 0001.1.1.1
        // is accepted and loses its leading zeros.
        QTest::newRow("four-digit part, no pattern match") << u"0001.1.1.1"_s << u"1.1.1.1"_s;
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, normal);
        const auto octets = R::_parseIpv4(text);
        // A failed parse and a rejected row both end as a null QString, so one comparison covers
        // accepted and rejected inputs.
        QCOMPARE(octets ? R::_normalizeIpv4(*octets) : QString(), normal);
    }

    void score_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("interfaceName"); // null: no interface
        QTest::addColumn<bool>("isWifi");
        QTest::addColumn<int>("score");

        // The same address scores exactly 1000 more here than on en0 in the next row, and isWifi
        // is the only difference.
        QTest::newRow("wifi private") << u"192.168.1.20"_s << u"wifi"_s << true << 1710;
        QTest::newRow("en0 private") << u"192.168.1.20"_s << u"en0"_s << false << 710;
        QTest::newRow("utun3") << u"10.8.0.2"_s << u"utun3"_s << false << -390;
        QTest::newRow("docker0") << u"172.17.0.1"_s << u"docker0"_s << false << -380;
        QTest::newRow("en5 link-local") << u"169.254.3.4"_s << u"en5"_s << false << -120;
        QTest::newRow("tailscale0 shared space") << u"100.101.102.103"_s << u"tailscale0"_s << false << -1150;
        QTest::newRow("tap0 is both lan and tunnel") << u"10.0.0.1"_s << u"tap0"_s << false << 510 + 180 - 900;
        QTest::newRow("upper-case name") << u"10.0.0.1"_s << u"WLAN0"_s << false << 690;
        QTest::newRow("br- bridge") << u"172.18.0.1"_s << u"br-1a2b"_s << false << -380;
        QTest::newRow("empty name") << u"10.0.0.1"_s << u""_s << false << 510;
        QTest::newRow("no name, public") << u"8.8.8.8"_s << QString() << false << -50;
        // These rows probe both edges of the 172.16–172.31 and 100.64–100.127 blocks. Just inside
        // scores 520 or -250, and just outside falls back to the public score of -50.
        QTest::newRow("172.15 not private") << u"172.15.0.1"_s << QString() << false << -50;
        QTest::newRow("172.31 private") << u"172.31.255.255"_s << QString() << false << 520;
        QTest::newRow("172.32 not private") << u"172.32.0.1"_s << QString() << false << -50;
        QTest::newRow("100.63 not shared") << u"100.63.0.1"_s << QString() << false << -50;
        QTest::newRow("100.64 shared") << u"100.64.0.0"_s << QString() << false << -250;
        QTest::newRow("100.127 shared") << u"100.127.255.255"_s << QString() << false << -250;
        QTest::newRow("100.128 not shared") << u"100.128.0.1"_s << QString() << false << -50;
        QTest::newRow("223 last unicast") << u"223.255.255.255"_s << QString() << false << -50;
        QTest::newRow("multicast") << u"224.0.0.1"_s << QString() << false << -10000;
        QTest::newRow("wifi multicast") << u"239.1.1.1"_s << u"wifi"_s << true << -10000;
        QTest::newRow("zero") << u"0.0.0.0"_s << QString() << false << -10000;
        QTest::newRow("0.0.0.1 not zero") << u"0.0.0.1"_s << QString() << false << -50;
        QTest::newRow("loopback") << u"127.0.0.1"_s << u"lo"_s << false << -10000;
        QTest::newRow("unparseable") << u"nope"_s << u"eth0"_s << false << -10000;
    }
    void score()
    {
        QFETCH(QString, address);
        QFETCH(QString, interfaceName);
        QFETCH(bool, isWifi);
        QFETCH(int, score);
        // A null interfaceName becomes std::nullopt, while u""_s stays an empty name, so the
        // "empty name" row and the unnamed rows test different inputs.
        const std::optional<QString> name = interfaceName.isNull() ? std::nullopt : std::optional(interfaceName);
        QCOMPARE(R::_scoreCandidate({address, name, isWifi}), score);
    }

    void selectBest_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("best"); // null: nothing

        QTest::newRow("private beats shared space") << QStringList{u"100.72.1.5"_s, u"192.168.0.12"_s, u"10.1.2.3"_s}
                                                    << u"192.168.0.12"_s;
        QTest::newRow("normalised") << QStringList{u" 010.000.000.001 "_s} << u"10.0.0.1"_s;
        // A loopback address, which scores -10000, is still returned when it is the only valid
        // candidate. Only an empty or all-invalid list yields nothing.
        QTest::newRow("loopback alone still chosen") << QStringList{u"127.0.0.1"_s} << u"127.0.0.1"_s;
        QTest::newRow("nothing valid") << QStringList{u"fe80::1"_s, u""_s, u"abc"_s} << QString();
        QTest::newRow("empty list") << QStringList{} << QString();
        QTest::newRow("address with prefix") << QStringList{u"192.168.1.20/24"_s} << QString();
        QTest::newRow("host/address") << QStringList{u"host.local/172.20.0.4"_s} << u"172.20.0.4"_s;
        QTest::newRow("earliest of equals") << QStringList{u"10.0.0.9"_s, u"10.0.0.10"_s} << u"10.0.0.9"_s;
        QTest::newRow("invalid ones skipped") << QStringList{u"256.1.1.1"_s, u"1.2.3"_s, u"8.8.8.8"_s}
                                              << u"8.8.8.8"_s;
    }
    void selectBest()
    {
        QFETCH(QStringList, texts);
        QFETCH(QString, best);
        // value_or maps nullopt to a null QString so it matches a null expected value.
        QCOMPARE(R::selectBestIpv4(texts).value_or(QString()), best);
    }

    void sortByPreference_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("sorted");

        QTest::newRow("ties by text, duplicates once")
            << QStringList{u"10.0.0.9"_s, u"10.0.0.10"_s, u"10.0.0.9"_s} << QStringList{u"10.0.0.10"_s, u"10.0.0.9"_s};
        QTest::newRow("duplicate after normalising")
            << QStringList{u"010.0.0.1"_s, u"10.0.0.1"_s} << QStringList{u"10.0.0.1"_s};
        // The expected order puts private LAN addresses first, then public, shared space,
        // link-local and loopback last. Unparseable text such as "bogus" is dropped.
        QTest::newRow("by range")
            << QStringList{u"127.0.0.1"_s, u"8.8.8.8"_s, u"169.254.1.1"_s, u"100.72.1.5"_s, u"10.1.2.3"_s,
                           u"172.16.0.1"_s, u"192.168.1.20"_s, u"bogus"_s}
            << QStringList{u"192.168.1.20"_s, u"172.16.0.1"_s, u"10.1.2.3"_s, u"8.8.8.8"_s, u"100.72.1.5"_s,
                           u"169.254.1.1"_s, u"127.0.0.1"_s};
        QTest::newRow("nothing valid") << QStringList{u"fe80::1"_s} << QStringList{};
    }
    void sortByPreference()
    {
        QFETCH(QStringList, texts);
        QFETCH(QStringList, sorted);
        QCOMPARE(R::sortIpv4sByPreference(texts), sorted);
    }

    void preferredLocal_data()
    {
        QTest::addColumn<QString>("wifi"); // null: no Wi-Fi address
        QTest::addColumn<QList<platform::InterfaceAddress>>("listed");
        QTest::addColumn<QString>("best");

        // An Ethernet address on the same subnet still loses to the Wi-Fi answer.
        QTest::newRow("wifi beats ethernet on the same LAN")
            << u"192.168.1.20"_s << QList<platform::InterfaceAddress>{{u"en7"_s, u"192.168.1.21"_s}}
            << u"192.168.1.20"_s;
        QTest::newRow("wifi address normalised")
            << u" 192.168.001.020"_s << QList<platform::InterfaceAddress>{{u"wlan0"_s, u"192.168.1.20"_s}}
            << u"192.168.1.20"_s;
        // A Wi-Fi answer that does not parse is ignored, and the listed addresses decide.
        QTest::newRow("unreadable wifi answer ignored")
            << u"not an address"_s << QList<platform::InterfaceAddress>{{u"eth0"_s, u"10.0.0.2"_s}} << u"10.0.0.2"_s;
        // A tunnel address is still returned when nothing better is listed.
        QTest::newRow("only a tunnel")
            << QString() << QList<platform::InterfaceAddress>{{u"tailscale0"_s, u"100.101.102.103"_s}}
            << u"100.101.102.103"_s;
        // The IPv6 entry on enp3s0 is skipped rather than scored.
        QTest::newRow("lan beats vpn and docker")
            << QString()
            << QList<platform::InterfaceAddress>{{u"utun3"_s, u"10.8.0.2"_s},
                                                 {u"docker0"_s, u"172.17.0.1"_s},
                                                 {u"enp3s0"_s, u"192.168.0.40"_s},
                                                 {u"enp3s0"_s, u"2001:db8::40"_s}}
            << u"192.168.0.40"_s;
        QTest::newRow("earliest of equals")
            << QString()
            << QList<platform::InterfaceAddress>{{u"eth0"_s, u"10.0.0.5"_s}, {u"eth1"_s, u"10.0.0.4"_s}}
            << u"10.0.0.5"_s;
        QTest::newRow("ipv6 only") << QString()
                                   << QList<platform::InterfaceAddress>{{u"eth0"_s, u"2001:db8::1"_s}} << QString();
        QTest::newRow("nothing at all") << QString() << QList<platform::InterfaceAddress>{} << QString();
    }
    void preferredLocal()
    {
        QFETCH(QString, wifi);
        QFETCH(QList<platform::InterfaceAddress>, listed);
        QFETCH(QString, best);
        const FixedNetworkInfo info(wifi.isNull() ? std::nullopt : std::optional(wifi), listed);
        QCOMPARE(R::preferredLocalIpv4(info).value_or(QString()), best);
    }

    // The diagnostics of the home screen: the footer's best address and the sheet's list, each address once.
    void diagnostics_data()
    {
        QTest::addColumn<QString>("wifi"); // null: no Wi-Fi address
        QTest::addColumn<QList<platform::InterfaceAddress>>("listed");
        QTest::addColumn<QString>("best");
        QTest::addColumn<QStringList>("all");
        QTest::addColumn<QStringList>("interfaces");

        // The lone loopback entry is missing from the best address, the preference list and the
        // interface list alike.
        QTest::newRow("loopback only") << QString() << QList<platform::InterfaceAddress>{{u"lo"_s, u"127.0.0.1"_s}}
                                       << QString() << QStringList{} << QStringList{};
        QTest::newRow("lan before shared range")
            << QString()
            << QList<platform::InterfaceAddress>{{u"tailscale0"_s, u"100.72.1.5"_s}, {u"wlan0"_s, u"192.168.1.20"_s}}
            << u"192.168.1.20"_s << QStringList{u"192.168.1.20"_s, u"100.72.1.5"_s}
            << QStringList{u"tailscale0 100.72.1.5"_s, u"wlan0 192.168.1.20"_s};
        QTest::newRow("same address on two interfaces")
            << QString()
            << QList<platform::InterfaceAddress>{{u"br0"_s, u"10.0.0.7"_s}, {u"eth0"_s, u"10.0.0.7"_s}}
            << u"10.0.0.7"_s << QStringList{u"10.0.0.7"_s} << QStringList{u"br0 10.0.0.7"_s};
        // The Wi-Fi address that is also listed on wlan0 appears once, and the IPv6 entry is in
        // neither list.
        QTest::newRow("wifi address also listed, ipv6 left out")
            << u"192.168.1.20"_s
            << QList<platform::InterfaceAddress>{{u"wlan0"_s, u"192.168.1.20"_s}, {u"wlan0"_s, u"2001:db8::1"_s},
                                                 {u"eth0"_s, u"10.1.1.1"_s}}
            << u"192.168.1.20"_s << QStringList{u"192.168.1.20"_s, u"10.1.1.1"_s}
            << QStringList{u"wlan0 192.168.1.20"_s, u"eth0 10.1.1.1"_s};
    }
    void diagnostics()
    {
        QFETCH(QString, wifi);
        QFETCH(QList<platform::InterfaceAddress>, listed);
        QFETCH(QString, best);
        QFETCH(QStringList, all);
        QFETCH(QStringList, interfaces);
        const FixedNetworkInfo network(wifi.isNull() ? std::nullopt : std::optional(wifi), listed);
        const NetworkDiagnosticsInfo info = NetworkDiagnosticsInfo::load(network, nullptr);
        QCOMPARE(info.bestAddress().value_or(QString()), best);
        QCOMPARE(info.addressesByPreference(), all);
        QStringList shown;
        // Flattens each entry to "name address" so the whole list can be compared with one
        // QStringList.
        for (const auto &entry : info.interfaceAddresses)
            shown.append(entry.interfaceName + u' ' + entry.address);
        QCOMPARE(shown, interfaces);
        // Every row expects the loaded info to have no Wi-Fi network.
        QVERIFY(!info.wifiNetwork);
    }

    // The real platform: whatever it lists must be non-loopback, non-link-local, and the resolver's answer one of
    // the listed IPv4 addresses.
    void linuxPlatform()
    {
        // Reads the host's real interfaces, so the checks must hold for whatever network the test
        // machine has.
        const platform::LinuxNetworkInfo info;
        const auto listed = info.interfaceAddresses();
        QStringList ipv4s;
        for (const auto &entry : listed) {
            // Each listed address must parse, must not be loopback or link-local, and must name
            // its interface. IPv4 addresses are collected for the check below.
            const QHostAddress address(entry.address);
            QVERIFY2(!address.isNull(), qPrintable(entry.address));
            QVERIFY(!address.isLoopback());
            QVERIFY(!address.isLinkLocal());
            QVERIFY(!entry.interfaceName.isEmpty());
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                ipv4s.append(entry.address);
        }
        // QCoro::waitFor runs the event loop until the coroutine finishes, turning the
        // asynchronous resolve into a plain value.
        const auto resolved = QCoro::waitFor(R::resolvePreferredLocalIpv4());
        // This is checked only when there is no Wi-Fi address, since the preferredLocal rows show
        // a Wi-Fi answer is taken on its own. Then an answer exists exactly when some IPv4 address
        // was listed, and it must be one of them.
        if (!info.wifiIpv4()) {
            QCOMPARE(resolved.has_value(), !ipv4s.isEmpty());
            if (resolved)
                QVERIFY2(ipv4s.contains(*resolved), qPrintable(*resolved));
        }
    }

    // Wireless-ness is read from sysfs; here a fake sysfs marks the loopback interface as wireless.
    void linuxWifiFromSysfs()
    {
        QTemporaryDir sysfs;
        QVERIFY(sysfs.isValid());
        // With an empty sysfs directory, no interface has a "wireless" entry, so there is no Wi-Fi
        // address.
        QCOMPARE(platform::LinuxNetworkInfo(sysfs.path()).wifiIpv4(), std::nullopt);
        QVERIFY(QDir(sysfs.path()).mkpath(u"lo/wireless"_s));
        QCOMPARE(platform::LinuxNetworkInfo(sysfs.path()).wifiIpv4(), std::optional(u"127.0.0.1"_s));
    }
};

} // namespace velacast


// The guiless main provides a QCoreApplication, whose event loop QCoro::waitFor runs.
QTEST_GUILESS_MAIN(velacast::TestLocalNetworkAddressResolver)
#include "tst_localnetworkaddressresolver.moc"
