// Memory and speed of the hub's relay: one large upload to "/upload" and its download from "/download", by a peer on
// the npm "ws" package (tools/node/ws-peer.mjs) over loopback, and the same download to a reader that stops reading.
//
//   bench_relay [MiB]      (default 2048)
//
// The upload comes from a sparse file, so nothing large is prepared beforehand; the hub writes it into its save folder
// below a temporary directory, removed at the end. Printed: this process's resident set (VmRSS, VmHWM) while idle and
// after each phase, and the speeds next to a baseline measured in the same run (the same bytes copied from the sparse
// file to a file of the same disk by this process).
#include "benchfigures.h"
#include "hub/localtransportservice.h"
#include "model/session.h"
#include "platform/fixedplatformfolders.h"
#include "presence/discoveryservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebSocket>

#include <cstdio>
#include <functional>

using namespace velacast;
using namespace velacast::bench;
using namespace Qt::StringLiterals;

namespace {

// An advertiser that advertises nothing: the benchmark stays on loopback.
class SilentDiscovery : public DiscoveryService
{
public:
    QCoro::Task<> advertise(Session) override { co_return; }
    QCoro::Task<bool> stopAdvertise() override { co_return true; }
    std::unique_ptr<DiscoverySubscription> discover() override { return nullptr; }
    QCoro::Task<> dispose() override { co_return; }
};

// Turns the event loop until `done` holds or the time is up.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

void turnFor(int ms)
{
    waitUntil([] { return false; }, ms);
}

// The node peer, spoken to in JSON lines.
class NodePeer
{
public:
    NodePeer()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(u"node"_s, {QDir(QStringLiteral(VELACAST_SOURCE_DIR)).filePath(u"tools/node/ws-peer.mjs"_s)});
        m_process.waitForStarted(5000);
    }
    ~NodePeer()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    void send(const Json &command) { m_process.write(QByteArray::fromStdString(command.dump()) + '\n'); }
    // Waits (event loop running) for an event line that satisfies `match`.
    std::optional<Json> waitFor(const std::function<bool(const Json &)> &match, int timeoutMs = 600000)
    {
        std::optional<Json> found;
        waitUntil(
            [&] {
                m_buffer += m_process.readAllStandardOutput();
                qsizetype end;
                while (!found && (end = m_buffer.indexOf('\n')) >= 0) {
                    Json event = Json::parse(m_buffer.left(end).toStdString(), nullptr, false);
                    m_buffer.remove(0, end + 1);
                    if (event.is_object() && match(event))
                        found = std::move(event);
                }
                return found.has_value();
            },
            timeoutMs);
        return found;
    }
    std::optional<Json> waitForEvent(const char *name, const char *event)
    {
        return waitFor([&](const Json &e) { return e.value("name", "") == name && e.value("event", "") == event; });
    }

private:
    QProcess m_process;
    QByteArray m_buffer;
};

