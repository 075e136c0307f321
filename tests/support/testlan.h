#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace velacast::test {

// A private LAN of simulated hosts for one test (tools/testlan/testlan.sh): each host a network namespace with its
// own system bus and avahi-daemon, joined by a bridge that touches none of the machine's interfaces. Host I
// (1-based) has the address 192.168.77.(10+I). Every LAN gets a name of its own, so parallel test runs do not meet;
// the destructor takes the LAN down with every process still running in it.
class TestLan
{
public:
    // Why no test LAN can be made here (not root, no network namespaces), or nothing when one can.
    [[nodiscard]] static std::optional<QString> unavailableReason();
    // A LAN of `hosts` hosts with running Avahi daemons, or nullptr and *error.
    [[nodiscard]] static std::unique_ptr<TestLan> bringUp(int hosts, QString *error);

    ~TestLan();
    TestLan(const TestLan &) = delete;
    TestLan &operator=(const TestLan &) = delete;

    [[nodiscard]] const QString &name() const { return m_name; }
    [[nodiscard]] static QString address(int host);
    [[nodiscard]] QString busAddress(int host) const;
    [[nodiscard]] QString netns(int host) const;

    // The program and arguments that run `command` in `host` with the host's system bus.
    [[nodiscard]] QStringList commandIn(int host, const QStringList &command) const;
    // Runs `command` in `host` to its end (at most timeoutMs); the exit code, or -1 when it did not finish.
    int run(int host, const QStringList &command, QByteArray *output = nullptr, int timeoutMs = 10000) const;
    // Runs the LAN script with `arguments` (for example {"avahi-stop", "1"}); true on success, else *error.
    bool script(const QStringList &arguments, QString *error = nullptr) const;

    [[nodiscard]] static QString scriptPath();

private:
    explicit TestLan(QString name);
    QString m_name;
};

} // namespace velacast::test

// Declares `lan` as a LAN of `hosts` hosts; skips the test where no LAN can be made, fails it when bringing the LAN
// up failed.
#define VELACAST_REQUIRE_TEST_LAN(lan, hosts)                                                                       \
    std::unique_ptr<velacast::test::TestLan> lan;                                                                   \
    do {                                                                                                            \
        if (const auto whyNot = velacast::test::TestLan::unavailableReason())                                       \
            QSKIP(qPrintable(u"No test LAN: "_s + *whyNot));                                                        \
        QString upError;                                                                                            \
        lan = velacast::test::TestLan::bringUp(hosts, &upError);                                                    \
        QVERIFY2(lan, qPrintable(upError));                                                                         \
    } while (false)
