// Direct transfer speed: the file sender uploading to the direct receiver over loopback, next to socat copying the
// same file over TCP (file -> TCP -> file, 1 MiB buffers) as the physical baseline, both in the same run.
//
//   bench_transfer [MiB=1024] [smallFiles=5000] [rounds=2] [diskDir] [tmpfsDir]
//
// This process runs the session hub; the sender and the receiver are two child processes of this program, each with
// its messaging client joined to the hub, as two instances on a LAN would be. Printed: throughput of both and their
// ratio, once into a folder on disk and once into a tmpfs folder (best of the rounds); the peak resident set
// (VmHWM) of the sender and of the receiver; and the files per second of a folder of small files of 4 KiB.
#include "hub/localtransportservice.h"
#include "model/session.h"
#include "platform/fixedplatformfolders.h"
#include "presence/discoveryservice.h"
#include "messaging/wsmessagingservice.h"
#include "transfer/receive/directfilereceiverservice.h"
#include "transfer/folderaccessservice.h"
#include "transfer/send/wsfiletransferservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QStorageInfo>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <QCoroAsyncGenerator>
#include <QCoroTask>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace velacast;
using namespace Qt::StringLiterals;

namespace {

// The hub's session, both join messages and sendFiles use this id and code, so all of them refer
// to the same session.
const QString kSessionId = u"1700000000000"_s;
const QString kSessionCode = u"482-QWE"_s;

// Flushes after each line. Standard output into a pipe is fully buffered, so without the flush the
// parent's Child could wait for a line that is still in this process's buffer.
void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// CPU time used by this process so far (user + system), in milliseconds.
qint64 cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are summed separately, e.g. user 1 s 600000 µs plus system 0 s
    // 500000 µs gives 1000 + 1100 = 2100 ms.
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// Reads the Linux VmHWM line, given in kB, e.g. "VmHWM:     51234 kB": mid(6), trimmed and the
// first field give 51234. Returns -1 if the file cannot be opened or has no such line.
qint64 peakRssKiB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// Lets the hub run without announcing itself. Every call ends at once, stopAdvertise reports
// success, and discover hands back an empty subscription.
class SilentAdvertiser : public DiscoveryService
{
public:
    QCoro::Task<> advertise(Session) override { co_return; }
    QCoro::Task<bool> stopAdvertise() override { co_return true; }
    std::unique_ptr<DiscoverySubscription> discover() override { return std::make_unique<DiscoverySubscription>(); }
    QCoro::Task<> dispose() override { co_return; }
};

// Calls `onLine` for every line arriving on standard input and `onEnd` once it closes.
void watchStdin(QObject *context, std::function<void(const QByteArray &)> onLine, std::function<void()> onEnd)
{
    // The notifier is parented to `context`, so it goes away with the event loop that owns it.
    auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, context);
    // Shared by every copy of the lambda, it keeps an unfinished line across reads.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(notifier, &QSocketNotifier::activated, context, [notifier, buffer, onLine, onEnd] {
        char data[4096];
        const ssize_t n = ::read(STDIN_FILENO, data, sizeof data);
        // 0 is end of file (the parent closed the write channel) and a negative value is a read
        // error. Both stop the notifier so it does not fire again on the spent descriptor, then
        // call onEnd once.
        if (n <= 0) {
            notifier->setEnabled(false);
            onEnd();
            return;
        }
        buffer->append(data, n);
        // Each complete line is handed on without its '\n' and a partial tail stays buffered:
        // "GO\nRE" calls onLine("GO") and leaves "RE".
        for (qsizetype end = buffer->indexOf('\n'); end >= 0; end = buffer->indexOf('\n')) {
            onLine(buffer->left(end));
            buffer->remove(0, end + 1);
        }
    });
}

// A truthy result from connectTo counts as failure. The join message is sent without waiting for
// any answer, and true only means the connection was made.
bool joinHub(WsMessagingService &messaging, int hubPort, const char *id)
{
    if (QCoro::waitFor(messaging.connectTo(u"127.0.0.1"_s, hubPort))) {
        return false;
    }
    messaging.send(Json{{"type", "join"}, {"id", id}, {"name", id}, {"sessionId", kSessionId.toStdString()},
                        {"sessionCode", kSessionCode.toStdString()}, {"filePort", 49495}, {"isReceiveOnly", false}});
    return true;
}

