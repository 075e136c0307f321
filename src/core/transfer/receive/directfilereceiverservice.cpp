/*
 * Runs an HTTP server that receives files from a session peer. A file arrives either as a POST
 * upload or over a WebSocket; a POST needs a resume query, sent earlier over the messaging
 * channel, to prepare it. A resume query chooses or reuses a target file, records a resume entry
 * (in memory and, through the registry, on disk) and stores a prepared upload with an expiry time;
 * the later POST must name the same transfer and start at the offset held. Each running receive
 * claims its transfer id, so a newer query or POST supersedes the older one. Every receive ends in
 * finishReceive, which checks the hash, keeps a partial file for resuming or deletes it, and
 * reports through the incomingTransfer signal and outgoing messages. Completed transfers are kept
 * in a bounded list, so a repeated query can be answered as already complete.
 */
#include "transfer/receive/directfilereceiverservice.h"

#include "platform/logline.h"
#include "http/httpexchange.h"
#include "http/httpserver.h"
#include "model/datetime.h"
#include "model/participant.h"
#include "platform/platformfolders.h"
#include "platform/sha256.h"
#include "messaging/messagingservice.h"
#include "transfer/receive/httpuploadreceive.h"
#include "transfer/receive/websocketreceive.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace velacast {

namespace dt = directtransfer;

