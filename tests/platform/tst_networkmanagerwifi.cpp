// The Wi-Fi connection as NetworkManager tells it, against a stand-in NetworkManager (fake_networkmanager.py) on a
// system bus of the test's own.
#include "platform/networkmanagerwifinetworkinfo.h"
#include "support/lineprocess.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace velacast {

// All rows share one private dbus-daemon started once in initTestCase. Each row that names a
// situation also starts the fake NetworkManager script on that bus. The script is held in a local
// unique_ptr, so it is released when the row ends and the next row starts clean.
class TestNetworkManagerWifi : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The config file and the bus socket both live in this folder, so without it nothing below
        // has a place to go.
        QVERIFY(m_dir.isValid());
        // Anyone may own any name and talk to anyone on this bus.
        const QString config = m_dir.filePath(u"bus.conf"_s);
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The bus listens on a Unix socket inside the temporary folder, so the test never touches
        // the machine's own system bus. The catch-all allow rules let the fake script own any name
        // and answer anyone without extra policy files.
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>system</type><listen>unix:path="
                   + m_dir.filePath(u"bus.sock"_s).toUtf8()
                   + "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                     "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                     "</policy></busconfig>\n");
        file.close();
        // --nofork keeps the daemon as this child process, and --print-address makes it print the
        // address it listens on once it is ready.
        m_bus = std::make_unique<test::LineProcess>(
            QStringList{u"dbus-daemon"_s, u"--config-file="_s + config, u"--nofork"_s, u"--nopidfile"_s,
                        u"--print-address"_s});
        QVERIFY2(m_bus->started(), qPrintable(m_bus->errorString()));
        // Waiting for the printed unix: address means the socket exists before the first row tries
        // to connect, within ten seconds.
        QVERIFY(m_bus->waitForLine([](const QByteArray &line) { return line.startsWith("unix:"); }, 10000));
        // Before the first use of the system bus in this process.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + m_dir.filePath(u"bus.sock"_s).toUtf8());
    }

    void currentNetwork_data()
    {
        QTest::addColumn<QString>("situation"); // empty: NetworkManager does not run
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("interfaceName");
        QTest::addColumn<QString>("ssid");

        // The situation string is passed unchanged as the script's only argument; the Wi-Fi row
        // expects the wireless interface and SSID even though an ethernet device is also present.
        QTest::newRow("wifi beside ethernet") << u"wifi"_s << true << u"wlp2s0"_s << u"Café Wi-Fi"_s;
        // When the access point cannot be found, the SSID comes from the connection profile's name
        // instead.
        QTest::newRow("access point unknown: the connection's name")
            << u"hidden-access-point"_s << true << u"wlp2s0"_s << u"Home profile"_s;
        QTest::newRow("ethernet only") << u"ethernet-only"_s << false << QString() << QString();
        // An empty situation starts no script, so nothing owns NetworkManager's name on the bus
        // and currentNetwork() must return nullopt rather than fail.
        QTest::newRow("no NetworkManager") << QString() << false << QString() << QString();
    }
    void currentNetwork()
    {
        QFETCH(QString, situation);
        QFETCH(bool, found);
        QFETCH(QString, interfaceName);
        QFETCH(QString, ssid);
        std::unique_ptr<test::LineProcess> fake;
        if (!situation.isEmpty()) {
            fake = std::make_unique<test::LineProcess>(QStringList{
                u"/usr/bin/python3"_s, QStringLiteral(VELACAST_SOURCE_DIR "/tests/platform/fake_networkmanager.py"), situation});
            // The script prints "ready" only after its objects are on the bus, so the query below
            // cannot outrun it.
            QVERIFY(fake->waitForLine([](const QByteArray &line) { return line == "ready"; }, 10000));
        }
        const auto network = platform::NetworkManagerWifiNetworkInfo(std::chrono::seconds(5)).currentNetwork();
        QCOMPARE(network.has_value(), found);
        // The rows without a network carry null strings, so the fields are compared only when a
        // network is expected.
        if (found) {
            QCOMPARE(network->interfaceName, interfaceName);
            QCOMPARE(network->ssid, ssid);
        }
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<test::LineProcess> m_bus;
};

} // namespace velacast

QTEST_GUILESS_MAIN(velacast::TestNetworkManagerWifi)
#include "tst_networkmanagerwifi.moc"
