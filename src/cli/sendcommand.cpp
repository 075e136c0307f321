/*
 * Runs the send command as a coroutine: it gathers the files and folders named on the command
 * line, resolves the target from a join link, an IPv4 address or a DNS-SD device name, joins that
 * device's session as a guest, and waits for the host participant and its file receiver to answer.
 * Uploads of the same files left unfinished by an earlier run to that host resume from the
 * outgoing transfer registry; the rest go through a fresh upload stream that runs alongside the
 * polling loop in run(). That loop feeds TransferProgress, watches for interrupt, session end and
 * connection loss, and sets the exit status. interrupt() only sets a flag that the wait loops
 * check.
 */
#include "sendcommand.h"

#include "messaging/wsmessagingservice.h"
#include "model/session.h"
#include "protocol/sessionmessages.h"
#include "session/deviceservice.h"
#include "transfer/folderaccessservice.h"
#include "transfer/send/outgoingtransferregistry.h"
#include "transfer/send/wsfiletransferservice.h"
#include "transferprogress.h"

#include <QCoroAsyncGenerator>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velacast::cli {

namespace {

// Poll step shared by the wait loops; the millisecond limits below are compared with QElapsedTimer
// readings taken in those loops.
constexpr auto kPollInterval = 100ms;
// How long DNS-SD results are searched for the target before giving up.
constexpr qint64 kFindTargetMs = 5000;
constexpr qint64 kHostAnswerMs = 20000;
constexpr qint64 kReceiverAnswerMs = 20000;
// How long the messaging connection may stay down before the send stops.
constexpr qint64 kConnectionLossMs = 10000;
// How long after the upload loop starts restored uploads may take to report a first value before
// they count as not resumed.
constexpr qint64 kRestoreStartMs = 30000;

// Keys an input by its cleaned path and relative path joined by a newline, so a file sent alone
// and inside a folder give different keys; used to match inputs with registry records.
QString inputKey(const QString &path, const std::optional<QString> &relativePath)
{
    return QDir::cleanPath(path) + u'\n' + relativePath.value_or(QString());
}

} // namespace

SendCommand::SendCommand(ServiceRegistry *registry, Output output, QString target, QStringList paths,
                         QObject *parent)
    : QObject(parent)
    , m_registry(registry)
    , m_output(output)
    , m_targetText(std::move(target))
    , m_paths(std::move(paths))
{
}

SendCommand::~SendCommand() = default;

void SendCommand::interrupt()
{
    m_interrupted = true;
}

// The error always goes to the error output; in JSON mode an error event also goes out, carrying
// any fields of an extra object.
void SendCommand::_fail(const QString &text, const Json &extra)
{
    Output::error(text);
    if (m_output.json) {
        Json event = extra.is_object() ? extra : Json::object();
        event["event"] = "error";
        event["message"] = text.toStdString();
        m_output.event(event);
    }
}