namespace {

// Bytes taken from an upload's body and written to its file in one go.
constexpr qint64 kUploadChunkSize = limits::receiveChunkSize;

// Wraps a Latin-1 C string; used for the protocol's path, key and reason constants.
QString text(const char *latin1)
{
    return QString::fromLatin1(latin1);
}

// Save folder candidates in this order: downloads, documents (empty when there is none), temporary
// (the system temp path as fallback), then the chosen receive folder; they are handed to m_paths.
SaveFolderCandidates candidatesFrom(const platform::PlatformFolders &folders)
{
    return {folders.downloads(), folders.documents().value_or(QString()),
            folders.temporary().value_or(QDir::tempPath()), folders.chosenReceiveFolder()};
}

// Folder where the resume registry keeps its persisted entries, falling back to the system temp
// path.
QString supportFolderFrom(const platform::PlatformFolders &folders)
{
    return folders.applicationSupport().value_or(QDir::tempPath());
}

// Fraction of the size received, clamped to 0..1. For example, 300 of 1200 bytes gives 0.25. A
// zero or negative size gives 0 instead of dividing by zero.
double clampedProgress(qint64 received, qint64 size)
{
    if (size <= 0)
        return 0;
    return std::clamp(double(received) / double(size), 0.0, 1.0);
}

// Only these two reasons map to the cancelled status in finishReceive; every other failure reason
// reports failed.
bool isCancelReason(const QString &reason)
{
    return reason == QLatin1String(dt::reason::cancelled) || reason == QLatin1String(dt::reason::userCancelled);
}

// A missing file reads as 0 bytes, so a target that was never created counts as holding nothing.
qint64 fileLength(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

} // namespace

DirectFileReceiverService::DirectFileReceiverService(const platform::PlatformFolders &folders, quint16 port,
                                                     QObject *parent)
    : DirectFileReceiverService(folders, port, Options{}, parent)
{
}

DirectFileReceiverService::DirectFileReceiverService(const platform::PlatformFolders &folders, quint16 port,
                                                     const Options &options, QObject *parent)
    : ReceiveHost(parent), m_port(port), m_options(options), m_paths(candidatesFrom(folders)),
      m_registry(supportFolderFrom(folders))
{
    // m_clock is the monotonic base for every prepared upload's expiresAtMs, so it starts before
    // any deadline can be computed.
    m_clock.start();
    // Single-shot because _scheduleExpiry rearms it for the earliest remaining deadline after each
    // change.
    m_expiryTimer.setSingleShot(true);
    connect(&m_expiryTimer, &QTimer::timeout, this, &DirectFileReceiverService::_expirePreparedUploads);
}

DirectFileReceiverService::~DirectFileReceiverService()
{
    // Receives still running end here, while every member is alive; they hold only weak references afterwards.
    m_disposed = true;
    // m_disposed is already set, so anything a receive reports while the server closes is dropped
    // by _sendMessage and _emitIncomingTransfer.
    stop();
}

// Lifecycle -----------------------------------------------------------------------------------------------------------

bool DirectFileReceiverService::start(const QString &localParticipantId, MessageSink sink)
{
    // An empty id keeps the one from an earlier start.
    if (!localParticipantId.isEmpty())
        m_localParticipantId = localParticipantId;
    // A second start while listening can only update the id; the sink and the resume entries stay
    // as they were.
    if (m_listening)
        return true;
    updateMessaging(std::move(sink));
    return _startServing();
}

bool DirectFileReceiverService::start(const QString &localParticipantId, MessagingService *messaging)
{
    // Same flow as the sink overload, except that replies go through the messaging service and its
    // incoming messages reach handleSessionMessage.
    if (!localParticipantId.isEmpty())
        m_localParticipantId = localParticipantId;
    if (m_listening)
        return true;
    updateMessaging(messaging);
    return _startServing();
}

bool DirectFileReceiverService::_startServing()
{
    // The persisted resume entries replace the in-memory ones before binding, so the first query
    // after a restart can find a partial file kept from a previous run.
    const ResumeRegistry::Loaded loaded = m_registry.loadPersistedResumeEntries();
    _pendingResumes = loaded.entries;
    // Batch root names saved with the entries are restored into m_paths together with them.
    m_paths.replaceBatchRootNames(loaded.batchRootNames);
    return _bind();
}

void DirectFileReceiverService::updateMessaging(MessageSink sink)
{
    // Cuts any subscription to a messaging service, so a plain sink never coexists with messages
    // arriving from an earlier service.
    QObject::disconnect(_messagingSubscription);
    m_sendMessage = std::move(sink);
}

void DirectFileReceiverService::updateMessaging(MessagingService *messaging)
{
    QObject::disconnect(_messagingSubscription);
    if (!messaging) {
        m_sendMessage = nullptr;
        return;
    }
    // The lambda holds only a guarded pointer, so a send after the messaging service is destroyed
    // does nothing.
    const QPointer<MessagingService> client(messaging);
    m_sendMessage = [client](const Json &message) {
        if (client)
            client->send(message);
    };
    // The connection is kept so that a later updateMessaging or dispose can cut it; it also ends
    // with this object as its context.
    _messagingSubscription = connect(messaging, &MessagingService::messageReceived, this,
                                     &DirectFileReceiverService::handleSessionMessage);
}

bool DirectFileReceiverService::_bind()
{
    // Routes are installed once; after stop, a later start listens on the same server object
    // again.
    if (!_server) {
        _server = new HttpServer(m_options.http, this);
        // The exchange is passed as a QPointer so the coroutine can tell, after each await,
        // whether it has been deleted.
        _server->route("POST", text(dt::kUploadPath), [this](HttpExchange *exchange) {
            _handleHttpUploadRequest(QPointer<HttpExchange>(exchange));
        });
        _server->routeWebSocket(text(dt::kWebSocketPath),
                                [this](QWebSocket *socket, const HttpRequest &) { _handleWebSocket(socket); });
        // Any other request gets 200 with the liveness body, so a peer can probe whether the
        // receiver is up.
        _server->setFallback([](HttpExchange *exchange) {
            exchange->respond(200, "text/plain; charset=utf-8", QByteArray(dt::kLivenessBody));
        });
    }
    // QHostAddress::Any is tried first; if it fails, IPv4 only is tried, and the first error is
    // kept for the log line.
    if (_server->listen(QHostAddress::Any, m_port)) {
        m_listening = true;
        logLine(u"[DIRECT_RECEIVER] Listening (dual-stack) on [::]:"_s + QString::number(_server->serverPort()));
        return true;
    }
    const QString ipv6Error = _server->errorString();
    if (_server->listen(QHostAddress::AnyIPv4, m_port)) {
        m_listening = true;
        logLine(u"[DIRECT_RECEIVER] Listening (IPv4) on 0.0.0.0:"_s + QString::number(_server->serverPort())
                + u" (ipv6 bind failed: "_s + ipv6Error + u')');
        return true;
    }
    // Only the error from the last attempt is kept for callers.
    m_errorString = _server->errorString();
    return false;
}

void DirectFileReceiverService::stop()
{
    // Closing keeps the server and its routes for a later start; receives already running are not
    // touched here.
    if (_server)
        _server->close();
    m_listening = false;
}

void DirectFileReceiverService::dispose()
{
    // After dispose, no message is sent and no event is emitted, because both paths check
    // m_disposed; handleSessionMessage also ignores input from then on.
    stop();
    QObject::disconnect(_messagingSubscription);
    m_sendMessage = nullptr;
    m_disposed = true;
}

bool DirectFileReceiverService::isListening() const
{
    return m_listening;
}

quint16 DirectFileReceiverService::serverPort() const
{
    // Reads 0 when not listening, so a closed server never reports a stale port.
    return m_listening && _server ? _server->serverPort() : 0;
}

void DirectFileReceiverService::_sendMessage(const Json &message)
{
    // Messages are dropped without a sink or after dispose; callers get no sign of this.
    if (m_sendMessage && !m_disposed)
        m_sendMessage(message);
}

// Session messages ----------------------------------------------------------------------------------------------------

void DirectFileReceiverService::handleSessionMessage(const Json &message)
{
    // Non-object messages, and every type other than the two below, are ignored.
    if (!message.is_object() || m_disposed)
        return;
    const auto type = dt::optionalString(message, "type");
    if (type == QLatin1String(dt::messagetype::resumeQuery))
        _handleResumeQueryMessage(message);
    else if (type == QLatin1String(dt::messagetype::transferCancel))
        _handleCancelMessage(message);
}

void DirectFileReceiverService::_handleCancelMessage(const Json &message)
{
    const auto transferId = dt::optionalString(message, "transferId");
    // A cancel without a transfer id is ignored.
    if (!transferId || transferId->isEmpty())
        return;
    const QString reason = dt::optionalString(message, "reason").value_or(text(dt::reason::cancelled));
    // A running receive is told to cancel, and nothing else is done here.
    if (ActiveReceive *receive = _activeReceives.value(*transferId)) {
        receive->cancel(reason);
        return;
    }
    // Nothing is running: a prepared upload, or a partial kept from an earlier attempt, ends here with its name,
    // its resume record and its partial file.
    const auto pending = _pendingHttpUploads.constFind(*transferId);
    const auto resume = _pendingResumes.constFind(*transferId);
    // An id with neither a prepared upload nor a resume record is ignored, and no reply is sent.
    if (pending == _pendingHttpUploads.constEnd() && resume == _pendingResumes.constEnd())
        return;
    ReceiveInfo info;
    qint64 received = 0;
    // A prepared upload holds the full info and its count; its name is released and its entry
    // removed before the verdict.
    if (pending != _pendingHttpUploads.constEnd()) {
        info = pending->info;
        received = pending->received;
        m_paths.release(info.savePath);
        _pendingHttpUploads.erase(pending);
    } else {
        // With only a resume record, the info is rebuilt from it, and the count is whatever is on
        // disk.
        info.transferId = *transferId;
        info.savePath = resume->path;
        info.fileName = resume->fileName;
        info.relativePath = resume->relativePath;
        info.size = resume->expectedSize;
        info.hash = resume->hash;
        info.batchId = resume->batchId;
        received = fileLength(resume->path);
    }
    // For a cancel reason, which is not among the resumable ones, finishReceive drops the record,
    // deletes the file and reports cancelled to the UI and the peer.
    finishReceive(info, {}, false, reason, received, {.cancelled = true});
}

void DirectFileReceiverService::_supersedeRunningReceive(const QString &transferId)
{
    // Taking the entry out first means a later releaseTransfer from the old receive matches
    // nothing and cannot remove a newer claim.
    ActiveReceive *running = _activeReceives.take(transferId);
    if (!running)
        return;
    running->supersede();
    // A prepared upload whose POST was ended waits for the next one (or expires) like a fresh one.
    if (const auto pending = _pendingHttpUploads.find(transferId); pending != _pendingHttpUploads.end()) {
        // Clearing receiving makes the entry count again in _scheduleExpiry, with a fresh full
        // lifetime from now.
        pending->receiving = false;
        pending->expiresAtMs = m_clock.elapsed() + qint64(m_options.preparedUploadLifetime.count());
        _scheduleExpiry();
    }
}

void DirectFileReceiverService::claimTransfer(const QString &transferId, ActiveReceive *receive)
{
    // A different receive holding the id is superseded first; claiming again with the same receive
    // only reinserts it.
    if (_activeReceives.value(transferId) != receive)
        _supersedeRunningReceive(transferId);
    _activeReceives.insert(transferId, receive);
}

void DirectFileReceiverService::releaseTransfer(const QString &transferId, ActiveReceive *receive)
{
    const auto it = _activeReceives.constFind(transferId);
    // Only the current holder can release the id, so a superseded receive finishing late leaves
    // the newer claim in place.
    if (it != _activeReceives.constEnd() && *it == receive)
        _activeReceives.erase(it);
}

bool DirectFileReceiverService::isSessionParticipant(const QString &participantId) const
{
    // Without a participant check set, no id counts as a session participant.
    return m_participantCheck && m_participantCheck(participantId);
}

void DirectFileReceiverService::targetCreated(const QString &path)
{
    // Once the target exists on disk, the name held for it in m_paths is freed.
    m_paths.release(path);
}

void DirectFileReceiverService::reportStart(const ReceiveInfo &info, qint64 held)
{
    // The first event carries the bytes already held, so a resumed transfer starts at its real
    // progress; both speeds start at 0.
    _emitIncomingTransfer(
        _transferEvent(info, TransferStatus::inProgress, clampedProgress(held, info.size), held, 0, 0));
}

void DirectFileReceiverService::reportProgress(const ReceiveInfo &info, qint64 received, ReceiveProgressPacer::Due due,
                                               const TransferSpeedSnapshot &speed)
{
    // The pacer decides separately when a local event and when a peer message is due, so either
    // can go out without the other.
    if (due.event)
        _emitIncomingTransfer(_transferEvent(info, TransferStatus::inProgress, clampedProgress(received, info.size),
                                             received, speed.currentBytesPerSecond, speed.averageBytesPerSecond));
    if (due.message)
        _sendProgressMessage(info, received);
}

void DirectFileReceiverService::_handleResumeQueryMessage(const Json &message)
{
    const auto transferId = dt::optionalString(message, "transferId");
    // Only queries addressed to this participant are answered, and nothing is answered without a
    // local id, because every reply is sent from it.
    if (!m_localParticipantId || m_localParticipantId->isEmpty() || !transferId || transferId->isEmpty()
        || dt::optionalString(message, "toId") != *m_localParticipantId)
        return;
    // Taken from the raw message, so even a query that fails to parse gets a reply addressed to
    // the asker.
    const auto replyTo = dt::optionalString(message, "fromId");

    QString error;
    const auto query = dt::ResumeQuery::fromJson(message, &error);
    if (!query) {
        logLine(u"[DIRECT_RECEIVER] Resume query rejected transferId="_s + *transferId + u" error="_s + error);
        // A query that fails to parse is refused with receiverPrepareFailed and offset 0.
        _sendResumeQueryResponse(*transferId, replyTo, false, 0, text(dt::reason::receiverPrepareFailed));
        return;
    }
    // A transfer already received whole is answered ok, with its full size as the offset.
    if (const auto offset = _completedTransferOffsetIfAny(*query)) {
        _sendResumeQueryResponse(*transferId, replyTo, true, *offset, text(dt::reason::alreadyComplete));
        return;
    }
    bool failed = false;
    const auto upload = _preparePendingHttpUpload(*query, &failed, &error);
    if (!upload) {
        if (failed)
            logLine(u"[DIRECT_RECEIVER] Prepare failed transferId="_s + *transferId + u" error="_s + error);
        // receiverPrepareFailed when choosing a target failed; receiverNotReady when the query had
        // a blank transfer id.
        _sendResumeQueryResponse(*transferId, replyTo, false, 0,
                                 text(failed ? dt::reason::receiverPrepareFailed : dt::reason::receiverNotReady));
        return;
    }
    // The start event goes out before the reply, which is addressed to the parsed query's fromId.
    reportStart(upload->info, upload->received);
    _sendResumeQueryResponse(*transferId, upload->info.parties.fromId, true, upload->received, text(dt::reason::ok));
}

std::optional<qint64> DirectFileReceiverService::_completedTransferOffsetIfAny(const dt::ResumeQuery &query)
{
    // A blank id never matches a remembered transfer.
    if (query.transferId.trimmed().isEmpty())
        return std::nullopt;
    const auto it = _completedReceives.constFind(query.transferId);
    if (it == _completedReceives.constEnd())
        return std::nullopt;
    // A remembered file deleted since then is forgotten, and the query is handled as a new
    // transfer.
    if (!QFileInfo::exists(it->savePath)) {
        _completedReceives.erase(it);
        m_completedOrder.removeOne(query.transferId);
        return std::nullopt;
    }
    // A missing value on either side lets a check pass, and so does an empty stored hash; only two
    // known, differing values block. For example, a stored hash with a query that carries none
    // still agrees.
    const bool hashesAgree = !it->hash || it->hash->isEmpty() || !query.hash || *it->hash == *query.hash;
    const bool timesAgree =
        !it->sourceLastModifiedMs || !query.sourceLastModifiedMs || *it->sourceLastModifiedMs == *query.sourceLastModifiedMs;
    // The relative path is compared after sanitising, the same form stored at completion; the
    // offset returned is the whole size.
    if (it->fileName == query.fileName && it->relativePath == ReceivePaths::sanitizeRelativePath(query.relativePath)
        && it->size == query.size && hashesAgree && timesAgree)
        return it->size;
    return std::nullopt;
}

std::optional<DirectFileReceiverService::_PendingHttpUpload>
DirectFileReceiverService::_preparePendingHttpUpload(const dt::ResumeQuery &query, bool *failed, QString *error)
{
    *failed = false;
    const QString transferId = query.transferId;
    if (transferId.trimmed().isEmpty())
        return std::nullopt;

    ReceiveInfo info;
    info.transferId = transferId;
    info.batchId = query.batchId;
    info.fileName = query.fileName;
    info.relativePath = ReceivePaths::sanitizeRelativePath(query.relativePath);
    info.size = query.size;
    info.mimeType = query.mimeType;
    info.parties = {query.fromId, query.fromName, query.toId, query.toName};
    info.hash = query.hash;
    info.sourceLastModifiedMs = query.sourceLastModifiedMs;

    // Resolved once, whether or not a new target is needed.
    const QString saveDir = m_paths.resolveSaveDir();

    // A newer query ends the exchange still running for this transfer (a sender whose connection dropped without
    // the receiver hearing of it asks again): from here on the older one writes and deletes nothing.
    _supersedeRunningReceive(transferId);
    // The previous prepared upload gives its name back: a repeated query may choose it again.
    if (const auto previous = _pendingHttpUploads.constFind(transferId); previous != _pendingHttpUploads.constEnd())
        m_paths.release(previous->info.savePath);

    qint64 received = 0;
    const auto resume = _pendingResumes.constFind(transferId);
    // The partial is reused only if it is still a file and the name, relative path and size all
    // match. Source times block only when both are known and differ. A stored non-empty hash must
    // equal the query's, so it also fails when the query carries none.
    const bool usable =
        resume != _pendingResumes.constEnd() && !resume->path.isEmpty() && QFileInfo(resume->path).isFile()
        && resume->fileName == info.fileName && resume->relativePath == info.relativePath
        && resume->expectedSize == info.size
        && (!resume->sourceLastModifiedMs || !info.sourceLastModifiedMs
            || *resume->sourceLastModifiedMs == *info.sourceLastModifiedMs)
        && (!resume->hash || resume->hash->isEmpty() || resume->hash == info.hash);
    if (usable) {
        info.savePath = resume->path;
        // The offer is the partial's current length on disk, not a recorded count.
        received = fileLength(resume->path);
        // The root name comes from the record; otherwise it is the first segment of the relative
        // path.
        info.resolvedRootName = resume->resolvedRootName && !resume->resolvedRootName->isEmpty()
                                    ? resume->resolvedRootName
                                    : ReceivePaths::rootSegment(info.relativePath);
        // Re-registers the batch's root name in m_paths from the reused record.
        if (!query.batchId.isEmpty() && info.resolvedRootName && !info.resolvedRootName->isEmpty())
            m_paths.setBatchRootName(query.batchId, *info.resolvedRootName);
    } else {
        // A record that does not fit loses its partial file as well as its record before a new
        // target is chosen.
        if (resume != _pendingResumes.constEnd())
            _discardUnusableResumeEntry(transferId, *resume);
        // resolveTargetFile fills error when it fails, and that error is what the caller logs.
        const auto target = m_paths.resolveTargetFile(query.batchId, info.fileName, info.relativePath, saveDir, error);
        if (!target) {
            *failed = true;
            return std::nullopt;
        }
        info.savePath = target->path;
        info.resolvedRootName = target->rootName;
    }

    // Only a nonzero size gets a resume record. It is persisted at once, so the target can be
    // resumed after a restart even before any bytes arrive.
    if (info.size > 0) {
        const PendingResume entry{info.savePath,      info.fileName, info.relativePath,
                                  info.size,          info.hash,     info.batchId,
                                  info.resolvedRootName, info.sourceLastModifiedMs};
        _pendingResumes.insert(transferId, entry);
        m_registry.persistResumeEntry(transferId, entry);
    }

    // Each preparation gets a new generation, so httpUploadEnded only removes the entry it
    // belonged to. The entry starts idle, with a deadline one lifetime from now.
    _PendingHttpUpload upload{info, received, m_nextGeneration++, false,
                              m_clock.elapsed() + qint64(m_options.preparedUploadLifetime.count())};
    _pendingHttpUploads.insert(transferId, upload);
    _scheduleExpiry();
    return upload;
}

void DirectFileReceiverService::_sendResumeQueryResponse(const QString &transferId, const std::optional<QString> &toId,
                                                         bool ok, qint64 offset, const QString &reason)
{
    // No reply without a local id, since the reply uses it as both sender and responder.
    if (!m_localParticipantId || m_localParticipantId->isEmpty())
        return;
    dt::ResumeResponse response;
    response.transferId = transferId;
    response.fromId = *m_localParticipantId;
    response.toId = toId.value_or(QString());
    response.responderId = *m_localParticipantId;
    response.ok = ok;
    // A refusal always carries offset 0.
    response.offset = ok ? offset : 0;
    response.reason = reason;
    _sendMessage(response.toJson());
}

// HTTP upload route ---------------------------------------------------------------------------------------------------

DirectFileReceiverService::UploadStart DirectFileReceiverService::beginHttpUpload(const QString &queryTransferId,
                                                                                  const QByteArray &transferIdHeader,
                                                                                  const QByteArray &offsetHeader)
{
    // An id from the query string wins over the header.
    const QString transferId =
        !queryTransferId.trimmed().isEmpty() ? queryTransferId : QString::fromUtf8(transferIdHeader);
    if (transferId.trimmed().isEmpty())
        return dt::UploadAck::missingTransferId();
    const auto it = _pendingHttpUploads.find(transferId);
    // A POST without a prepared upload (no resume query answered for it, or already expired) is
    // refused.
    if (it == _pendingHttpUploads.end())
        return dt::UploadAck::resumeQueryRequired(transferId);

    // A newer POST ends the one still writing the file (its sender's connection may have dropped unnoticed); the
    // count held is then what reached the disk.
    if (_activeReceives.contains(transferId)) {
        _supersedeRunningReceive(transferId);
        it->receiving = false;
        // The superseded POST's count is replaced by what actually reached the file.
        it->received = fileLength(it->info.savePath);
    }
    bool parsed = false;
    // A missing or unparsable header accepts the held count. A parsed offset must equal it
    // exactly: for example, 4096 held and a header of 0 gives offsetMismatch carrying 4096 and the
    // size.
    const qint64 announcedOffset = offsetHeader.trimmed().toLongLong(&parsed);
    const qint64 offset = parsed ? announcedOffset : it->received;
    if (offset != it->received)
        return dt::UploadAck::offsetMismatch(transferId, it->received, it->info.size);

    // While receiving, the entry is skipped by expiry, both when scheduling and when expiring.
    it->receiving = true;
    // The generation passed here is the one httpUploadEnded later uses to remove exactly this
    // prepared entry.
    auto upload = std::make_unique<HttpUploadReceive>(this, transferId, it->info, it->received, it->generation);
    claimTransfer(transferId, upload.get());
    if (!upload->open())
        return upload->fail();
    return upload;
}

QCoro::Task<> DirectFileReceiverService::_handleHttpUploadRequest(QPointer<HttpExchange> exchange)
{
    // The exchange is still alive before the first await, so the request can be read directly.
    const HttpRequest &request = exchange->request();
    UploadStart start =
        beginHttpUpload(request.query.queryItemValue(text(dt::kTransferIdQueryKey), QUrl::FullyDecoded),
                        request.header(dt::kTransferIdHeader),
                        request.hasHeader(dt::kOffsetHeader) ? request.header(dt::kOffsetHeader) : QByteArray());
    // A refusal is answered as JSON, and no receive is created.
    if (auto *ack = std::get_if<dt::UploadAck>(&start)) {
        _writeJsonResponse(exchange, *ack);
        co_return;
    }
    std::unique_ptr<HttpUploadReceive> upload = std::move(std::get<std::unique_ptr<HttpUploadReceive>>(start));
    // Superseded or cancelled, the receive closes the connection; the body wait below then ends without touching
    // the file.
    upload->setConnectionAbort([exchange] {
        if (exchange)
            exchange->abortConnection();
    });
    // Where the system allows it, the body goes from the socket to the file without passing through this process;
    // otherwise one buffer for the whole body: the socket's bytes land in it and go to the file from it.
    const int storeFd = upload->storeDescriptor();
    // A negative descriptor means there is nothing to splice into, so buffered reads are used from
    // the start.
    bool splicing = storeFd >= 0;
    std::unique_ptr<char[]> buffer;
    for (;;) {
        qint64 count = 0;
        if (splicing) {
            count = co_await exchange->nextBodySpliceTo(storeFd, kUploadChunkSize);
            // The exchange can be deleted during any await, so it is checked after each one.
            if (!exchange)
                co_return; // the server is gone; the receive ends as broken off when `upload` goes
            // Splicing is given up for the rest of this upload, and the same step is retried with
            // the buffer.
            if (count == HttpExchange::spliceUnsupported) {
                splicing = false;
                continue;
            }
            // A file error while splicing fails the receive at once.
            if (count == HttpExchange::spliceFileError) {
                _writeJsonResponse(exchange, upload->fail());
                co_return;
            }
        } else {
            if (!buffer)
                buffer = std::make_unique_for_overwrite<char[]>(std::size_t(kUploadChunkSize));
            count = co_await exchange->nextBodyChunkInto(buffer.get(), kUploadChunkSize);
            if (!exchange)
                co_return;
        }
        // Zero or less means the body ended or reading stopped. It finishes only when the whole
        // body arrived without error, and fails otherwise.
        if (count <= 0) {
            const bool complete = exchange->bodyComplete() && !exchange->failed();
            _writeJsonResponse(exchange, complete ? upload->finish() : upload->fail());
            co_return;
        }
        // When splicing, the bytes are already in the file and only counted; when buffering, they
        // are written now.
        const bool stored =
            splicing ? upload->recordStored(count) : upload->append(QByteArrayView(buffer.get(), count));
        // A failed write or count ends the upload with the receive's failure answer.
        if (!stored) {
            _writeJsonResponse(exchange, upload->fail());
            co_return;
        }
    }
}

void DirectFileReceiverService::_writeJsonResponse(HttpExchange *exchange, const dt::UploadAck &ack)
{
    // An exchange already answered or closed gets no second response.
    if (exchange && !exchange->finished())
        exchange->respond(ack.status, "application/json; charset=utf-8", ack.body());
}

void DirectFileReceiverService::httpUploadEnded(const QString &transferId, quint64 generation,
                                                const QString &savePath)
{
    const auto it = _pendingHttpUploads.constFind(transferId);
    // A newer preparation of the same id has another generation and stays; the name is released
    // either way.
    if (it != _pendingHttpUploads.constEnd() && it->generation == generation)
        _pendingHttpUploads.erase(it);
    m_paths.release(savePath);
}

// Verdicts ------------------------------------------------------------------------------------------------------------

ReceiveVerdict DirectFileReceiverService::finishReceive(const ReceiveInfo &info, const TransferSpeedSnapshot &speed,
                                                       bool ok, QString reason, qint64 received, FinishMode mode)
{
    // A WebSocket receive without a transfer id emits no events, but it still sends messages.
    const bool emitEvents = !mode.webSocket || info.transferId.has_value();
    const QString transferId = info.transferId.value_or(QString());
    const double average = speed.averageBytesPerSecond;
    // The target must be an existing regular file to count for hashing and for keeping a partial.
    const bool targetExists = !info.savePath.isEmpty() && QFileInfo(info.savePath).isFile();

    if (ok) {
        const bool hashAnnounced = info.hash && !info.hash->isEmpty();
        std::optional<QString> localHash;
        // Hashed when a hash was announced, and also for a WebSocket receive with a file on disk,
        // so its completion message can carry one. A read failure gives an empty string, which
        // never equals an announced hash.
        if (hashAnnounced || (mode.webSocket && targetExists))
            localHash = platform::sha256OfFile(info.savePath).value_or(QString());
        // On a mismatch, the record and the file both go, so a corrupt file can never be resumed.
        if (hashAnnounced && localHash != info.hash) {
            _dropResumeEntry(info.transferId);
            QFile::remove(info.savePath);
            if (emitEvents)
                _emitIncomingTransfer(_transferEvent(info, TransferStatus::failed, 0, received, 0, average)
                                          .copyWith({.completedAt = DateTime::now(),
                                                     .errorMessage = text(dt::reason::hashMismatch)}));
            _sendMessage(dt::receiverTransferErrorMessage(transferId, info.displayName(), info.parties,
                                                          text(dt::reason::hashMismatch), received, info.size,
                                                          *info.hash, localHash.value_or(QString()), average));
            return {false, text(dt::reason::hashMismatch), received};
        }
        _dropResumeEntry(info.transferId);
        // Remembered only with an id, and for WebSocket only with a save path. WebSocket entries
        // store no source time, so the time check always passes for them.
        if (info.transferId && (!mode.webSocket || !info.savePath.isEmpty()))
            _rememberCompletedTransfer(*info.transferId,
                                       {info.savePath, info.fileName, info.relativePath, info.size, info.hash,
                                        mode.webSocket ? std::nullopt : info.sourceLastModifiedMs});
        if (emitEvents)
            _emitIncomingTransfer(_transferEvent(info, TransferStatus::completed, 1, received, 0, average)
                                      .copyWith({.completedAt = DateTime::now(), .savePath = info.savePath}));
        _sendMessage(dt::fileCompletedMessage(transferId, info.displayName(), received, info.parties, info.savePath,
                                              average,
                                              mode.webSocket ? std::optional<QString>(localHash.value_or(QString())) : localHash));
        return {true, text(dt::reason::ok), received};
    }

    // An empty reason counts as incomplete, which is resumable.
    if (reason.isEmpty())
        reason = text(dt::reason::incomplete);
    const qint64 length = targetExists ? fileLength(info.savePath) : 0;
    const bool resumable = reason == QLatin1String(dt::reason::incomplete)
                           || reason == QLatin1String(dt::reason::exception)
                           || reason == QLatin1String(dt::reason::storageFull);
    // An HTTP failure may always keep its partial; a WebSocket one only when not cancelled, with
    // an id and an existing file.
    const bool keepAllowed = !mode.webSocket || (!mode.cancelled && info.transferId && targetExists);
    // Only a true partial is kept. For example, 4096 of 10000 bytes with reason incomplete keeps
    // the file and reports 4096; 0 or 10000 bytes deletes it. This path emits no event and sends
    // no message.
    if (length > 0 && info.size > 0 && length < info.size && resumable && keepAllowed) {
        keepResumeEntry(info);
        return {false, reason, length};
    }
    _dropResumeEntry(info.transferId);
    if (!info.savePath.isEmpty())
        QFile::remove(info.savePath);
    if (emitEvents)
        _emitIncomingTransfer(_transferEvent(info, isCancelReason(reason) ? TransferStatus::cancelled
                                                                          : TransferStatus::failed,
                                             clampedProgress(received, info.size), received, 0, average)
                                  .copyWith({.completedAt = DateTime::now(), .errorMessage = reason}));
    _sendMessage(dt::receiverTransferErrorMessage(transferId, info.displayName(), info.parties, reason, received,
                                                  info.size, QString(), QString(), average));
    return {false, reason, received};
}

void DirectFileReceiverService::keepResumeEntry(const ReceiveInfo &info)
{
    // Without an id there is nothing to key the record by.
    if (!info.transferId)
        return;
    const PendingResume entry{info.savePath, info.fileName, info.relativePath,     info.size,
                              info.hash,     info.batchId,  info.resolvedRootName, info.sourceLastModifiedMs};
    // Overwrites any earlier entry, both in memory and on disk.
    _pendingResumes.insert(*info.transferId, entry);
    m_registry.persistResumeEntry(*info.transferId, entry);
}

void DirectFileReceiverService::_dropResumeEntry(const std::optional<QString> &transferId)
{
    if (!transferId)
        return;
    _pendingResumes.remove(*transferId);
    m_registry.removePersistedResumeEntry(*transferId);
}

void DirectFileReceiverService::_discardUnusableResumeEntry(const QString &transferId, const PendingResume &entry)
{
    const QString path = entry.path;
    // With a blank id, only the file is removed.
    if (!transferId.trimmed().isEmpty()) {
        _pendingResumes.remove(transferId);
        m_registry.removePersistedResumeEntry(transferId);
    }
    if (!path.isEmpty() && QFileInfo::exists(path))
        QFile::remove(path);
}

void DirectFileReceiverService::_rememberCompletedTransfer(const QString &transferId, const _CompletedReceive &receive)
{
    // Re-adding moves the id to the end, and the oldest ids are evicted once there are more than
    // kMaxCompletedReceives.
    if (_completedReceives.contains(transferId))
        m_completedOrder.removeOne(transferId);
    _completedReceives.insert(transferId, receive);
    m_completedOrder.append(transferId);
    while (m_completedOrder.size() > kMaxCompletedReceives)
        _completedReceives.remove(m_completedOrder.takeFirst());
}

// Events --------------------------------------------------------------------------------------------------------------

Participant DirectFileReceiverService::_pendingRemoteParticipant(const dt::TransferParties &parties) const
{
    // Missing sender ids and names get fixed placeholders, so every event has a remote
    // participant.
    return Participant(parties.fromId.value_or(u"peer"_s), parties.fromName.value_or(u"Peer"_s),
                       ParticipantRole::guest, ParticipantStatus::connected, false);
}

FileTransfer DirectFileReceiverService::_transferEvent(const ReceiveInfo &info, TransferStatus status, double progress,
                                                       qint64 transferred, double currentSpeed,
                                                       double averageSpeed) const
{
    // Every event describes a download from the sender.
    return FileTransfer(info.transferId.value_or(QString()), info.displayName(), info.size, info.mimeType,
                        _pendingRemoteParticipant(info.parties), {}, TransferDirection::download, status, progress,
                        DateTime::now(), transferred, currentSpeed, averageSpeed);
}

void DirectFileReceiverService::_emitIncomingTransfer(const FileTransfer &transfer)
{
    if (!m_disposed)
        Q_EMIT incomingTransfer(transfer);
}

void DirectFileReceiverService::_sendProgressMessage(const ReceiveInfo &info, qint64 received)
{
    _sendMessage(dt::fileProgressMessage(info.transferId.value_or(QString()), info.displayName(), received, info.size,
                                         info.parties));
}

// WebSocket route -----------------------------------------------------------------------------------------------------

void DirectFileReceiverService::_handleWebSocket(QWebSocket *socket)
{
    // No pointer is kept here; the receive gets this service as its host and reports back through
    // it.
    new WebSocketReceive(this, socket);
}

std::optional<ReceiveHost::WebSocketTarget>
DirectFileReceiverService::prepareWebSocketTarget(ReceiveInfo &info, qint64 windowSize,
                                                  const QList<QString> &windowHashes, QString *error)
{
    const QString saveDir = m_paths.resolveSaveDir();
    const QString transferId = info.transferId.value_or(QString());
    // Without a transfer id, no record is looked up, so the target is always new.
    const auto resume = info.transferId ? _pendingResumes.constFind(transferId) : _pendingResumes.constEnd();
    const bool hasEntry = resume != _pendingResumes.constEnd();
    // Unlike the HTTP check, source times are not compared here.
    bool reuse = hasEntry && !resume->path.isEmpty() && QFileInfo(resume->path).isFile()
                 && resume->fileName == info.fileName && resume->relativePath == info.relativePath
                 && resume->expectedSize == info.size
                 && (!resume->hash || resume->hash->isEmpty() || resume->hash == info.hash);
    const PendingResume entry = hasEntry ? *resume : PendingResume{};
    if (reuse) {
        const qint64 length = QFileInfo(entry.path).size();
        // Every whole window already on disk is hashed against the sender's list; any mismatch
        // deletes the partial.
        if (!_verifyCompletedWindows(entry.path, windowHashes, info.size, length, windowSize)) {
            QFile::remove(entry.path);
            reuse = false;
        } else if (length > info.size) {
            // A partial longer than the expected size is not reused; it is discarded with its
            // record below.
            reuse = false;
        }
    }
    if (reuse) {
        // info is updated in place, so the caller sees the reused path and root name.
        info.savePath = entry.path;
        info.resolvedRootName = entry.resolvedRootName && !entry.resolvedRootName->isEmpty()
                                    ? entry.resolvedRootName
                                    : ReceivePaths::rootSegment(info.relativePath);
        return WebSocketTarget{.resume = true};
    }
    // An entry that was not reused loses both its record and its file.
    if (hasEntry)
        _discardUnusableResumeEntry(transferId, entry);
    const auto target =
        m_paths.resolveTargetFile(info.batchId.value_or(QString()), info.fileName, info.relativePath, saveDir, error);
    if (!target)
        return std::nullopt;
    info.savePath = target->path;
    info.resolvedRootName = target->rootName;
    return WebSocketTarget{.resume = false};
}

void DirectFileReceiverService::_scheduleExpiry()
{
    // Only idle entries have a live deadline; -1 means there are none.
    qint64 earliest = -1;
    for (const _PendingHttpUpload &upload : std::as_const(_pendingHttpUploads)) {
        if (!upload.receiving && (earliest < 0 || upload.expiresAtMs < earliest))
            earliest = upload.expiresAtMs;
    }
    if (earliest < 0) {
        m_expiryTimer.stop();
        return;
    }
    // A deadline already passed fires after 0 ms.
    m_expiryTimer.start(std::chrono::milliseconds(std::max<qint64>(0, earliest - m_clock.elapsed())));
}

void DirectFileReceiverService::_expirePreparedUploads()
{
    const qint64 now = m_clock.elapsed();
    for (auto it = _pendingHttpUploads.begin(); it != _pendingHttpUploads.end();) {
        // Entries still receiving, or whose deadline is in the future, are left alone.
        if (it->receiving || it->expiresAtMs > now) {
            ++it;
            continue;
        }
        // Abandoned: the name is free again. A partial holding bytes from an earlier attempt keeps its record, so
        // that the transfer can still resume (also after a restart); a record for nothing held goes.
        m_paths.release(it->info.savePath);
        // An empty or missing file means nothing is held, so its resume record is dropped.
        if (fileLength(it->info.savePath) < 1)
            _dropResumeEntry(it.key());
        it = _pendingHttpUploads.erase(it);
    }
    // Rearms the timer for whichever idle entries remain.
    _scheduleExpiry();
}

bool DirectFileReceiverService::_verifyCompletedWindows(const QString &path, const QList<QString> &windowHashes,
                                                        qint64 expectedSize, qint64 currentLength, qint64 windowSize)
{
    // Without window size or hashes there is nothing to check, and the partial is accepted.
    if (windowSize <= 0 || windowHashes.isEmpty())
        return true;
    // Only windows fully on disk are checked, capped by the number of hashes given. For example, a
    // 10 MiB partial with 4 MiB windows checks windows 0 and 1.
    const qint64 windows = std::min<qint64>(currentLength / windowSize, windowHashes.size());
    for (qint64 i = 0; i < windows; ++i)
        if (!_verifyIntegrityWindow(path, windowHashes.at(i), expectedSize, i, windowSize))
            return false;
    return true;
}

bool DirectFileReceiverService::_verifyIntegrityWindow(const QString &path, const QString &expectedHash,
                                                       qint64 expectedSize, qint64 windowIndex, qint64 windowSize)
{
    const auto window = dt::integrityWindow(windowIndex, windowSize, expectedSize);
    // An index for which integrityWindow gives no window counts as passing.
    if (!window)
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(window->offset))
        return false;
    platform::Sha256 digest;
    qint64 left = window->length;
    while (left > 0) {
        // Reads at most 1 MiB at a time; an empty read before the window is done means the file is
        // short, and the check fails.
        const QByteArray piece = file.read(std::min<qint64>(left, 1 << 20));
        if (piece.isEmpty())
            return false;
        digest.addData(piece);
        left -= piece.size();
    }
    // The hex text must match exactly, including letter case.
    return digest.finalHex() == expectedHash;
}

} // namespace velacast
