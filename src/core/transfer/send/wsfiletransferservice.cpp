#include "transfer/send/wsfiletransferservice.h"

#include "platform/uuid.h"
#include "messaging/messagingservice.h"
#include "protocol/directtransferprotocol.h"
#include "async/eventloopturn.h"
#include "transfer/send/httpuploadclient.h"
#include "transfer/send/outgoingtransferregistry.h"
#include "transfer/receivemetricstracker.h"
#include "async/waker.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velacast {

namespace dt = directtransfer;

namespace {

constexpr int kMaxAttempts = 3;
constexpr auto kRetryStep = 400ms;
constexpr auto kBatchOfferResend = 2s;
constexpr auto kBatchOfferTimeout = 30s;
constexpr int kMaxOfferedFiles = 12;
constexpr qint64 kBaseChunk = 524'288;
constexpr qint64 kMiddleChunk = 1'048'576;
constexpr qint64 kLargeChunk = 2'097'152;
constexpr qint64 kRateWindowBytes = 1'048'576;
constexpr qint64 kEventIntervalMs = 180;
constexpr qint64 kMessageIntervalMs = 350;
// Values made without any wait in between (missing inputs, pending values, refusals) let the event loop turn after
// this many, so that long runs of them do not pile up on the stack.
constexpr int kImmediateValuesPerTurn = 32;

const QString kDefaultMime = u"application/octet-stream"_s;
const QString kMissingInput = u"Fichier introuvable"_s;
const QString kOfferRefused = u"Transfert refuse ou timeout"_s;
const QString kCancelled = u"Annulé"_s;
const QString kSourceMissing = u"source_file_missing"_s;
const QString kNoEndpoint = u"Destinataire sans endpoint (hostAddress/filePort manquant)"_s;
const QString kSendError = u"Erreur envoi: "_s;
const QString kConnectTimeout = u"Direct transfer HTTP connect timeout"_s;
const QString kAckTimeout = u"Direct transfer HTTP ack timeout"_s;

// An answer that one coroutine waits for and a message handler gives, at most once.
template<typename T>
class PendingAnswer
{
public:
    // False when an answer was given already (the later one is dropped).
    bool complete(T value)
    {
        if (m_value) {
            return false;
        }
        m_value = std::move(value);
        m_waker.wake();
        return true;
    }
    [[nodiscard]] const std::optional<T> &value() const { return m_value; }
    [[nodiscard]] Waker &waker() { return m_waker; }

private:
    std::optional<T> m_value;
    Waker m_waker;
};

// What a resume query gave: the offset to continue from, or the reason why the attempt cannot go on.
struct ResumeAnswer
{
    bool ok = true;
    qint64 offset = 0;
    QString reason;
};

// Runs a clean-up when the coroutine frame that holds it ends, also when the frame is destroyed at a yield
// because the consumer stopped listening.
class ScopeExit
{
public:
    explicit ScopeExit(std::function<void()> action) : m_action(std::move(action)) {}
    ~ScopeExit()
    {
        if (m_action) {
            m_action();
        }
    }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    std::function<void()> m_action;
};

qint64 monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

double progressOf(qint64 bytes, qint64 size)
{
    if (size <= 0) {
        return 1.0;
    }
    return std::clamp(double(bytes) / double(size), 0.0, 1.0);
}

// Relative path segments, "\" taken as "/", each trimmed, empty ones dropped.
QStringList relativeSegments(const QString &relativePath)
{
    QStringList segments;
    const QStringList parts = QString(relativePath).replace(u'\\', u'/').split(u'/');
    for (const QString &part : parts) {
        const QString segment = part.trimmed();
        if (!segment.isEmpty()) {
            segments.append(segment);
        }
    }
    return segments;
}

} // namespace

// Everything the sender's coroutines share. Uploads hold it by shared pointer, so it outlives the service object
// for as long as one of them still runs.
struct WsFileTransferService::State
{
    explicit State(QString applicationSupportDir) : registry(std::move(applicationSupportDir)) {}
    ~State() { qDeleteAll(_batchOfferTimers); }
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    // The upload of one transfer while it runs, so that cancelTransfer() can wake it wherever it waits.
    struct ActiveUpload
    {
        Waker waker;                        // woken on cancel (back-off sleeps)
        QPointer<HttpUploadRequest> request;
    };

    QPointer<MessagingService> _messaging;
    QPointer<WsFileTransferService> owner; // receiver of incomingTransfer(); null after dispose()
    HttpUploadClient _uploadClient;
    bool disposed = false;