// Child: the receiving instance. Prints "PORT <port>", runs until standard input closes, prints "CPU <ms>" (its
// whole life) and "RSS <KiB>".
int runReceiver(int hubPort, const QString &saveRoot)
{
    WsMessagingService messaging;
    if (!joinHub(messaging, hubPort, "receiver")) {
        return 2;
    }
    // Support data and downloads both sit under saveRoot, which velacastSend clears before and
    // after each run.
    platform::FixedPlatformFolders folders({saveRoot + u"/support"_s, saveRoot + u"/downloads"_s, {}, {}});
    // Port 0 lets the system choose; the chosen port is read back with serverPort once start
    // succeeds.
    DirectFileReceiverService receiver(folders, quint16(0));
    if (!receiver.start(u"receiver"_s, &messaging)) {
        return 3;
    }
    QEventLoop loop;
    // Lines are ignored. Only the closing of standard input ends the receiver, and the parent does
    // that after the sender has reported.
    watchStdin(&loop, [](const QByteArray &) {}, [&loop] { loop.quit(); });
    say("PORT " + QByteArray::number(receiver.serverPort()));
    loop.exec();
    receiver.dispose();
    say("CPU " + QByteArray::number(cpuMs()));
    say("RSS " + QByteArray::number(peakRssKiB()));
    return 0;
}

// Drains the stream of transfer updates. It counts the completions and adds up their file sizes,
// logs failed and cancelled ones, and ignores any other status. The pointers refer to runSender's
// locals, which outlive this coroutine because runSender turns its loop until `*done` is set.
QCoro::Task<> sendAll(WsFileTransferService *sender, QList<TransferFileInput> inputs, Participant me,
                      Participant peer, qint64 *completed, qint64 *bytes, bool *done)
{
    auto stream = sender->sendFiles(std::move(inputs), me, kSessionId, {peer});
    for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
        if ((*it).status() == TransferStatus::completed) {
            ++*completed;
            *bytes += (*it).fileSizeBytes();
        } else if ((*it).status() == TransferStatus::failed || (*it).status() == TransferStatus::cancelled) {
            std::fprintf(stderr, "transfer ended %s: %s\n", qPrintable(enumName((*it).status())),
                         qPrintable((*it).errorMessage().value_or(QString())));
        }
    }
    *done = true;
}

// Child: the sending instance. Waits for "GO" on standard input, sends the file (or every file of the folder) and
// prints "RESULT <ms> <bytes> <completed> <inputs>", then "CPU <ms>" (of the sending) and "RSS <KiB>".
int runSender(int hubPort, int receiverPort, const QString &path, const QString &supportDir)
{
    WsMessagingService messaging;
    if (!joinHub(messaging, hubPort, "sender")) {
        return 2;
    }
    WsFileTransferService sender(&messaging, supportDir);
    // Resume answers that arrive over messaging are passed to the sender; any other message type
    // is ignored here.
    QObject::connect(&messaging, &MessagingService::messageReceived, &sender, [&sender](const Json &message) {
        if (message.value("type", std::string()) == "file_resume_response") {
            sender.handleResumeResponse(message);
        }
    });

    QList<TransferFileInput> inputs;
    const QFileInfo info(path);
    // Each listed file's relative path starts with the folder's own name, e.g. folder "small" and
    // entry "f00001.bin" give "small/f00001.bin".
    if (info.isDir()) {
        const QList<FolderAccessEntry> entries = FolderAccessService::listFiles(path);
        for (const FolderAccessEntry &entry : entries) {
            TransferFileInput input;
            input.uri = QUrl::fromLocalFile(entry.path);
            input.localPath = entry.path;
            input.displayName = QFileInfo(entry.path).fileName();
            input.relativePath = info.fileName() + u'/' + entry.relativePath;
            inputs.append(input);
        }
    } else {
        TransferFileInput input;
        input.uri = QUrl::fromLocalFile(path);
        input.localPath = path;
        input.displayName = info.fileName();
        inputs.append(input);
    }
    const Participant me(u"sender"_s, u"Sender"_s, ParticipantRole::guest, ParticipantStatus::connected, true);
    // The peer is the receiver at loopback on the port that the receiver printed and the parent
    // passed on.
    const Participant peer(u"receiver"_s, u"Receiver"_s, ParticipantRole::host, ParticipantStatus::connected, false,
                           u"127.0.0.1"_s, receiverPort);

    // Either "GO" or standard input closing releases the wait, so the sender also goes ahead if
    // its input is closed.
    QEventLoop waitForGo;
    watchStdin(&waitForGo, [&waitForGo](const QByteArray &line) { if (line == "GO") waitForGo.quit(); },
               [&waitForGo] { waitForGo.quit(); });
    // Printed after the inputs are built, so listing a folder stays out of the timed span.
    say("READY");
    waitForGo.exec();

    qint64 completed = 0;
    qint64 bytes = 0;
    bool done = false;
    // CPU time and the clock start just before sending, so the sender's figures cover only the
    // transfer, unlike the receiver's.
    const qint64 cpuBefore = cpuMs();
    QElapsedTimer clock;
    clock.start();
    // Started without being awaited; it runs as the event loop turns and sets `done` when the
    // stream ends.
    sendAll(&sender, inputs, me, peer, &completed, &bytes, &done);
    QEventLoop loop;
    QTimer poll;
    // `done` is a plain bool with no signal, so it is polled every millisecond. The check before
    // exec avoids waiting if sending already finished.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done) {
            loop.quit();
        }
    });
    poll.start(1);
    if (!done) {
        loop.exec();
    }
    const qint64 ms = clock.elapsed();
    // Format "RESULT <ms> <bytes> <completed> <inputs>", e.g. "RESULT 2150 1073741824 1 1" for one
    // 1 GiB file.
    say("RESULT " + QByteArray::number(ms) + ' ' + QByteArray::number(bytes) + ' ' + QByteArray::number(completed)
        + ' ' + QByteArray::number(inputs.size()));
    sender.dispose();
    // Only the CPU time spent since cpuBefore.
    say("CPU " + QByteArray::number(cpuMs() - cpuBefore));
    say("RSS " + QByteArray::number(peakRssKiB()));
    return 0;
}

