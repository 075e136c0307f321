/*
 * Sets up what the command-line commands share: writers for people and for JSON that go to a saved
 * copy of the original standard output, backends that put the program's own receive folder and
 * device name over the platform defaults, two TCP reachability checks, and readable forms of
 * sizes, durations and peer error codes. redirectCoreLog has to run before the core writes
 * anything. Until it runs, g_output is stdout itself, so the program's lines and the core's log
 * lines share one stream.
 */
#include "clisupport.h"

#include "platform/qsettingspreferencestore.h"
#include "platform/standardpathsplatformfolders.h"
#include "platform/systemdeviceinfo.h"
#include "presence/avahidiscoveryservice.h"
#include "presence/localnetworkaddressresolver.h"

#include <QCoroAbstractSocket>
#include <QCoroIODevice>
#include <QTcpSocket>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velacast::cli {

namespace {

// Starts as stdout. redirectCoreLog replaces it with a stream on a duplicate of the original
// standard output descriptor, and every Output::line and Output::event writes here.
FILE *g_output = stdout;

// Hands every folder query to the standard-paths folders, except the receive folder, which is
// whatever was given at construction (nullopt when none was).
class CliFolders final : public platform::PlatformFolders
{
public:
    explicit CliFolders(std::optional<QString> receiveFolder) : m_receiveFolder(std::move(receiveFolder)) {}
    std::optional<QString> applicationSupport() const override { return m_platform.applicationSupport(); }
    std::optional<QString> downloads() const override { return m_platform.downloads(); }
    std::optional<QString> documents() const override { return m_platform.documents(); }
    std::optional<QString> temporary() const override { return m_platform.temporary(); }
    std::optional<QString> chosenReceiveFolder() const override { return m_receiveFolder; }

private:
    platform::StandardPathsPlatformFolders m_platform;
    std::optional<QString> m_receiveFolder;
};

class CliDeviceInfo final : public platform::DeviceInfo
{
public:
    explicit CliDeviceInfo(std::optional<QString> name) : m_name(std::move(name)) {}
    // A name given at construction wins; without one, the system's computer name is asked for on
    // each call.
    std::optional<QString> computerName() const override { return m_name ? m_name : m_system.computerName(); }

private:
    platform::SystemDeviceInfo m_system;
    std::optional<QString> m_name;
};

} // namespace

void Output::line(const QString &text) const
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), g_output);
    // Flushed at once, so a script reading a pipe gets each line when it is written rather than
    // when the buffer fills.
    std::fflush(g_output);
}

void Output::event(const Json &object) const
{
    // An indent of -1 gives the whole object on one line. The replace handler substitutes invalid
    // UTF-8 instead of throwing, so one badly encoded file name cannot stop the output.
    const std::string text = object.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
    std::fwrite(text.data(), 1, text.size(), g_output);
    std::fflush(g_output);
}