    QHash<QString, bool> _cancelledTransfers;
    QHash<QString, std::shared_ptr<PendingAnswer<bool>>> _pendingOfferResponses;
    QHash<QString, std::shared_ptr<PendingAnswer<bool>>> _pendingBatchResponses;
    QHash<QString, QString> _transferBatchIds;
    QHash<QString, QTimer *> _batchOfferTimers; // owned here
    QHash<QString, QString> _transferRecipients;
    QHash<QString, QString> _batchRecipients;
    QHash<QString, std::shared_ptr<PendingAnswer<ResumeAnswer>>> _pendingResumeQueries;
    QHash<QString, QString> _resumeQueryResponders;
    OutgoingTransferRegistry registry; // _pendingOutgoing and _outgoingRegistryLoaded
    QSet<QString> _restoringTransfers;
    QHash<QString, ActiveUpload *> activeUploads; // owned by the running upload

    void send(const Json &message)
    {
        if (_messaging && !disposed) {
            _messaging->send(message);
        }
    }

    [[nodiscard]] bool isCancelled(const QString &transferId) const
    {
        return _cancelledTransfers.value(transferId, false);
    }

    void _cleanupTransferState(const QString &transferId)
    {
        _cancelledTransfers.remove(transferId);
        _pendingOfferResponses.remove(transferId);
        _transferRecipients.remove(transferId);
        _pendingResumeQueries.remove(transferId);
        _resumeQueryResponders.remove(transferId);
        _transferBatchIds.remove(transferId);
    }

    void _cleanupBatchState(const QString &batchId)
    {
        if (QTimer *timer = _batchOfferTimers.take(batchId)) {
            timer->stop();
            delete timer;
        }
        _pendingBatchResponses.remove(batchId);
        _batchRecipients.remove(batchId);
    }

    void emitIncoming(const FileTransfer &transfer)
    {
        if (owner) {
            Q_EMIT owner->incomingTransfer(transfer);
        }
    }

    void cancel(const QString &transferId)
    {
        _cancelledTransfers.insert(transferId, true);
        _restoringTransfers.remove(transferId);
        registry.remove(transferId);
        if (const auto pending = _pendingOfferResponses.take(transferId)) {
            pending->complete(false);
        }
        // Waking the upload at once instead of at its next chunk: it may be waiting for an answer or the network.
        if (const auto pending = _pendingResumeQueries.value(transferId)) {
            pending->complete({false, 0, kCancelled});
        }
        if (ActiveUpload *upload = activeUploads.value(transferId)) {
            upload->waker.wake();
            if (upload->request) {
                upload->request->abort();
            }
        }
        send(dt::fileTransferCancelMessage(transferId));
    }
};

namespace {

using State = WsFileTransferService::State;

// Registers the query, sends `file_resume_query` and waits at most 8 s for the receiver's answer.
QCoro::Task<ResumeAnswer> requestResumeOffset(std::shared_ptr<State> state, PreparedOutgoingTransfer prepared,
                                              QString senderDisplayName)
{
    if (state->disposed) {
        co_return ResumeAnswer{false, 0, QString::fromLatin1(dt::reason::resumeTimeout)};
    }
    auto pending = std::make_shared<PendingAnswer<ResumeAnswer>>();
    state->_pendingResumeQueries.insert(prepared.transferId, pending);
    state->_resumeQueryResponders.insert(prepared.transferId, prepared.receiver.id());

    dt::ResumeQuery query;
    query.transferId = prepared.transferId;
    query.batchId = prepared.batchId;
    query.fileName = prepared.fileName;
    query.relativePath = prepared.relativePath;
    query.size = prepared.size;
    query.mimeType = prepared.mimeType;
    query.fromId = prepared.sender.id();
    query.fromName = senderDisplayName;
    query.toId = prepared.receiver.id();
    query.toName = prepared.receiver.displayName();
    query.sourceLastModifiedMs = prepared.sourceLastModifiedMs;
    state->send(query.toJson());

    if (!pending->value()) {
        co_await pending->waker().sleep(dt::kResumeQueryTimeout);
    }
    if (state->_pendingResumeQueries.value(prepared.transferId) == pending) {
        state->_pendingResumeQueries.remove(prepared.transferId);
        state->_resumeQueryResponders.remove(prepared.transferId);
    }
    if (!pending->value()) {
        co_return ResumeAnswer{false, 0, QString::fromLatin1(dt::reason::resumeTimeout)};
    }
    const ResumeAnswer answer = *pending->value();
    if (!answer.ok) {
        co_return answer;
    }
    if (answer.offset < 0 || answer.offset > prepared.size) {
        co_return ResumeAnswer{false, 0, QString::fromLatin1(dt::reason::resumeOffsetInvalid)};
    }
    co_return answer;
}

// Sends the batch offer, re-sent every 2 s while unanswered; true only for a yes within 30 s.
QCoro::Task<bool> offerBatch(std::shared_ptr<State> state, QString batchId, Participant sender,
                             QString senderDisplayName, Participant recipient,
                             QList<PreparedOutgoingTransfer> files)
{
    auto pending = std::make_shared<PendingAnswer<bool>>();
    state->_pendingBatchResponses.insert(batchId, pending);

    Json offered = Json::array();
    qint64 totalSize = 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const PreparedOutgoingTransfer &file = files.at(i);
        totalSize += file.size;
        if (i < kMaxOfferedFiles) {
            Json entry = Json::object();
            entry["transferId"] = dt::toStd(file.transferId);
            entry["fileName"] = dt::toStd(file.fileName);
            entry["relativePath"] = dt::optionalToJson(file.relativePath);
            entry["size"] = file.size;
            entry["mimeType"] = dt::toStd(file.mimeType);
            offered.push_back(std::move(entry));
        }
    }
    Json message = Json::object();
    message["type"] = "file_offer_batch";
    message["batchId"] = dt::toStd(batchId);
    message["fromId"] = dt::toStd(sender.id());
    message["fromName"] = dt::toStd(senderDisplayName);
    message["toId"] = dt::toStd(recipient.id());
    message["toName"] = dt::toStd(recipient.displayName());
    message["toIds"] = Json::array({dt::toStd(recipient.id())});
    message["fileCount"] = files.size();
    message["totalSize"] = totalSize;
    message["files"] = std::move(offered);
    state->send(message);