// --- the orchestrating process ------------------------------------------------------------------------------------

// A child process of this program whose output lines are read as they come.
class Child
{
public:
    // Runs this same executable with a role as its first argument and starts it at once.
    explicit Child(const QStringList &arguments)
    {
        m_process.setProgram(QCoreApplication::applicationFilePath());
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // This later call decides the mode: standard output is read here, while standard error
        // goes straight to this process's standard error.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Splits each complete line at its first space: "RESULT 2150 ..." stores "2150 ..." under
        // RESULT, and "READY" stores an empty value. Unknown keys are dropped, and a repeated key
        // keeps only its latest value.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                const qsizetype space = line.indexOf(' ');
                const QByteArray key = space < 0 ? line : line.left(space);
                if (key == "PORT" || key == "READY" || key == "RESULT" || key == "RSS" || key == "CPU") {
                    m_lines.insert(key, space < 0 ? QByteArray() : line.mid(space + 1));
                }
            }
        });
        m_process.start();
    }
    // Kills a child that is still running and waits for it, so no child outlives its round.
    ~Child()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Turns the event loop (the hub lives on it) until the line arrives; nothing after `timeoutMs`.
    std::optional<QByteArray> waitFor(const QByteArray &key, int timeoutMs = 600'000)
    {
        // A nested loop, so the hub in this process keeps serving its clients while we wait.
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            // Also stops when the child has ended, so a crashed child gives nullopt at once rather
            // than after the timeout.
            if (m_lines.contains(key) || m_process.state() == QProcess::NotRunning) {
                loop.quit();
            }
        });
        poll.start(1);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        if (!m_lines.contains(key)) {
            loop.exec();
        }
        // Still missing after the loop means a timeout or an ended child. A key received earlier
        // is returned at once without running the loop.
        if (!m_lines.contains(key)) {
            return std::nullopt;
        }
        return m_lines.value(key);
    }
    void write(const QByteArray &line) { m_process.write(line + '\n'); }
    // Closing standard input is the receiver's signal to shut down and report.
    void closeInput() { m_process.closeWriteChannel(); }
    [[nodiscard]] QString state() const
    {
        // Used only in error messages: either "running" or the exit code and exit status.
        return m_process.state() == QProcess::NotRunning
                   ? u"ended with %1 (%2)"_s.arg(m_process.exitCode()).arg(int(m_process.exitStatus()))
                   : u"running"_s;
    }

private:
    QProcess m_process;
    // The latest value for each known key.
    QHash<QByteArray, QByteArray> m_lines;
};