int SendCommand::_collectInputs()
{
    for (const QString &argument : std::as_const(m_paths)) {
        const QFileInfo info(argument);
        // Any missing, unreadable or odd argument stops collection with exitUsage before anything
        // is contacted.
        if (!info.exists()) {
            _fail(u"no such file or folder: %1"_s.arg(argument));
            return exitUsage;
        }
        const QString absolute = QDir::cleanPath(info.absoluteFilePath());
        if (info.isDir()) {
            QString error;
            const QList<FolderAccessEntry> entries = FolderAccessService::listFiles(absolute, &error);
            if (!error.isEmpty() || !info.isReadable() || !info.isExecutable()) {
                _fail(u"cannot read the folder %1%2"_s.arg(argument, error.isEmpty() ? QString() : u": "_s + error));
                return exitUsage;
            }
            // The folder itself is the root of the relative paths, so that the receiver rebuilds it by its name.
            const QString root = QDir(absolute).dirName().isEmpty() ? u"folder"_s : QDir(absolute).dirName();
            for (const FolderAccessEntry &entry : entries) {
                const QFileInfo file(entry.path);
                m_inputs.append({.uri = QUrl::fromLocalFile(entry.path),
                                 .displayName = file.fileName(),
                                 .relativePath = root + u'/' + entry.relativePath,
                                 .localPath = entry.path,
                                 .fileSize = file.size()});
                // m_totalBytes sums sizes at collection time; progress expects it and the summary
                // prints it.
                m_totalBytes += file.size();
            }
        } else if (info.isFile()) {
            if (!info.isReadable()) {
                _fail(u"cannot read the file %1"_s.arg(argument));
                return exitUsage;
            }
            m_inputs.append({.uri = QUrl::fromLocalFile(absolute),
                             .displayName = info.fileName(),
                             .localPath = absolute,
                             .fileSize = info.size()});
            m_totalBytes += info.size();
        } else {
            _fail(u"not a file or folder: %1"_s.arg(argument));
            return exitUsage;
        }
    }
    // Only folders can add no inputs, so an empty list means every argument was an empty folder.
    if (m_inputs.isEmpty()) {
        _fail(u"nothing to send: the folders given hold no files"_s);
        return exitUsage;
    }
    return exitOk;
}