    if (QTimer *old = state->_batchOfferTimers.take(batchId)) {
        old->stop();
        delete old;
    }
    auto *timer = new QTimer;
    timer->setInterval(kBatchOfferResend);
    std::weak_ptr<State> weakState = state;
    std::weak_ptr<PendingAnswer<bool>> weakPending = pending;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, weakState, weakPending, batchId, message] {
        const auto state = weakState.lock();
        const auto pending = weakPending.lock();
        if (!state || !pending || pending->value() || state->_pendingBatchResponses.value(batchId) != pending) {
            timer->stop();
            return;
        }
        state->send(message);
    });
    timer->start();
    state->_batchOfferTimers.insert(batchId, timer);

    if (!pending->value()) {
        co_await pending->waker().sleep(kBatchOfferTimeout);
    }
    const bool accepted = pending->value().value_or(false);
    state->_cleanupBatchState(batchId);
    co_return accepted;
}

} // namespace

WsFileTransferService::WsFileTransferService(MessagingService *messaging, QString applicationSupportDir,
                                             QObject *parent)
    : FileTransferService(parent)
    , m_state(std::make_shared<State>(std::move(applicationSupportDir)))
{
    m_state->_messaging = messaging;
    m_state->owner = this;
}

WsFileTransferService::~WsFileTransferService()
{
    dispose();
}

void WsFileTransferService::dispose()
{
    State &state = *m_state;
    if (state.disposed) {
        return;
    }
    state.disposed = true;
    state.owner = nullptr;
    state._uploadClient.close();
    for (QTimer *timer : std::as_const(state._batchOfferTimers)) {
        timer->stop();
        delete timer;
    }
    state._batchOfferTimers.clear();
    // Waiting uploads and offers end now instead of at their time limits.
    for (const auto &pending : std::as_const(state._pendingResumeQueries)) {
        pending->complete({false, 0, QString::fromLatin1(dt::reason::resumeTimeout)});
    }
    for (const auto &pending : std::as_const(state._pendingBatchResponses)) {
        pending->complete(false);
    }
    for (const auto &pending : std::as_const(state._pendingOfferResponses)) {
        pending->complete(false);
    }
    for (State::ActiveUpload *upload : std::as_const(state.activeUploads)) {
        upload->waker.wake();
    }
}

QString WsFileTransferService::_dedupeKeyForInput(const TransferFileInput &input)
{
    const QStringList segments = relativeSegments(input.relativePath.value_or(QString()));
    if (!segments.isEmpty()) {
        return u"relative:"_s + segments.join(u'/');
    }
    const QString localPath = input.localPath.value_or(QString());
    if (!localPath.trimmed().isEmpty()) {
        return u"path:"_s + QString(localPath).replace(u'\\', u'/').trimmed();
    }
    return u"uri:"_s + input.uri.toString().trimmed();
}