void Output::error(const QString &text)
{
    // Static because it needs neither flag, and it always goes to stderr, which the redirection
    // never touches.
    const QByteArray bytes = "velacast-cli: " + text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void redirectCoreLog()
{
    // Flushes first, so anything already buffered for stdout reaches the original output before
    // descriptor 1 is swapped.
    std::fflush(stdout);
    const int own = ::dup(STDOUT_FILENO);
    if (own < 0)
        return;
    ::fcntl(own, F_SETFD, FD_CLOEXEC);
    FILE *stream = ::fdopen(own, "w");
    // If dup or fdopen fails, g_output stays stdout and the core's log is not redirected at all.
    if (!stream) {
        ::close(own);
        return;
    }
    g_output = stream;
    const QByteArray logPath = qgetenv("VELACAST_CLI_LOG");
    // An unset or empty variable sends the core's lines to /dev/null. Otherwise the file is opened
    // for appending and created with mode 0644 if missing.
    const int log = logPath.isEmpty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                                      : ::open(logPath.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // dup2 points descriptor 1 itself at the log, so everything written to standard output, stdout
    // included, lands there while g_output keeps the original.
    if (log >= 0) {
        ::dup2(log, STDOUT_FILENO);
        ::close(log);
    }
}

FILE *programOutput()
{
    return g_output;
}

ServiceRegistry::Backends cliBackends(std::optional<QString> receiveFolder, std::optional<QString> deviceName)
{
    return {
        .preferences = std::make_unique<platform::QSettingsPreferenceStore>(),
        .folders = std::make_unique<CliFolders>(std::move(receiveFolder)),
        .deviceInfo = std::make_unique<CliDeviceInfo>(std::move(deviceName)),
        .makeDiscovery = [] { return std::unique_ptr<DiscoveryService>(std::make_unique<AvahiDiscoveryService>()); },
        .preferredIpv4 = &LocalNetworkAddressResolver::resolvePreferredLocalIpv4,
    };
}

QCoro::Task<std::optional<QString>> probeTcp(QString host, int port, std::chrono::milliseconds timeout)
{
    QTcpSocket socket;
    socket.connectToHost(host, quint16(port));
    const bool connected = co_await qCoro(socket).waitForConnected(timeout);
    if (connected) {
        // Success returns nullopt. The probe only checks that the connection is accepted, so it is
        // dropped at once with abort.
        socket.abort();
        co_return std::nullopt;
    }
    // When the wait timed out and the socket reports no specific error, the text is "no answer"
    // rather than Qt's generic message.
    co_return socket.error() == QAbstractSocket::UnknownSocketError ? u"no answer"_s : socket.errorString();
}

QCoro::Task<bool> receiverAnswers(QString host, int port, std::chrono::milliseconds timeout)
{
    QTcpSocket socket;
    socket.connectToHost(host, quint16(port));
    if (!co_await qCoro(socket).waitForConnected(timeout))
        co_return false;
    // Connection: close lets the receiver close after answering, which ends the read wait below
    // without running out the timeout.
    socket.write("GET / HTTP/1.1\r\nHost: " + host.toLatin1() + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    // Each read gets the full timeout, so the total wait can exceed it. The marker is checked on
    // the accumulated bytes, so it is found even when it is split across two reads. The last chunk
    // can take the size past 4096.
    while (answer.size() < 4096) {
        if (!co_await qCoro(socket).waitForReadyRead(timeout))
            break;
        answer += socket.readAll();
        if (answer.contains("VelaCast direct receiver alive"))
            co_return true;
    }
    co_return answer.contains("VelaCast direct receiver alive");
}

QString formatBytes(double bytes)
{
    static const char *units[] = {"B", "KB", "MB", "GB", "TB"};
    int unit = 0;
    // Divides by 1000 at most four times, so TB is the largest unit. For example, 1,500,000
    // becomes 1500, then 1.5 with unit 2, giving "1.5 MB". 320,000 gives "320 KB", with no decimal
    // because the value is 10 or more.
    while (bytes >= 1000 && unit < 4) {
        bytes /= 1000;
        ++unit;
    }
    return unit == 0 ? u"%1 B"_s.arg(qint64(bytes))
                     : u"%1 %2"_s.arg(bytes, 0, 'f', bytes < 10 ? 1 : 0).arg(QLatin1StringView(units[unit]));
}

QString formatDuration(double seconds)
{
    // The negated test also catches NaN. Anything over 100 hours counts as unknown.
    if (!(seconds >= 0) || seconds > 100 * 3600)
        return u"--:--"_s;
    // Rounds to the nearest second: 3723.4 gives 3723, which is 1 h, 2 min, 3 s, printed
    // "1:02:03". 65 gives "1:05".
    const qint64 total = qint64(seconds + 0.5);
    const qint64 h = total / 3600, m = (total / 60) % 60, s = total % 60;
    return h > 0 ? u"%1:%2:%3"_s.arg(h).arg(m, 2, 10, QChar(u'0')).arg(s, 2, 10, QChar(u'0'))
                 : u"%1:%2"_s.arg(m).arg(s, 2, 10, QChar(u'0'));
}

QString describeTransferError(const QString &error)
{
    static const std::pair<QLatin1StringView, QString> known[] = {
        {"storage_full"_L1, u"the receiving device has no disk space left for it"_s},
        {"hash_mismatch"_L1, u"the copy on the receiving device did not match, it was deleted"_s},
        {"user_cancelled"_L1, u"cancelled on the receiving device"_s},
        {"Transfert refuse"_L1, u"the receiving device refused it"_s},
        {"source_file_changed"_L1, u"the file changed since the interrupted send"_s},
        {"source_file_missing"_L1, u"the file of the interrupted send is gone"_s},
    };
    // Substring match, and the first entry in table order wins. The raw text follows in
    // parentheses: "storage_full" becomes "the receiving device has no disk space left for it
    // (storage_full)".
    for (const auto &[code, sentence] : known)
        if (error.contains(code))
            return sentence + u" ("_s + error + u')';
    return error;
}

Json deviceJson(const NearbyDevice &device)
{
    // The device's host is written under "address" and its id under "sessionId".
    return {{"name", device.name.toStdString()},
            {"address", device.host.toStdString()},
            {"port", device.port},
            {"code", device.code.toStdString()},
            {"sessionId", device.id.toStdString()}};
}

} // namespace velacast::cli