QCoro::Task<std::optional<SendCommand::Target>> SendCommand::_resolveTarget()
{
    const QString text = m_targetText.trimmed();
    // A join link carries session id, code, host and port, so no lookup is needed; the host also
    // serves as the display name.
    if (text.startsWith(u"velacast:"_s, Qt::CaseInsensitive)) {
        QString error;
        const std::optional<SessionJoinLink> link = SessionJoinLink::parse(text, &error);
        if (!link) {
            _fail(u"this join link cannot be used: %1"_s.arg(error));
            m_resolveStatus = exitUsage;
            co_return std::nullopt;
        }
        co_return Target{link->sessionId, link->code, link->host, link->port, link->host};
    }

    static const QRegularExpression addressPattern(u"^(\\d{1,3}(?:\\.\\d{1,3}){3})(?::(\\d{1,5}))?$"_s);
    const QRegularExpressionMatch address = addressPattern.match(text);
    std::optional<int> port;
    if (address.hasMatch()) {
        const QHostAddress parsed(address.captured(1));
        const int givenPort = address.captured(2).isEmpty() ? 0 : address.captured(2).toInt();
        if (parsed.protocol() != QAbstractSocket::IPv4Protocol || givenPort > 65535
            || (!address.captured(2).isEmpty() && givenPort < 1)) {
            _fail(u"not an IPv4 address with an optional port: %1"_s.arg(text));
            m_resolveStatus = exitUsage;
            co_return std::nullopt;
        }
        if (givenPort > 0)
            port = givenPort;
        // An address that nothing answers at needs no DNS-SD lookup (browsing goes on meanwhile).
        const int hubPort = port.value_or(Session::kDefaultHostPort);
        // Without a port the default host port is probed, with a 3 s limit.
        if (const std::optional<QString> error = co_await probeTcp(address.captured(1), hubPort, 3s)) {
            _fail(u"cannot reach %1:%2: %3"_s.arg(address.captured(1)).arg(hubPort).arg(*error));
            co_return std::nullopt;
        }
    }

    // A name or address is looked up among the devices found by DNS-SD.
    DeviceService *devices = m_registry->deviceService();
    QElapsedTimer waited;
    waited.start();
    while (!m_interrupted) {
        const QList<NearbyDevice> nearby = devices->nearbyDevices();
        // Two passes over one list: a case-sensitive name match wins over a case-insensitive one;
        // for an address both passes compare the host and, if given, the port.
        for (const bool exact : {true, false}) {
            for (const NearbyDevice &device : nearby) {
                const bool match = address.hasMatch()
                    ? device.host == address.captured(1) && (!port || device.port == *port)
                    : device.name.compare(text, exact ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0;
                if (match)
                    co_return Target{device.id, device.code, device.host, device.port, device.name};
            }
        }
        // Checked after a full scan, so a device that appears on the last poll still matches; the
        // search ends after about 5 s.
        if (waited.elapsed() > kFindTargetMs)
            break;
        co_await QCoro::sleepFor(kPollInterval);
    }
    if (m_interrupted)
        co_return std::nullopt;

    // Here the TCP probe succeeded but no advertised device matched the address.
    if (address.hasMatch()) {
        const QString host = address.captured(1);
        const int hubPort = port.value_or(Session::kDefaultHostPort);
        _fail(u"%1:%2 answers, but no VelaCast session is advertised there; send to its join link instead"_s
                  .arg(host)
                  .arg(hubPort));
        co_return std::nullopt;
    }
    QStringList names;
    for (const NearbyDevice &device : devices->nearbyDevices())
        names.append(u'"' + device.name + u'"');
    _fail(names.isEmpty() ? u"no device named \"%1\" nearby (no VelaCast device was found)"_s.arg(text)
                          : u"no device named \"%1\" nearby (found: %2)"_s.arg(text, names.join(u", "_s)));
    co_return std::nullopt;
}

void SendCommand::_adoptInterruptedUploads(const QString &sessionId, const QString &localId)
{
    const std::optional<QString> support = m_registry->folders()->applicationSupport();
    // The registry lives in the application support folder, so without one nothing is adopted.
    if (!support)
        return;
    QHash<QString, const TransferFileInput *> inputsByKey;
    for (const TransferFileInput &input : std::as_const(m_inputs))
        inputsByKey.insert(inputKey(*input.localPath, input.relativePath), &input);

    OutgoingTransferRegistry records(*support);
    records.load();
    QList<PendingOutgoingTransfer> candidates = records.records().values();
    // The newest record of a file and receiver wins; older ones are dropped.
    std::sort(candidates.begin(), candidates.end(), [](const auto &a, const auto &b) {
        // Newest first, so the first record seen for an input and receiver is the newest.
        return b.createdAt < a.createdAt;
    });
    QSet<QString> taken;
    for (PendingOutgoingTransfer record : std::as_const(candidates)) {
        const QString key = inputKey(record.sourcePath, record.relativePath);
        // Only records made by this device for one of the current inputs are considered; others
        // stay in the registry untouched.
        if (record.fromId != localId || !inputsByKey.contains(key))
            continue;
        const QFileInfo source(record.sourcePath);
        // Reusable only if the source is still a file of the recorded size and, when a
        // modification time was recorded, still has that time.
        const bool unchanged = source.isFile() && source.size() == record.size
            && (!record.sourceLastModifiedMs
                || OutgoingTransferRegistry::safeLastModifiedMs(record.sourcePath) == record.sourceLastModifiedMs);
        // Changed sources and older duplicates for the same input and receiver are deleted from
        // the registry, not just skipped.
        if (!unchanged || taken.contains(key + u'\n' + record.toId)) {
            records.remove(record.transferId);
            continue;
        }
        taken.insert(key + u'\n' + record.toId);
        // The record moves to the session being joined and is saved, so the later restore finds it
        // there.
        record.sessionId = sessionId;
        records.persist(record);
        // Grouped by input key; run() keeps those whose receiver is the host.
        m_resumable[key].append(record);
    }
}

QCoro::Task<std::optional<Participant>> SendCommand::_waitForHost(const Target &target)
{
    SessionController *controller = m_registry->sessionController();
    QElapsedTimer waited;
    waited.start();
    while (!m_interrupted) {
        // Set by the session-error handler connected in run().
        if (m_joinRefused) {
            _fail(u"%1 did not let this device join: %2"_s.arg(target.name, *m_joinRefused));
            co_return std::nullopt;
        }
        const SessionState &state = controller->state();
        if (!state.currentSession) {
            _fail(u"could not join the session of %1: %2"_s.arg(target.name,
                                                                 state.errorMessage.value_or(u"no session"_s)));
            co_return std::nullopt;
        }
        std::optional<Participant> any;
        for (const Participant &p : state.currentSession->participants()) {
            // Eligible participants are remote, with a non-blank host address and a positive file
            // port.
            if (p.isLocalDevice() || !p.hostAddress() || p.hostAddress()->trimmed().isEmpty() || p.filePort().value_or(0) <= 0)
                continue;
            // A participant at the exact address the target was reached at is taken at once.
            if (*p.hostAddress() == target.host)
                co_return p;
            if (!any)
                any = p;
        }
        // The host may announce another of its addresses than the one it was reached at.
        if (any && waited.elapsed() > 3000)
            co_return any;
        if (waited.elapsed() > kHostAnswerMs) {
            _fail(u"%1 (%2:%3) did not answer in the session; is VelaCast running there?"_s.arg(target.name, target.host)
                      .arg(target.port));
            co_return std::nullopt;
        }
        co_await QCoro::sleepFor(kPollInterval);
    }
    co_return std::nullopt;
}

QCoro::Task<> SendCommand::_sendFresh(QList<TransferFileInput> files, Participant local, QString sessionId,
                                      Participant recipient)
{
    // The stream yields transfer values as the upload goes; each is tracked, synced into the
    // session state and shown in progress.
    QPointer<SendCommand> self(this);
    // Tells the loop in run() that the stream finished; left false if the object is gone.
    m_freshDone = false;
    FileTransferService *sender = m_registry->fileSender();
    QPointer<SessionNetworkCoordinator> coordinator(m_registry->coordinator());
    auto stream = sender->sendFiles(std::move(files), local, sessionId, {recipient});
    for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
        if (!self)
            co_return;
        const FileTransfer transfer = *it;
        m_tracked.insert(transfer.id());
        if (coordinator)
            coordinator->syncTransferIntoState(transfer);
        m_progress->update(transfer);
        // On interrupt this stops pulling from the stream; run() then stops the uploads through
        // discardFileSender.
        if (m_interrupted)
            break;
    }
    if (self)
        m_freshDone = true;
}