// Figures of one run, as the children reported them; -1 marks a value that a child never printed.
struct SendFigures
{
    double seconds = 0;
    qint64 bytes = 0;
    qint64 completed = 0;
    qint64 inputs = 0;
    qint64 senderRssKiB = 0;
    qint64 receiverRssKiB = 0;
    qint64 senderCpuMs = -1;
    qint64 receiverCpuMs = -1; // the receiver's whole life, start-up and idle time included
};

// One run in a fresh saveRoot. It starts the receiver and waits up to 20 s for its port, starts
// the sender and waits up to 60 s for READY, sends GO and waits for RESULT. Returns nullopt if the
// port, READY or RESULT never arrives; the Child destructors kill whatever is still running on
// return.
std::optional<SendFigures> velacastSend(int hubPort, const QString &source, const QString &saveRoot)
{
    QDir(saveRoot).removeRecursively();
    QDir().mkpath(saveRoot);
    Child receiver({u"receiver"_s, QString::number(hubPort), saveRoot});
    const auto port = receiver.waitFor("PORT", 20'000);
    if (!port) {
        return std::nullopt;
    }
    // The sender keeps its records of unfinished uploads next to the receiver's files, as on a real disk.
    Child sender({u"sender"_s, QString::number(hubPort), QString::fromLatin1(*port), source,
                  saveRoot + u"/sender-support"_s});
    if (!sender.waitFor("READY", 60'000)) {
        std::fprintf(stderr, "sender not ready: %s\n", qPrintable(sender.state()));
        return std::nullopt;
    }
    sender.write("GO");
    const auto result = sender.waitFor("RESULT");
    const auto senderRss = sender.waitFor("RSS", 20'000);
    // Each child prints CPU before RSS, so by the time RSS has arrived CPU is already stored and a
    // short wait is enough. The same holds for the receiver below.
    const auto senderCpu = sender.waitFor("CPU", 1'000);
    // Closed only after the sender has reported, so the receiver stays up for the whole upload.
    receiver.closeInput();
    const auto receiverRss = receiver.waitFor("RSS", 20'000);
    const auto receiverCpu = receiver.waitFor("CPU", 1'000);

    // Removed before the result is checked, so failed runs are cleaned up too.
    QDir(saveRoot).removeRecursively();
    if (!result) {
        std::fprintf(stderr, "sender gave no result: %s\n", qPrintable(sender.state()));
        return std::nullopt;
    }
    // Missing fields turn into empty values and parse as 0.
    const QList<QByteArray> parts = result->split(' ');
    SendFigures figures;
    figures.seconds = parts.value(0).toLongLong() / 1000.0;
    figures.bytes = parts.value(1).toLongLong();
    figures.completed = parts.value(2).toLongLong();
    figures.inputs = parts.value(3).toLongLong();
    figures.senderRssKiB = senderRss ? senderRss->toLongLong() : -1;
    figures.receiverRssKiB = receiverRss ? receiverRss->toLongLong() : -1;
    figures.senderCpuMs = senderCpu ? senderCpu->toLongLong() : -1;
    figures.receiverCpuMs = receiverCpu ? receiverCpu->toLongLong() : -1;
    return figures;
}

// Asks the system for a free loopback port. The probe closes on return, so socat can then bind
// that port.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// socat from the file to a TCP listener that writes it to a file; seconds from the sending socat's start to the
// receiving socat's end.
std::optional<double> socatSend(const QString &source, const QString &targetDir)
{
    QDir().mkpath(targetDir);
    const QString target = targetDir + u"/socat.bin"_s;
    const quint16 port = freePort();
    QProcess listener;
    // -u copies in one direction only and -b sets 1 MiB transfers. The listener creates or
    // truncates the target and writes whatever arrives.
    listener.start(u"socat"_s, {u"-u"_s, u"-b"_s, u"1048576"_s,
                                u"TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr"_s.arg(port),
                                u"OPEN:%1,creat,trunc"_s.arg(target)});
    if (!listener.waitForStarted()) {
        return std::nullopt;
    }
    QThread::msleep(200); // let it listen
    QElapsedTimer clock;
    // The clock starts before the talker is launched and stops when the listener ends, which
    // happens after it has written and closed the target.
    clock.start();
    QProcess talker;
    talker.start(u"socat"_s, {u"-u"_s, u"-b"_s, u"1048576"_s, u"OPEN:%1"_s.arg(source),
                              u"TCP:127.0.0.1:%1"_s.arg(port)});
    // Each socat gets up to 600 s; a timeout gives nullopt.
    if (!talker.waitForFinished(600'000) || !listener.waitForFinished(600'000)) {
        return std::nullopt;
    }
    const double seconds = clock.elapsed() / 1000.0;
    // Complete only if the sizes match; the target is removed either way.
    const bool complete = QFileInfo(target).size() == QFileInfo(source).size();
    QFile::remove(target);
    if (!complete) {
        return std::nullopt;
    }
    return seconds;
}

// Writes exactly `size` bytes and cuts the last block short, e.g. 4096 bytes is one write of 4096
// out of the 1 MiB block. The global generator gives different content on every run.
bool writeRandomFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < size;) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        const qint64 n = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), n) != n) {
            return false;
        }
        written += n;
    }
    return true;
}