QCoro::AsyncGenerator<FileTransfer> WsFileTransferService::sendFiles(QList<TransferFileInput> files,
                                                                     Participant sender, QString sessionId,
                                                                     QList<Participant> recipients,
                                                                     std::optional<QString> senderDisplayName)
{
    const std::shared_ptr<State> state = m_state;
    const QString fromName = senderDisplayName.value_or(sender.displayName());

    struct InputFile
    {
        QString path;
        QString name;
        QString displayName;
        std::optional<QString> relativePath;
        qint64 size = 0;
        QString mimeType;
        std::optional<qint64> sourceLastModifiedMs;
    };
    QList<InputFile> inputs;
    QSet<QString> seen;
    int immediateValues = 0;
    for (const TransferFileInput &input : std::as_const(files)) {
        const QString key = _dedupeKeyForInput(input);
        if (seen.contains(key)) {
            continue;
        }
        seen.insert(key);
        const std::optional<QString> path = input.filePathOrNull();
        const QFileInfo info(path.value_or(QString()));
        if (!path || !info.isFile()) {
            FileTransfer missing(platform::newUuidV4(),
                                 input.relativePath.value_or(input.displayName.value_or(QString())), 0, kDefaultMime,
                                 sender, recipients, TransferDirection::upload, TransferStatus::failed, 0.0,
                                 DateTime::now(), qint64(0), {}, {}, {}, kMissingInput);
            co_yield missing;
            if (++immediateValues % kImmediateValuesPerTurn == 0) {
                co_await EventLoopTurn{};
            }
            continue;
        }
        InputFile file;
        file.path = *path;
        file.name = input.displayName.value_or(info.fileName());
        file.relativePath = input.relativePath;
        file.displayName = input.relativePath.value_or(file.name);
        // The length on disk now, not a size remembered by whoever picked the file: a stale smaller size would
        // send a cut file that the receiver accepts as complete.
        file.size = info.size();
        file.mimeType = input.mimeType.value_or(kDefaultMime);
        file.sourceLastModifiedMs = OutgoingTransferRegistry::safeLastModifiedMs(*path);
        inputs.append(file);
    }
    if (inputs.isEmpty() || recipients.isEmpty()) {
        co_return;
    }
    // The source URI of a file is that of the first input with the file's display name.
    QHash<QString, QUrl> firstUriByDisplayName;
    for (const TransferFileInput &input : std::as_const(files)) {
        if (input.displayName && !firstUriByDisplayName.contains(*input.displayName)) {
            firstUriByDisplayName.insert(*input.displayName, input.uri);
        }
    }

    for (const Participant &recipient : std::as_const(recipients)) {
        const QString batchId = platform::newUuidV4();
        state->_batchRecipients.insert(batchId, recipient.id());
        const ScopeExit batchCleanup([state, batchId] { state->_cleanupBatchState(batchId); });

        QList<PreparedOutgoingTransfer> prepared;
        for (const InputFile &file : std::as_const(inputs)) {
            PreparedOutgoingTransfer transfer;
            transfer.sessionId = sessionId;
            transfer.transferId = platform::newUuidV4();
            transfer.batchId = batchId;
            transfer.filePath = file.path;
            transfer.fileName = file.name;
            transfer.displayName = file.displayName;
            transfer.relativePath = file.relativePath;
            transfer.size = file.size;
            transfer.mimeType = file.mimeType;
            transfer.sender = sender;
            transfer.receiver = recipient;
            transfer.createdAt = DateTime::now();
            transfer.sourceLastModifiedMs = file.sourceLastModifiedMs;
            const auto source = firstUriByDisplayName.constFind(file.name);
            transfer.sourceUri = source != firstUriByDisplayName.cend() ? *source : QUrl::fromLocalFile(file.path);
            state->_transferBatchIds.insert(transfer.transferId, batchId);
            state->_transferRecipients.insert(transfer.transferId, recipient.id());
            prepared.append(transfer);

            FileTransfer pending(transfer.transferId, transfer.displayName, transfer.size, transfer.mimeType, sender,
                                 {recipient}, TransferDirection::upload, TransferStatus::pending, 0.0,
                                 transfer.createdAt, qint64(0));
            co_yield pending;
            if (++immediateValues % kImmediateValuesPerTurn == 0) {
                co_await EventLoopTurn{};
            }
        }

        if (sessionId.isEmpty()) {
            const bool accepted = co_await offerBatch(state, batchId, sender, fromName, recipient, prepared);
            if (!accepted) {
                for (const PreparedOutgoingTransfer &transfer : std::as_const(prepared)) {
                    FileTransfer refused(transfer.transferId, transfer.displayName, transfer.size,
                                         transfer.mimeType, sender, {recipient}, TransferDirection::upload,
                                         TransferStatus::cancelled, 0.0, transfer.createdAt, qint64(0), {}, {},
                                         DateTime::now(), kOfferRefused);
                    state->_cleanupTransferState(transfer.transferId);
                    co_yield refused;
                    if (++immediateValues % kImmediateValuesPerTurn == 0) {
                        co_await EventLoopTurn{};
                    }
                }
                continue;
            }
        }

        for (const PreparedOutgoingTransfer &transfer : std::as_const(prepared)) {
            auto upload = _sendPreparedTransfer(state, transfer, fromName);
            for (auto it = co_await upload.begin(); it != upload.end(); co_await ++it) {
                co_yield *it;
            }
        }
    }
}