double mbPerSecond(qint64 bytes, double seconds)
{
    return seconds > 0 ? bytes / 1e6 / seconds : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 2048;
    const qint64 size = mib * 1024 * 1024;
    constexpr qint64 limitKiB = 32 * 1024;

    QTemporaryDir root;
    const QString source = root.filePath(u"source.bin"_s);
    if (!makeSparseFile(source, size)) {
        std::fprintf(stderr, "cannot make the sparse source file\n");
        return 2;
    }
    const double baselineSeconds = copySeconds(source, root.filePath(u"baseline.bin"_s));
    QFile::remove(root.filePath(u"baseline.bin"_s));

    platform::FixedPlatformFolders folders({root.filePath(u"support"_s), root.filePath(u"Downloads"_s),
                                            root.filePath(u"Documents"_s), root.filePath(u"tmp"_s)});
    LocalTransportService::Options options{.port = 0};
    options.relay.folders = &folders;
    LocalTransportService hub(std::make_unique<SilentDiscovery>(),
                              []() -> QCoro::Task<std::optional<QString>> { co_return u"127.0.0.1"_s; }, options);
    const Participant host(u"host"_s, u"Host"_s, ParticipantRole::host, ParticipantStatus::connected, true);
    if (!QCoro::waitFor(
            hub.advertiseSession(Session(u"S"_s, u"123-ABC"_s, std::nullopt, true, false, {host}, {}, DateTime::now())))) {
        std::fprintf(stderr, "the hub does not listen\n");
        return 2;
    }
    const QString base = u"ws://127.0.0.1:%1"_s.arg(hub.serverPort());
    // The host's own session connection, which hears every progress message.
    QWebSocket session;
    qint64 progressMessages = 0;
    QObject::connect(&session, &QWebSocket::textMessageReceived, &app,
                     [&progressMessages](const QString &) { ++progressMessages; });
    session.open(QUrl(base + u"/ws"_s));
    waitUntil([&] { return session.state() == QAbstractSocket::ConnectedState; }, 5000);

    NodePeer peer;
    turnFor(300);
    const qint64 idleRss = statusKiB("VmRSS:");
    const qint64 idlePeak = statusKiB("VmHWM:");
    const auto open = [&](const char *name, const QString &path) {
        peer.send({{"cmd", "open"}, {"name", name}, {"url", QString(base + path).toStdString()}, {"quiet", true}});
        return peer.waitForEvent(name, "open").has_value();
    };

    // Downloads first, of the source file published from this machine, so that their figures owe nothing to the
    // memory an upload leaves behind. A reader that stops reading for a while, then goes on:
    session.sendTextMessage(QString::fromStdString(
        Json{{"type", "file_host_publish"}, {"transferId", "P1"}, {"path", source.toStdString()}, {"size", size}}
            .dump()));
    if (!open("slow", u"/download?transferId=P1"_s)) {
        std::fprintf(stderr, "the peer did not connect (is the npm package ws installed in tools/node?)\n");
        return 2;
    }
    peer.send({{"cmd", "pause"}, {"name", "slow"}});
    peer.send({{"cmd", "text"}, {"name", "slow"}, {"data", "{}"}});
    turnFor(3000);
    const qint64 stalledRss = statusKiB("VmRSS:");
    peer.send({{"cmd", "resume"}, {"name", "slow"}});
    const auto slow = peer.waitForEvent("slow", "close");
    const qint64 slowPeak = statusKiB("VmHWM:");

    // A reader that keeps up.
    QElapsedTimer timer;
    timer.start();
    open("down", u"/download?transferId=P1"_s);
    peer.send({{"cmd", "text"}, {"name", "down"}, {"data", "{}"}});
    const auto fast = peer.waitForEvent("down", "close");
    const double downloadSeconds = timer.elapsed() / 1000.0;
    const qint64 downloadPeak = statusKiB("VmHWM:");

    // Upload.
    open("up", u"/upload"_s);
    peer.send({{"cmd", "text"}, {"name", "up"},
               {"data", Json{{"fileName", "big.bin"}, {"size", size}, {"transferId", "B1"}}.dump()}});
    timer.restart();
    peer.send({{"cmd", "sendFile"}, {"name", "up"}, {"path", source.toStdString()}, {"chunk", 1024 * 1024}});
    peer.waitForEvent("up", "sent");
    peer.send({{"cmd", "close"}, {"name", "up"}});
    peer.waitForEvent("up", "close");
    const QString saved = root.filePath(u"Downloads/VelaCast/big.bin"_s);
    waitUntil([&] { return QFileInfo(saved).size() == size; }, 60000);
    const double uploadSeconds = timer.elapsed() / 1000.0;
    const qint64 uploadPeak = statusKiB("VmHWM:");

    const double baseline = mbPerSecond(size, baselineSeconds);
    const double upload = mbPerSecond(size, uploadSeconds);
    const double download = mbPerSecond(size, downloadSeconds);
    const bool uploadOk = QFileInfo(saved).size() == size;
    const bool downloadsOk = fast && slow && fast->value("binaryBytes", qint64(0)) == size
        && slow->value("binaryBytes", qint64(0)) == size;
    std::printf("relay of %lld MiB over loopback (%s)\n", static_cast<long long>(mib),
                uploadOk && downloadsOk ? "all bytes arrived" : "BYTES MISSING");
    std::printf("  baseline file copy on the same disk: %8.1f MB/s\n", baseline);
    std::printf("  upload to /upload:                   %8.1f MB/s  (%.2fx baseline, %lld progress messages)\n", upload,
                baseline > 0 ? upload / baseline : 0.0, static_cast<long long>(progressMessages));
    std::printf("  download from /download:             %8.1f MB/s  (%.2fx baseline)\n", download,
                baseline > 0 ? download / baseline : 0.0);
    std::printf("  resident set: idle %lld KiB (peak %lld KiB); growth of the peak over the idle peak:\n",
                static_cast<long long>(idleRss), static_cast<long long>(idlePeak));
    std::printf("    reader stalled for 3 s:  +%lld KiB resident during the stall, peak +%lld KiB\n",
                static_cast<long long>(stalledRss - idleRss), static_cast<long long>(slowPeak - idlePeak));
    std::printf("    after the fast download: peak +%lld KiB\n", static_cast<long long>(downloadPeak - idlePeak));
    std::printf("    after the upload:        peak +%lld KiB (limit %lld KiB)\n",
                static_cast<long long>(uploadPeak - idlePeak), static_cast<long long>(limitKiB));
    const bool withinLimit = uploadPeak - idlePeak < limitKiB;
    std::printf("%s\n", withinLimit ? "memory within the limit" : "MEMORY ABOVE THE LIMIT");
    return uploadOk && downloadsOk && withinLimit ? 0 : 1;
}