// Leaves the session and passes the status through; the failures after the host was sought return
// through it.
QCoro::Task<int> SendCommand::_leave(int status)
{
    co_await m_registry->leaveCurrentSession();
    co_return status;
}

QCoro::Task<int> SendCommand::run()
{
    QPointer<SendCommand> self(this);
    if (const int status = _collectInputs(); status != exitOk)
        co_return status;

    DeviceService *devices = m_registry->deviceService();
    // Browsing starts before resolution so DNS-SD results can arrive while _resolveTarget probes
    // an address.
    if (!co_await devices->startBrowsing() || !self)
        co_return exitFailed;
    const std::optional<Target> target = co_await _resolveTarget();
    if (!self || !target)
        co_return self ? m_resolveStatus : exitFailed;
    if (m_output.json)
        m_output.event({{"event", "target"},
                        {"name", target->name.toStdString()},
                        {"address", target->host.toStdString()},
                        {"port", target->port},
                        {"code", target->code.toStdString()},
                        {"sessionId", target->sessionId.toStdString()}});
    // The hub port is probed, with a 5 s limit, before joining.
    if (const std::optional<QString> error = co_await probeTcp(target->host, target->port, 5s)) {
        if (self)
            _fail(u"cannot reach %1 at %2:%3: %4"_s.arg(target->name, target->host).arg(target->port).arg(*error));
        co_return exitFailed;
    }
    if (!self)
        co_return exitFailed;

    const QString localId = devices->deviceId().value_or(QString());
    // Adopted before joining, so matching records already carry the target's session id.
    _adoptInterruptedUploads(target->sessionId, localId);

    // Join as a guest, as the desktop program does when a nearby device is picked.
    const Participant local(localId, devices->deviceName(), ParticipantRole::guest, ParticipantStatus::connected, true);
    // A local Session for the target, with only this device as participant, which the controller
    // joins at the target's host and port.
    const Session session(target->sessionId, target->code, u"Session "_s + target->code, false, false, {local}, {},
                          DateTime::now(), std::nullopt, target->host, target->port);
    SessionController *controller = m_registry->sessionController();
    controller->joinSession(local, session);
    co_await m_registry->enterCurrentSession();
    if (!self)
        co_return exitFailed;
    // A session-error message records the refusal reason, falling back to "message" and then
    // "refused"; _waitForHost and the upload loop both check it.
    connect(m_registry->messaging(), &MessagingService::messageReceived, this, [this](const Json &message) {
        if (message.value("type", std::string()) == sessionmessages::type::sessionError)
            m_joinRefused = QString::fromStdString(message.value("reason", message.value("message", std::string("refused"))));
    });

    const std::optional<Participant> host = co_await _waitForHost(*target);
    if (!self)
        co_return exitFailed;
    if (!host) {
        if (m_interrupted)
            _fail(u"interrupted before anything was sent"_s);
        co_return co_await _leave(exitFailed);
    }
    // The host's receiver must answer before the first upload: a resume query that nobody answers costs the whole
    // attempt.
    {
        QElapsedTimer waited;
        waited.start();
        bool answered = false;
        // Each probe waits up to 2 s, with 250 ms between attempts, for 20 s in total.
        while (!m_interrupted && waited.elapsed() < kReceiverAnswerMs) {
            answered = co_await receiverAnswers(*host->hostAddress(), *host->filePort(), 2s);
            if (!self)
                co_return exitFailed;
            if (answered)
                break;
            co_await QCoro::sleepFor(250ms);
            if (!self)
                co_return exitFailed;
        }
        // An interrupt is reported by the next check instead, so both interrupted paths print the
        // same message.
        if (!answered && !m_interrupted) {
            _fail(u"the receiver of %1 does not answer at %2:%3"_s.arg(host->displayName(), *host->hostAddress())
                      .arg(*host->filePort()));
            co_return co_await _leave(exitFailed);
        }
    }
    if (m_interrupted) {
        _fail(u"interrupted before anything was sent"_s);
        co_return co_await _leave(exitFailed);
    }
    if (m_output.json)
        m_output.event({{"event", "joined"},
                        {"host", host->displayName().toStdString()},
                        {"hostId", host->id().toStdString()},
                        {"files", m_inputs.size()},
                        {"bytes", m_totalBytes}});
    else
        m_output.line(u"Sending %1 file(s), %2, to %3 (%4)"_s.arg(m_inputs.size())
                          .arg(formatBytes(double(m_totalBytes)), host->displayName(), *host->hostAddress()));

    m_progress = new TransferProgress(m_output, this);
    // Progress expects every input, restored ones included.
    m_progress->expect(int(m_inputs.size()), m_totalBytes);

    // Interrupted uploads of these files to this device continue; everything else is sent anew.
    QSet<QString> restored;
    QList<TransferFileInput> fresh;
    for (const TransferFileInput &input : std::as_const(m_inputs)) {
        const QString key = inputKey(*input.localPath, input.relativePath);
        bool resumes = false;
        // An input resumes if any of its records targets this host; all such record ids are
        // tracked.
        for (const PendingOutgoingTransfer &record : m_resumable.value(key)) {
            if (record.toId == host->id()) {
                restored.insert(record.transferId);
                resumes = true;
            }
        }
        if (!resumes)
            fresh.append(input);
    }
    m_tracked.unite(restored);
    // Restoring needs the WebSocket sender, so it runs only when the sender is one.
    auto *sender = qobject_cast<WsFileTransferService *>(m_registry->fileSender());
    if (!restored.isEmpty() && sender) {
        if (!m_output.json)
            m_output.line(u"Resuming %1 interrupted file(s)"_s.arg(restored.size()));
        co_await sender->restorePendingTransfers(*controller->state().currentSession);
        if (!self)
            co_return exitFailed;
    }
    // Started without co_await: the stream runs while the loop below polls, and sets m_freshDone
    // when done.
    if (!fresh.isEmpty())
        _sendFresh(fresh, controller->state().localParticipant().value_or(local), target->sessionId, *host);

    QString stopReason;
    QElapsedTimer started, disconnected;
    started.start();
    while (true) {
        co_await QCoro::sleepFor(kPollInterval);
        if (!self)
            co_return exitFailed;
        const SessionState &state = controller->state();
        if (state.currentSession) {
            // Progress is also fed from the session state, which is how restored uploads, absent
            // from the fresh stream, get counted.
            for (const FileTransfer &t : state.currentSession->transfers())
                if (t.direction() == TransferDirection::upload && m_tracked.contains(t.id()))
                    m_progress->update(t);
        }
        if (m_interrupted) {
            stopReason = u"interrupted; the files that did not finish continue from where they stopped when the "
                         "same send runs again"_s;
            break;
        }
        if (state.sessionEndReason || !state.currentSession || m_joinRefused) {
            stopReason = u"%1 left the session"_s.arg(host->displayName());
            break;
        }
        // disconnected times one continuous outage: any connected poll resets it, so the send
        // stops only after 10 s without a connection.
        if (m_registry->messaging()->isConnected()) {
            disconnected.invalidate();
        } else if (!disconnected.isValid()) {
            disconnected.start();
        } else if (disconnected.elapsed() > kConnectionLossMs) {
            stopReason = u"lost the connection to %1"_s.arg(host->displayName());
            break;
        }
        if (m_freshDone && m_progress->unfinishedCount() == 0) {
            // Every transfer ended, restored ones included (they are known once a value of theirs arrived).
            int known = 0;
            for (const QString &id : std::as_const(restored))
                known += m_progress->knows(id);
            // Example: 3 restored and 2 known after 30 s stops with "1 interrupted file(s) could
            // not be resumed"; before 30 s the loop keeps waiting.
            if (known == restored.size())
                break;
            if (started.elapsed() > kRestoreStartMs) {
                stopReason = u"%1 interrupted file(s) could not be resumed; run the send again"_s.arg(restored.size() - known);
                break;
            }
        }
    }

    if (!stopReason.isEmpty()) {
        // Stop every upload where it is. Nothing is cancelled: records and partial files stay for the next run.
        m_registry->discardFileSender();
        co_await QCoro::sleepFor(200ms);
        if (!self)
            co_return exitFailed;
    }
    m_progress->finish();
    const QList<FileTransfer> failures = m_progress->unsuccessful();
    const int completed = m_progress->completedCount();
    // exitOk only when the loop ended by completion and no transfer was unsuccessful.
    const int status = stopReason.isEmpty() && failures.isEmpty() ? exitOk : exitFailed;
    // Unsuccessful transfers that never reached a terminal status print "not finished"; the others
    // print their error or status name.
    for (const FileTransfer &t : failures)
        Output::error(u"%1: %2"_s.arg(t.fileName(), isTerminal(t.status())
                                                        ? describeTransferError(t.errorMessage().value_or(enumName(t.status())))
                                                        : u"not finished"_s));
    if (!stopReason.isEmpty())
        _fail(stopReason);
    if (m_output.json)
        m_output.event({{"event", "done"},
                        {"completed", completed},
                        {"failed", failures.size()},
                        {"status", status}});
    else if (status == exitOk)
        m_output.line(u"Sent %1 file(s), %2, to %3 in %4"_s.arg(completed)
                          .arg(formatBytes(double(m_totalBytes)), host->displayName(),
                               formatDuration(double(started.elapsed()) / 1000.0)));
    else
        Output::error(u"%1 of %2 file(s) sent"_s.arg(completed).arg(m_tracked.size()));
    co_return co_await _leave(status);
}

} // namespace velacast::cli