QCoro::AsyncGenerator<FileTransfer> WsFileTransferService::_sendPreparedTransfer(std::shared_ptr<State> state,
                                                                                PreparedOutgoingTransfer prepared,
                                                                                QString senderDisplayName)
{
    const QString transferId = prepared.transferId;
    const auto base = [&prepared](TransferStatus status, std::optional<DateTime> completedAt = {},
                                  std::optional<QString> errorMessage = {}) {
        return FileTransfer(prepared.transferId, prepared.displayName, prepared.size, prepared.mimeType,
                            prepared.sender, {prepared.receiver}, TransferDirection::upload, status, 0.0,
                            prepared.createdAt, qint64(0), {}, {}, completedAt, errorMessage);
    };

    // Registered for cancelTransfer(); forgotten however the upload ends, also when its consumer stops listening.
    auto active = std::make_unique<State::ActiveUpload>();
    State::ActiveUpload *const activeUpload = active.get();
    state->activeUploads.insert(transferId, activeUpload);
    const ScopeExit forgetActive([state, transferId, activeUpload] {
        if (state->activeUploads.value(transferId) == activeUpload) {
            state->activeUploads.remove(transferId);
        }
    });

    if (state->isCancelled(transferId)) {
        FileTransfer cancelled = base(TransferStatus::cancelled, DateTime::now(), kCancelled);
        state->registry.remove(transferId);
        state->_cleanupTransferState(transferId);
        co_yield cancelled;
        co_return;
    }
    if (!QFileInfo(prepared.filePath).isFile()) {
        FileTransfer missing = base(TransferStatus::failed, DateTime::now(), kSourceMissing);
        state->registry.remove(transferId);
        state->_cleanupTransferState(transferId);
        co_yield missing;
        co_return;
    }
    state->registry.persist(prepared.toPendingEntry(senderDisplayName));

    const QString host = prepared.receiver.hostAddress().value_or(QString());
    const int port = prepared.receiver.filePort().value_or(0);
    if (host.isEmpty() || port < 1 || port > 65535) {
        FileTransfer noEndpoint = base(TransferStatus::failed, DateTime::now(), kNoEndpoint);
        state->_cleanupTransferState(transferId);
        co_yield noEndpoint;
        co_return;
    }
    const QByteArray target = QByteArray(dt::kUploadPath) + "?transferId=" + transferId.toUtf8();

    FileTransfer current = base(TransferStatus::inProgress);
    co_yield current;

    const dt::TransferParties parties{prepared.sender.id(), senderDisplayName, prepared.receiver.id(),
                                      prepared.receiver.displayName()};
    std::optional<ReceiveMetricsTracker> tracker;
    qint64 bytesSent = 0;
    bool lastAttemptEndedEarly = false;

    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        std::optional<QString> failure;
        lastAttemptEndedEarly = false;
        std::unique_ptr<HttpUploadRequest> request;

        const ResumeAnswer resume = co_await requestResumeOffset(state, prepared, senderDisplayName);
        if (!resume.ok) {
            failure = u"resume_query_failed(reason="_s + resume.reason + u')';
        } else {
            const qint64 offset = resume.offset;
            bytesSent = offset;
            if (!tracker) {
                tracker.emplace(offset);
            }
            const TransferSpeedSnapshot start = tracker->snapshot(offset);
            current = current.copyWith({.progress = progressOf(offset, prepared.size),
                                        .transferredBytes = offset,
                                        .currentSpeedBytesPerSecond = start.currentBytesPerSecond,
                                        .averageSpeedBytesPerSecond = start.averageBytesPerSecond});
            co_yield current;

            if (offset == prepared.size) {
                current = current.copyWith({.status = TransferStatus::completed,
                                            .progress = 1.0,
                                            .transferredBytes = offset,
                                            .currentSpeedBytesPerSecond = 0.0,
                                            .averageSpeedBytesPerSecond = tracker->finalize(offset).averageBytesPerSecond,
                                            .completedAt = DateTime::now()});
                state->registry.remove(transferId);
                state->_cleanupTransferState(transferId);
                co_yield current;
                co_return;
            }

            request = state->_uploadClient.newRequest();
            activeUpload->request = request.get();
            const HttpUploadRequest::Headers headers{
                {QByteArray("content-type"), QByteArray(dt::kDefaultMimeType)},
                {QByteArray(dt::kTransferIdHeader), transferId.toUtf8()},
                {QByteArray(dt::kOffsetHeader), QByteArray::number(offset)},
                {QByteArray(dt::kBatchIdHeader), prepared.batchId.toUtf8()},
            };
            const bool opened = co_await request->open(host, quint16(port), target, headers,
                                                       prepared.size - offset, dt::kHttpConnectTimeout);
            QFile source(prepared.filePath);
            if (!opened) {
                failure = request->timedOut() ? kConnectTimeout : request->errorString();
            } else if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
                failure = u"Cannot read source file: "_s + source.errorString();
            } else {
                qint64 p = offset;
                qint64 chunk = kBaseChunk;
                QElapsedTimer rateWatch;
                rateWatch.start();
                qint64 rateBase = p;
                qint64 lastEventAt = std::numeric_limits<qint64>::min() / 2;
                qint64 lastEventBytes = p;
                qint64 lastMessageAt = std::numeric_limits<qint64>::min() / 2;
                qint64 lastMessageBytes = p;

                while (p < prepared.size) {
                    if (state->isCancelled(transferId)) {
                        state->cancel(transferId);
                        request->abort();
                        current = current.copyWith({.status = TransferStatus::cancelled,
                                                    .transferredBytes = p,
                                                    .currentSpeedBytesPerSecond = 0.0,
                                                    .averageSpeedBytesPerSecond = tracker->finalize(p).averageBytesPerSecond,
                                                    .completedAt = DateTime::now(),
                                                    .errorMessage = kCancelled});
                        source.close();
                        state->registry.remove(transferId);
                        state->_cleanupTransferState(transferId);
                        co_yield current;
                        co_return;
                    }
                    // The kernel takes the piece from the file straight to the connection.
                    const qint64 sent =
                        co_await request->sendFile(source.handle(), p, std::min(chunk, prepared.size - p));
                    if (sent < 0) {
                        if (state->isCancelled(transferId)) {
                            continue; // cancelTransfer() aborted the request; the check above reports it
                        }
                        // The receiver answered before taking the whole body (its answer is read below), or the
                        // connection failed.
                        if (!request->responseArrived()) {
                            failure = request->errorString();
                        }
                        break;
                    }
                    if (sent == 0) {
                        lastAttemptEndedEarly = true;
                        break;
                    }
                    p += sent;
                    bytesSent = p;

                    if (p - rateBase > kRateWindowBytes) {
                        const qint64 ms = rateWatch.elapsed();
                        if (ms >= 1) {
                            const double megabits = double(p - rateBase) * 8.0 / (double(ms) / 1000.0) / 1'000'000.0;
                            chunk = megabits > 120 ? kLargeChunk : megabits > 50 ? kMiddleChunk : kBaseChunk;
                        }
                        rateWatch.restart();
                        rateBase = p;
                    }

                    const qint64 now = monotonicMs();
                    if (p >= prepared.size || p - lastEventBytes >= dt::kProgressByteStep
                        || now - lastEventAt >= kEventIntervalMs) {
                        const TransferSpeedSnapshot speed = tracker->record(p);
                        current = current.copyWith({.progress = progressOf(p, prepared.size),
                                                    .transferredBytes = p,
                                                    .currentSpeedBytesPerSecond = speed.currentBytesPerSecond,
                                                    .averageSpeedBytesPerSecond = speed.averageBytesPerSecond});
                        lastEventAt = now;
                        lastEventBytes = p;
                        co_yield current;
                    }
                    if (p >= prepared.size || p - lastMessageBytes >= dt::kProgressByteStep
                        || now - lastMessageAt >= kMessageIntervalMs) {
                        state->send(dt::fileProgressMessage(transferId, prepared.displayName, p, prepared.size,
                                                            parties));
                        lastMessageAt = now;
                        lastMessageBytes = p;
                    }
                }
                source.close();

                if (state->isCancelled(transferId) && !failure) {
                    // Cancelled after the last piece was handed over: the upload ends cancelled all the same.
                    request->abort();
                    current = current.copyWith({.status = TransferStatus::cancelled,
                                                .transferredBytes = p,
                                                .currentSpeedBytesPerSecond = 0.0,
                                                .averageSpeedBytesPerSecond = tracker->finalize(p).averageBytesPerSecond,
                                                .completedAt = DateTime::now(),
                                                .errorMessage = kCancelled});
                    state->registry.remove(transferId);
                    state->_cleanupTransferState(transferId);
                    co_yield current;
                    co_return;
                }
                if (lastAttemptEndedEarly) {
                    // The file is shorter than when the upload started: this body can never be completed.
                    request->abort();
                    activeUpload->request = nullptr;
                    continue;
                }
                if (!failure) {
                    const std::optional<HttpUploadResponse> response = co_await request->response(dt::kHttpAckTimeout);
                    if (!response) {
                        failure = request->timedOut() ? kAckTimeout : request->errorString();
                    } else {
                        const dt::AckReading ack =
                            dt::readUploadAck(response->status, response->body, transferId, prepared.size);
                        if (ack.ok) {
                            current = current.copyWith(
                                {.status = TransferStatus::completed,
                                 .progress = 1.0,
                                 .transferredBytes = bytesSent,
                                 .currentSpeedBytesPerSecond = 0.0,
                                 .averageSpeedBytesPerSecond = tracker->finalize(bytesSent).averageBytesPerSecond,
                                 .completedAt = DateTime::now()});
                            state->registry.remove(transferId);
                            state->_cleanupTransferState(transferId);
                            co_yield current;
                            co_return;
                        }
                        failure = u"transfer_ack_failed(reason="_s + ack.reason + u", received="_s
                                  + QString::number(ack.received) + u')';
                    }
                }
            }
        }

        // The attempt failed.
        if (request) {
            request->abort();
        }
        activeUpload->request = nullptr;
        const QString error = failure.value_or(u"upload_failed"_s);
        if (state->isCancelled(transferId)) {
            current = current.copyWith(
                {.status = TransferStatus::cancelled,
                 .transferredBytes = bytesSent,
                 .currentSpeedBytesPerSecond = 0.0,
                 .averageSpeedBytesPerSecond = tracker ? tracker->finalize(bytesSent).averageBytesPerSecond : 0.0,
                 .completedAt = DateTime::now(),
                 .errorMessage = kCancelled});
            state->registry.remove(transferId);
            state->_cleanupTransferState(transferId);
            co_yield current;
            co_return;
        }
        if (attempt == kMaxAttempts) {
            state->send(dt::senderTransferErrorMessage(transferId, prepared.displayName, parties, error));
            current = current.copyWith({.status = TransferStatus::failed,
                                        .transferredBytes = bytesSent,
                                        .currentSpeedBytesPerSecond = 0.0,
                                        .completedAt = DateTime::now(),
                                        .errorMessage = kSendError + error});
            state->_cleanupTransferState(transferId);
            co_yield current;
            co_return;
        }
        if (!state->disposed) {
            co_await activeUpload->waker.sleep(kRetryStep * attempt);
        }
    }

    // Every attempt that counted ended because the source file gave out before its recorded size. The file no
    // longer is what was offered, so the upload fails for good (and its record goes: a restore would refuse it).
    const QString error = u"source_file_truncated(read="_s + QString::number(bytesSent) + u", size="_s
                          + QString::number(prepared.size) + u')';
    state->send(dt::senderTransferErrorMessage(transferId, prepared.displayName, parties, error));
    current = current.copyWith({.status = TransferStatus::failed,
                                .transferredBytes = bytesSent,
                                .currentSpeedBytesPerSecond = 0.0,
                                .completedAt = DateTime::now(),
                                .errorMessage = kSendError + error});
    state->registry.remove(transferId);
    state->_cleanupTransferState(transferId);
    co_yield current;
}