// The type of the file system that holds `path`, e.g. "tmpfs" or "ext4".
QString fsType(const QString &path)
{
    return QString::fromLatin1(QStorageInfo(path).fileSystemType());
}

// Runs the whole benchmark: default folders, a fresh start, the hub, the source file, then the
// single-file rounds for each target, then the small files. Every failure that is not fatal is
// printed and counts against the goals.
int orchestrate(qint64 mib, int smallFiles, int rounds, QString diskDir, QString tmpfsDir)
{
    if (diskDir.isEmpty()) {
        diskDir = QDir::homePath() + u"/.cache/velacast-bench"_s;
    }
    if (tmpfsDir.isEmpty()) {
        tmpfsDir = u"/dev/shm/velacast-bench"_s;
    }
    QDir(diskDir).removeRecursively();
    QDir(tmpfsDir).removeRecursively();
    QDir().mkpath(diskDir + u"/source"_s);
    QDir().mkpath(tmpfsDir);

    // Port 0 lets the hub take a free port, which serverPort reports once advertiseSession has
    // started it.
    LocalTransportService::Options options;
    options.port = 0;
    LocalTransportService hub(std::make_unique<SilentAdvertiser>(),
                              []() -> QCoro::Task<std::optional<QString>> { co_return u"127.0.0.1"_s; }, options);
    const Session session(kSessionId, kSessionCode, std::nullopt, true, false, {}, {}, DateTime::now());
    // Starting the hub is the only step here whose failure ends the benchmark.
    if (!QCoro::waitFor(hub.advertiseSession(session))) {
        std::fprintf(stderr, "the hub did not start\n");
        return 1;
    }
    const int hubPort = hub.serverPort();

    const QString source = diskDir + u"/source/big.bin"_s;
    // E.g. 1024 MiB gives 1073741824 bytes.
    const qint64 size = mib * 1024 * 1024;
    std::printf("Preparing a %lld MiB source file in %s ...\n", static_cast<long long>(mib), qPrintable(diskDir));
    std::fflush(stdout);
    if (!writeRandomFile(source, size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
        return 1;
    }

    qint64 senderPeak = 0;
    qint64 receiverPeak = 0;
    const QList<std::pair<QString, QString>> targets{{u"disk"_s, diskDir + u"/target"_s},
                                                     {u"tmpfs"_s, tmpfsDir + u"/target"_s}};
    std::printf("\nOne file of %lld MiB over loopback (best of %d rounds)\n", static_cast<long long>(mib), rounds);
    std::printf("%-6s %-8s %12s %12s %8s   %s\n", "target", "fs", "socat MB/s", "VelaCast MB/s", "ratio",
                "CPU s of the best VelaCast run: sender / receiver / elapsed");
    bool diskGoal = false;
    for (const auto &[label, dir] : targets) {
        double bestSocat = 0;
        double bestOurs = 0;
        SendFigures bestFigures;
        // Each round runs socat first, then our transfer. The best result is the highest rate in
        // MB of 10^6 bytes, e.g. 1073741824 bytes in 2.0 s is 536.9 MB/s.
        for (int round = 0; round < rounds; ++round) {
            if (const auto seconds = socatSend(source, dir)) {
                bestSocat = std::max(bestSocat, size / *seconds / 1e6);
            }
            if (const auto ours = velacastSend(hubPort, source, dir)) {
                // A run counts toward the best only with exactly one completion carrying every
                // byte. Its memory peaks are recorded even when the upload was incomplete.
                if (ours->completed == 1 && ours->bytes == size) {
                    if (size / ours->seconds / 1e6 > bestOurs) {
                        bestOurs = size / ours->seconds / 1e6;
                        bestFigures = *ours;
                    }
                } else {
                    std::fprintf(stderr, "VelaCast upload did not complete\n");
                }
                senderPeak = std::max(senderPeak, ours->senderRssKiB);
                receiverPeak = std::max(receiverPeak, ours->receiverRssKiB);
            }
        }
        // The ratio is 0 when no socat run succeeded.
        const double ratio = bestSocat > 0 ? bestOurs / bestSocat : 0;
        if (label == u"disk"_s) {
            // Only the disk row decides the throughput goal.
            diskGoal = ratio >= 0.9;
        }
        std::printf("%-6s %-8s %12.0f %12.0f %8.2f   %.2f / %.2f / %.2f\n", qPrintable(label),
                    qPrintable(fsType(QFileInfo(dir).absolutePath())), bestSocat, bestOurs, ratio,
                    bestFigures.senderCpuMs / 1000.0, bestFigures.receiverCpuMs / 1000.0, bestFigures.seconds);
        std::fflush(stdout);
    }
    // Peaks are kept in KiB and shown in MiB. They start at 0, so a missing report (-1) never
    // lowers them.
    std::printf("\nPeak resident set: sender %.1f MiB, receiver %.1f MiB (goal: under 64 MiB each)\n",
                senderPeak / 1024.0, receiverPeak / 1024.0);

    // A folder of small files.
    if (smallFiles < 1) {
        // A negative count is clamped to 0, which skips both the file creation and the runs.
        smallFiles = 0;
    }
    const QString folder = diskDir + u"/source/small"_s;
    QDir().mkpath(folder);
    for (int i = 0; i < smallFiles; ++i) {
        // Names are padded to five digits, e.g. i = 42 gives f00042.bin.
        writeRandomFile(folder + u"/f%1.bin"_s.arg(i, 5, 10, QLatin1Char('0')), 4096);
    }
    double filesPerSecond = 0;
    for (const auto &[label, dir] : smallFiles > 0 ? targets : QList<std::pair<QString, QString>>{}) {
        const auto figures = velacastSend(hubPort, folder, dir);
        // An incomplete folder is reported and the next target still runs; filesPerSecond stays 0
        // unless the disk run completes.
        if (!figures || figures->completed != smallFiles) {
            std::printf("\n%d files of 4 KiB into %s: incomplete (%lld done)\n", smallFiles, qPrintable(label),
                        static_cast<long long>(figures ? figures->completed : 0));
            continue;
        }
        // E.g. 5000 files in 4.0 s is 1250 files/s.
        const double rate = figures->completed / figures->seconds;
        if (label == u"disk"_s) {
            filesPerSecond = rate;
        }
        std::printf("\n%d files of 4 KiB into %s: %.2f s, %.0f files/s (goal: at least 500)", smallFiles,
                    qPrintable(label), figures->seconds, rate);
    }
    // The memory goal compares KiB against 64 * 1024; the files-per-second goal uses the disk rate
    // alone.
    std::printf("\n\nGoals: ratio on disk >= 0.9: %s; RSS < 64 MiB: %s; small files >= 500/s: %s\n",
                diskGoal ? "met" : "NOT met",
                senderPeak < 64 * 1024 && receiverPeak < 64 * 1024 ? "met" : "NOT met",
                filesPerSecond >= 500 ? "met" : "NOT met");
    QDir(diskDir).removeRecursively();
    QDir(tmpfsDir).removeRecursively();
    // The hub is closed last, after every child has gone.
    QCoro::waitFor(hub.closeAll());
    return 0;
}

} // namespace

// One executable plays three roles chosen by the first argument: "receiver <hubPort> <saveRoot>",
// "sender <hubPort> <receiverPort> <path> <supportDir>", or else the orchestrator, whose arguments
// are optional and fall back to 1024 MiB, 5000 files and 2 rounds.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == u"receiver"_s) {
        return runReceiver(args.value(1).toInt(), args.value(2));
    }
    if (args.value(0) == u"sender"_s) {
        return runSender(args.value(1).toInt(), args.value(2).toInt(), args.value(3), args.value(4));
    }
    return orchestrate(args.value(0, u"1024"_s).toLongLong(), args.value(1, u"5000"_s).toInt(),
                       args.value(2, u"2"_s).toInt(), args.value(3), args.value(4));
}
