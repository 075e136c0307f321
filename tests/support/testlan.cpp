/*
 * Runs the LAN script and `ip` as child processes for TestLan. runProgram starts a program with a
 * given environment, merges its stdout and stderr, and waits with a timeout, returning the exit
 * code and the output. Every script call gets the LAN's name in TESTLAN through scriptEnvironment,
 * so one script serves every LAN. Hosts are reached by wrapping commands in `ip netns exec` for
 * the host's namespace. bringUp makes a LAN and the destructor ends it; the other members only
 * build names, addresses and commands from the name.
 */
#include "support/testlan.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velacast::test {

namespace {

struct Outcome
{
    // -1 covers every outcome without a normal exit: the program did not start, did not finish in
    // time, or crashed.
    int exitCode = -1;
    QByteArray output;
};

Outcome runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                   int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // Merged channels put stdout and stderr in one stream, so the error text of a failing command
    // ends up in output.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Outcome outcome;
    // When the start fails, output carries QProcess's error text in place of program output.
    if (!process.waitForStarted(timeoutMs)) {
        outcome.output = process.errorString().toUtf8();
        return outcome;
    }
    if (!process.waitForFinished(timeoutMs)) {
        // A timed-out program is killed and given one more second to end, so what it printed so
        // far can still be read.
        process.kill();
        process.waitForFinished(1000);
        outcome.output = process.readAll();
        return outcome;
    }
    outcome.output = process.readAll();
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return outcome;
}

QProcessEnvironment scriptEnvironment(const QString &lanName)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"TESTLAN"_s, lanName);
    return environment;
}

} // namespace

std::optional<QString> TestLan::unavailableReason()
{
    // Evaluated once per process, on the first call; later calls return the stored answer.
    static const std::optional<QString> reason = []() -> std::optional<QString> {
        if (::geteuid() != 0)
            return u"network namespaces need root (run the tests as root, as CI does)"_s;
        // The probe namespace carries the process id, so concurrent test processes probe without
        // clashing, and it is deleted right after.
        const QString probe = u"vctl-check-%1"_s.arg(QCoreApplication::applicationPid());
        const Outcome added = runProgram(u"ip"_s, {u"netns"_s, u"add"_s, probe},
                                         QProcessEnvironment::systemEnvironment(), 5000);
        if (added.exitCode != 0)
            return u"`ip netns add` fails here: "_s + QString::fromUtf8(added.output).trimmed();
        runProgram(u"ip"_s, {u"netns"_s, u"del"_s, probe}, QProcessEnvironment::systemEnvironment(), 5000);
        return std::nullopt;
    }();
    return reason;
}

std::unique_ptr<TestLan> TestLan::bringUp(int hosts, QString *error)
{
    // Counts the LANs of this process: the second LAN of process 4242 is named "t4242-2", so names
    // differ within a process and between processes.
    static int counter = 0;
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QString name = u"t%1-%2"_s.arg(pid).arg(++counter);
    // LANs left behind by test processes that died are removed first.
    runProgram(scriptPath(), {u"gc"_s}, scriptEnvironment(name), 30000);
    const Outcome up = runProgram(scriptPath(), {u"up"_s, QString::number(hosts), pid}, scriptEnvironment(name),
                                  60000);
    std::unique_ptr<TestLan> lan(new TestLan(name));
    if (up.exitCode != 0) {
        if (error)
            *error = u"testlan.sh up %1 failed: %2"_s.arg(hosts).arg(QString::fromUtf8(up.output).trimmed());
        return nullptr; // the destructor takes down whatever was made
    }
    return lan;
}

TestLan::TestLan(QString name)
    : m_name(std::move(name))
{
}

TestLan::~TestLan()
{
    // Also runs for a failed bring-up, because bringUp holds the object before it checks the exit
    // code.
    runProgram(scriptPath(), {u"down"_s}, scriptEnvironment(m_name), 30000);
}

QString TestLan::address(int host)
{
    return u"192.168.77.%1"_s.arg(10 + host);
}

QString TestLan::busAddress(int host) const
{
    return u"unix:path=/run/velacast-testlan/%1/h%2/bus.sock"_s.arg(m_name).arg(host);
}

QString TestLan::netns(int host) const
{
    // For LAN "t4242-1", host 2 lives in namespace "vctl-t4242-1-h2".
    return u"vctl-%1-h%2"_s.arg(m_name).arg(host);
}

QStringList TestLan::commandIn(int host, const QStringList &command) const
{
    // `env` sets DBUS_SYSTEM_BUS_ADDRESS for the command only, which points its system-bus clients
    // at the host's own bus socket.
    return QStringList{u"ip"_s, u"netns"_s, u"exec"_s, netns(host), u"env"_s,
                       u"DBUS_SYSTEM_BUS_ADDRESS="_s + busAddress(host)}
        + command;
}

int TestLan::run(int host, const QStringList &command, QByteArray *output, int timeoutMs) const
{
    const QStringList full = commandIn(host, command);
    const Outcome outcome =
        runProgram(full.constFirst(), full.mid(1), QProcessEnvironment::systemEnvironment(), timeoutMs);
    if (output)
        *output = outcome.output;
    return outcome.exitCode;
}

bool TestLan::script(const QStringList &arguments, QString *error) const
{
    const Outcome outcome = runProgram(scriptPath(), arguments, scriptEnvironment(m_name), 30000);
    if (outcome.exitCode != 0 && error)
        *error = QString::fromUtf8(outcome.output).trimmed();
    return outcome.exitCode == 0;
}

QString TestLan::scriptPath()
{
    // VELACAST_SOURCE_DIR is joined to the literal by string concatenation, so the path points
    // into the source tree.
    return QStringLiteral(VELACAST_SOURCE_DIR "/tools/testlan/testlan.sh");
}

} // namespace velacast::test