QCoro::Task<> WsFileTransferService::cancelTransfer(QString transferId)
{
    m_state->cancel(transferId);
    co_return;
}

namespace {

// Completes the offer answer waited for under `key`, unless the responder names itself and is not the recipient the
// offer went to. The key's recipient is forgotten with it.
void completeOfferAnswer(QHash<QString, std::shared_ptr<PendingAnswer<bool>>> &pending,
                         QHash<QString, QString> &recipients, const QString &key,
                         const std::optional<QString> &responderId, bool accepted)
{
    const auto recipient = recipients.constFind(key);
    if (recipient != recipients.constEnd() && responderId && *responderId != *recipient)
        return;
    const auto answer = pending.take(key);
    recipients.remove(key);
    if (answer)
        answer->complete(accepted);
}

} // namespace

void WsFileTransferService::handleOfferResponse(const Json &message)
{
    State &state = *m_state;
    if (!message.is_object()) {
        return;
    }
    bool bad = false;
    const std::optional<QString> type = dt::optionalString(message, "type", &bad);
    const std::optional<bool> accepted = dt::optionalBool(message, "accepted", &bad);
    const std::optional<QString> responderId = dt::optionalString(message, "responderId", &bad);
    if (type == u"file_offer_batch_response"_s) {
        const std::optional<QString> batchId = dt::optionalString(message, "batchId", &bad);
        if (bad || !batchId) {
            return;
        }
        completeOfferAnswer(state._pendingBatchResponses, state._batchRecipients, *batchId, responderId,
                            accepted.value_or(false));
        return;
    }
    const std::optional<QString> transferId = dt::optionalString(message, "transferId", &bad);
    if (bad || !transferId || !state._pendingOfferResponses.contains(*transferId)) {
        return;
    }
    completeOfferAnswer(state._pendingOfferResponses, state._transferRecipients, *transferId, responderId,
                        accepted.value_or(false));
}

void WsFileTransferService::handleResumeResponse(const Json &message)
{
    State &state = *m_state;
    if (!message.is_object()) {
        return;
    }
    bool bad = false;
    const std::optional<QString> transferId = dt::optionalString(message, "transferId", &bad);
    const std::optional<QString> responderId = dt::optionalString(message, "responderId", &bad);
    const std::optional<QString> fromId = dt::optionalString(message, "fromId", &bad);
    const std::optional<bool> ok = dt::optionalBool(message, "ok", &bad);
    const std::optional<qint64> offset = dt::optionalTruncatedInteger(message, "offset", &bad);
    const std::optional<QString> reason = dt::optionalString(message, "reason", &bad);
    if (bad || !transferId) {
        return;
    }
    const auto pending = state._pendingResumeQueries.value(*transferId);
    if (!pending) {
        return;
    }
    const std::optional<QString> responder = responderId ? responderId : fromId;
    const auto expected = state._resumeQueryResponders.constFind(*transferId);
    if (responder && expected != state._resumeQueryResponders.constEnd() && *responder != *expected) {
        return;
    }
    pending->complete({ok.value_or(true), offset.value_or(0), reason.value_or(QString::fromLatin1(dt::reason::ok))});
}

QCoro::Task<> WsFileTransferService::clearPendingTransfers()
{
    m_state->registry.clear();
    co_return;
}

QCoro::Task<> WsFileTransferService::restorePendingTransfers(Session session)
{
    const std::shared_ptr<State> state = m_state;
    if (state->disposed) {
        co_return;
    }
    state->registry.load();
    const QList<PendingOutgoingTransfer> records = state->registry.recordsOfSession(session.id());
    for (const PendingOutgoingTransfer &record : records) {
        // An upload of this transfer is running already, restored or still in its first sending call.
        if (state->_restoringTransfers.contains(record.transferId)
            || state->activeUploads.contains(record.transferId)) {
            continue;
        }
        const QList<FileTransfer> &known = session.transfers();
        const bool finished = std::any_of(known.cbegin(), known.cend(), [&](const FileTransfer &transfer) {
            return transfer.id() == record.transferId
                   && (transfer.status() == TransferStatus::completed
                       || transfer.status() == TransferStatus::cancelled);
        });
        if (finished) {
            state->registry.remove(record.transferId);
            continue;
        }
        const OutgoingTransferRegistry::RestoreDecision decision =
            OutgoingTransferRegistry::prepareRestoredTransfer(record, session);
        switch (decision.kind) {
        case OutgoingTransferRegistry::RestoreDecision::Kind::refuse:
            state->registry.remove(record.transferId);
            state->emitIncoming(OutgoingTransferRegistry::failedTransferFromPendingEntry(record, decision.reason));
            break;
        case OutgoingTransferRegistry::RestoreDecision::Kind::upload:
            state->_restoringTransfers.insert(record.transferId);
            _runRestore(state, *decision.prepared, record.senderDisplayName);
            break;
        case OutgoingTransferRegistry::RestoreDecision::Kind::wait:
            break;
        }
    }
}

QCoro::Task<> WsFileTransferService::_runRestore(std::shared_ptr<State> state, PreparedOutgoingTransfer prepared,
                                                 QString senderDisplayName)
{
    const QString transferId = prepared.transferId;
    const ScopeExit done([state, transferId] { state->_restoringTransfers.remove(transferId); });
    auto upload = _sendPreparedTransfer(state, std::move(prepared), std::move(senderDisplayName));
    for (auto it = co_await upload.begin(); it != upload.end(); co_await ++it) {
        state->emitIncoming(*it);
    }
}

} // namespace velacast
