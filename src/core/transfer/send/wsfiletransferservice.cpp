/*
 * Sends files to session participants as direct HTTP uploads, and uses the messaging channel for
 * batch offers, resume queries, progress, cancel and error messages. sendFiles deduplicates and
 * checks the inputs. For each recipient it then prepares one transfer per file, optionally offers
 * the batch and waits for the answer, and runs each upload through _sendPreparedTransfer. That
 * method asks the receiver where to resume, streams the rest of the file, reads the
 * acknowledgement and retries a bounded number of times. All coroutines share one State through
 * shared pointers. Message handlers complete PendingAnswers that waiting coroutines sleep on, and
 * dispose completes them early. Records of unfinished uploads let restorePendingTransfers continue
 * them.
 */
#include "transfer/send/wsfiletransferservice.h"

#include "platform/uuid.h"
#include "messaging/messagingservice.h"
#include "protocol/directtransferprotocol.h"
#include "protocol/limits.h"
#include "protocol/sessionmessages.h"
#include "async/eventloopturn.h"
#include "transfer/progresspacer.h"
#include "transfer/send/httpuploadclient.h"
#include "transfer/send/outgoingtransferregistry.h"
#include "transfer/send/outgoingupload.h"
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
namespace sm = sessionmessages;

namespace {

// Values made without any wait in between (missing inputs, pending values, refusals) let the event loop turn after
// this many, so that long runs of them do not pile up on the stack.
constexpr int kImmediateValuesPerTurn = 32;

const QString kDefaultMime = u"application/octet-stream"_s;
// These texts reach the user as the errorMessage of failed or cancelled values.
const QString kMissingInput = u"Fichier introuvable"_s;
const QString kOfferRefused = u"Transfert refuse ou timeout"_s;
const QString kCancelled = u"Annulé"_s;
// The same text the registry uses as its refusal reason for a missing source.
const QString kSourceMissing = u"source_file_missing"_s;
const QString kNoEndpoint = u"Destinataire sans endpoint (hostAddress/filePort manquant)"_s;
const QString kSendError = u"Erreur envoi: "_s;
const QString kConnectTimeout = u"Direct transfer HTTP connect timeout"_s;
const QString kAckTimeout = u"Direct transfer HTTP ack timeout"_s;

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

// A size of zero or less counts as done, so an empty file shows full progress. Example: 50,000 of
// 200,000 bytes gives 0.25. Clamping keeps a file that grew from showing more than 1.0.
double progressOf(qint64 bytes, qint64 size)
{
    if (size <= 0) {
        return 1.0;
    }
    return std::clamp(double(bytes) / double(size), 0.0, 1.0);
}

// The final value of a transfer whose `bytes` all reached the receiver.
FileTransfer completedValue(const FileTransfer &current, qint64 bytes, ReceiveMetricsTracker &tracker)
{
    // Current speed drops to zero. The average is the tracker's final figure over all bytes.
    return current.copyWith({.status = TransferStatus::completed,
                             .progress = 1.0,
                             .transferredBytes = bytes,
                             .currentSpeedBytesPerSecond = 0.0,
                             .averageSpeedBytesPerSecond = tracker.finalize(bytes).averageBytesPerSecond,
                             .completedAt = DateTime::now()});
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
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    // The batch offer to one recipient while it waits for the answer.
    struct OfferedBatch
    {
        // Only this participant's answer to the offer is accepted by handleOfferResponse.
        QString recipientId;
        std::shared_ptr<PendingAnswer<bool>> answer;
        // The batch entry is the timer's only owner. Removing the entry destroys the timer, and
        // dispose can stop it through the entry.
        std::shared_ptr<QTimer> resend;
    };

    QPointer<MessagingService> _messaging;
    // Set to null by dispose, so values from uploads still running no longer reach a signal.
    QPointer<WsFileTransferService> owner; // receiver of incomingTransfer(); null after dispose()
    HttpUploadClient _uploadClient;
    // Copied into each new request, so a change through setStallLimit applies from the next
    // attempt on.
    std::chrono::milliseconds stallLimit = limits::uploadStallLimit;
    // Once set it never goes back. It silences send() and makes waiting coroutines give up at
    // once.
    bool disposed = false;

    // Also holds transfers that are only prepared, and unknown ids that were cancelled, so
    // isCancelled can see a cancel before the upload starts.
    QHash<QString, std::shared_ptr<OutgoingUpload>> uploads; // by transfer id
    QHash<QString, OfferedBatch> batches;                    // by batch id
    OutgoingTransferRegistry registry; // _pendingOutgoing and _outgoingRegistryLoaded

    void send(const Json &message)
    {
        // After dispose nothing is sent, including by coroutines that are still running.
        if (_messaging && !disposed) {
            _messaging->send(message);
        }
    }

    // The upload of `transferId`, made when it is not known yet.
    std::shared_ptr<OutgoingUpload> upload(const QString &transferId, const QString &batchId,
                                           const QString &recipientId)
    {
        // operator[] inserts an empty pointer first, which is then filled. An existing entry is
        // returned as it is, keeping its original batch and recipient.
        std::shared_ptr<OutgoingUpload> &entry = uploads[transferId];
        if (!entry) {
            entry = std::make_shared<OutgoingUpload>(transferId, batchId, recipientId);
        }
        return entry;
    }

    [[nodiscard]] bool isCancelled(const QString &transferId) const
    {
        const auto upload = uploads.value(transferId);
        return upload && upload->cancelled;
    }

    // Forgets the transfer once its upload ended (a cancel flag included).
    void _cleanupTransferState(const QString &transferId) { uploads.remove(transferId); }

    void _cleanupBatchState(const QString &batchId) { batches.remove(batchId); }

    void emitIncoming(const FileTransfer &transfer)
    {
        if (owner) {
            Q_EMIT owner->incomingTransfer(transfer);
        }
    }

    void cancel(const QString &transferId)
    {
        // The record is removed at once, so a restore cannot pick the transfer up again.
        registry.remove(transferId);
        // An unknown id is remembered as cancelled too: its upload may not have started yet.
        upload(transferId, {}, {})->cancel(kCancelled);
        // The receiver is told even when no upload of this id runs here.
        send(sm::FileTransferCancelMessage{transferId, QString::fromLatin1(dt::reason::userCancelled)}.toJson());
    }
};

namespace {

using State = WsFileTransferService::State;

// Registers the query, sends `file_resume_query` and waits at most 8 s for the receiver's answer.
QCoro::Task<ResumeAnswer> requestResumeOffset(std::shared_ptr<State> state, std::shared_ptr<OutgoingUpload> upload,
                                              PreparedOutgoingTransfer prepared, QString senderDisplayName)
{
    // After dispose no answer can arrive, so the query fails at once as a timeout.
    if (state->disposed) {
        co_return ResumeAnswer{false, 0, QString::fromLatin1(dt::reason::resumeTimeout)};
    }
    auto pending = std::make_shared<PendingAnswer<ResumeAnswer>>();
    // Stored on the upload so that handleResumeResponse, cancel and dispose can complete it. A
    // newer query replaces an older one.
    upload->resumeQuery = pending;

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

    // Sleeps only when no answer is there yet. complete() wakes the sleep as soon as an answer is
    // given.
    if (!pending->value()) {
        co_await pending->waker().sleep(limits::resumeQueryTimeout);
    }
    // Clears only its own query. If another query replaced it in the meantime, that one stays.
    if (upload->resumeQuery == pending) {
        upload->resumeQuery.reset();
    }
    // No answer within the limit reads as resumeTimeout.
    if (!pending->value()) {
        co_return ResumeAnswer{false, 0, QString::fromLatin1(dt::reason::resumeTimeout)};
    }
    const ResumeAnswer answer = *pending->value();
    if (!answer.ok) {
        co_return answer;
    }
    // An offset outside 0..size cannot be resumed from. Example: with size 1,000, an offset of
    // 1,200 gives resumeOffsetInvalid, while 1,000 is kept and means the receiver already holds
    // every byte.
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

    sm::FileOfferMessage offer;
    offer.batchId = batchId;
    offer.fromId = sender.id();
    offer.fromName = senderDisplayName;
    offer.toId = recipient.id();
    offer.toName = recipient.displayName();
    offer.toIds = QStringList{recipient.id()};
    offer.fileCount = files.size();
    qint64 totalSize = 0;
    for (const PreparedOutgoingTransfer &file : std::as_const(files)) {
        // Example: three files of 100, 200 and 300 bytes announce a total of 600.
        totalSize += file.size;
        offer.files.append({file.transferId, file.fileName, file.relativePath, file.size, file.mimeType});
    }
    offer.totalSize = totalSize;
    // Serialized once, so every resend repeats the same message.
    const Json message = offer.toJson();
    state->send(message);

    auto timer = std::make_shared<QTimer>();
    timer->setInterval(limits::batchOfferResend);
    // The timer slot holds only weak pointers, so it keeps neither the state nor the answer alive.
    std::weak_ptr<State> weakState = state;
    std::weak_ptr<PendingAnswer<bool>> weakPending = pending;
    QTimer *const resend = timer.get();
    QObject::connect(resend, &QTimer::timeout, resend, [resend, weakState, weakPending, batchId, message] {
        const auto state = weakState.lock();
        const auto pending = weakPending.lock();
        // The timer stops itself when the state or the answer is gone, when an answer arrived, or
        // when the batch entry no longer holds this offer because it was cleaned up or replaced.
        if (!state || !pending || pending->value() || state->batches.value(batchId).answer != pending) {
            resend->stop();
            return;
        }
        state->send(message);
    });
    timer->start();
    // Registered after the first send, and handleOfferResponse finds the batch here. The timer is
    // moved into the entry, which from then on owns it.
    state->batches.insert(batchId, State::OfferedBatch{recipient.id(), pending, std::move(timer)});

    if (!pending->value()) {
        co_await pending->waker().sleep(limits::batchOfferTimeout);
    }
    // No answer within the limit counts as a refusal, and so does the false that dispose gives.
    const bool accepted = pending->value().value_or(false);
    // Removing the entry destroys the timer, which ends the resends.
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
    // Coroutines reach the service only through this pointer, which dispose clears.
    m_state->owner = this;
}

WsFileTransferService::~WsFileTransferService()
{
    // Running coroutines hold the State themselves, so they outlive the service. dispose makes
    // them end quickly instead of waiting out their limits.
    dispose();
}

void WsFileTransferService::dispose()
{
    State &state = *m_state;
    // dispose may be called explicitly and then again from the destructor; the second call does
    // nothing.
    if (state.disposed) {
        return;
    }
    state.disposed = true;
    state.owner = nullptr;
    state._uploadClient.close();
    // Waiting uploads and offers end now instead of at their time limits.
    for (const State::OfferedBatch &batch : std::as_const(state.batches)) {
        batch.resend->stop();
        // A false answer makes offerBatch report the batch as refused.
        batch.answer->complete(false);
    }
    for (const std::shared_ptr<OutgoingUpload> &upload : std::as_const(state.uploads)) {
        if (upload->resumeQuery) {
            // With disposed set, requestResumeOffset then fails at once on every later attempt and
            // retry pauses are skipped, so a waiting upload runs through its remaining attempts
            // without delay and ends failed.
            upload->resumeQuery->complete({false, 0, QString::fromLatin1(dt::reason::resumeTimeout)});
        }
        // Ends a retry pause that is in progress.
        upload->waker.wake();
    }
}

void WsFileTransferService::setStallLimit(std::chrono::milliseconds limit)
{
    // Takes effect on the request of the next attempt, not on one already open.
    m_state->stallLimit = limit;
}

QString WsFileTransferService::_dedupeKeyForInput(const TransferFileInput &input)
{
    const QStringList segments = relativeSegments(input.relativePath.value_or(QString()));
    if (!segments.isEmpty()) {
        return u"relative:"_s + segments.join(u'/');
    }
    const QString localPath = input.localPath.value_or(QString());
    if (!localPath.trimmed().isEmpty()) {
        // Example: "C:\x\y.png" keys as "path:C:/x/y.png". Without any path, the URI text is used.
        return u"path:"_s + QString(localPath).replace(u'\\', u'/').trimmed();
    }
    return u"uri:"_s + input.uri.toString().trimmed();
}

QCoro::AsyncGenerator<FileTransfer> WsFileTransferService::sendFiles(QList<TransferFileInput> files,
                                                                     Participant sender, QString sessionId,
                                                                     QList<Participant> recipients,
                                                                     std::optional<QString> senderDisplayName,
                                                                     bool askRecipientsFirst)
{
    // The generator holds its own reference, so the state stays alive when the service goes away
    // mid-send.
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
    // Inputs with a key already seen are skipped before any check, so a repeated missing file is
    // reported once.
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
        // Missing or non-regular inputs yield, right away, a failed value with a fresh id
        // addressed to every recipient, and are never sent.
        if (!path || !info.isFile()) {
            FileTransfer missing(platform::newUuidV4(),
                                 input.relativePath.value_or(input.displayName.value_or(QString())), 0, kDefaultMime,
                                 sender, recipients, TransferDirection::upload, TransferStatus::failed, 0.0,
                                 DateTime::now(), qint64(0), {}, {}, {}, kMissingInput);
            co_yield missing;
            // One counter covers all three places that yield immediate values. Every 32nd such
            // value lets the event loop run once.
            if (++immediateValues % kImmediateValuesPerTurn == 0) {
                co_await EventLoopTurn{};
            }
            continue;
        }
        InputFile file;
        file.path = *path;
        // Without a display name, the file's own name is used, and the relative path then wins for
        // the display name.
        file.name = input.displayName.value_or(info.fileName());
        file.relativePath = input.relativePath;
        file.displayName = input.relativePath.value_or(file.name);
        // The length on disk now, not a size remembered by whoever picked the file: a stale smaller size would
        // send a cut file that the receiver accepts as complete.
        file.size = info.size();
        file.mimeType = input.mimeType.value_or(kDefaultMime);
        // Captured now, so a restore can tell whether the file changed since.
        file.sourceLastModifiedMs = OutgoingTransferRegistry::safeLastModifiedMs(*path);
        inputs.append(file);
    }
    // With no recipients, only the missing-input failures above were yielded.
    if (inputs.isEmpty() || recipients.isEmpty()) {
        co_return;
    }
    // The source URI of a file is that of the first input with the file's display name.
    QHash<QString, QUrl> firstUriByDisplayName;
    for (const TransferFileInput &input : std::as_const(files)) {
        // The lookup below uses file.name. When no input's displayName matches it, the source URI
        // is made from the local path.
        if (input.displayName && !firstUriByDisplayName.contains(*input.displayName)) {
            firstUriByDisplayName.insert(*input.displayName, input.uri);
        }
    }

    for (const Participant &recipient : std::as_const(recipients)) {
        // Each recipient gets a fresh batch id, its own transfer ids and its own offer.
        const QString batchId = platform::newUuidV4();
        // Runs when this recipient's iteration ends, and also when the consumer destroys the
        // generator mid-batch.
        const ScopeExit batchCleanup([state, batchId] {
            state->_cleanupBatchState(batchId);
            // Transfers of this batch that never started (the consumer stopped listening) go with it.
            for (auto it = state->uploads.begin(); it != state->uploads.end();) {
                const OutgoingUpload &upload = **it;
                // Uploads that are running or restoring stay; their own clean-up removes them
                // later.
                it = upload.batchId == batchId && !upload.running && !upload.restoring ? state->uploads.erase(it)
                                                                                      : std::next(it);
            }
        });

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
            // Registered before the pending value is yielded, so cancelTransfer finds and flags
            // the transfer before its upload begins.
            state->upload(transfer.transferId, batchId, recipient.id());
            prepared.append(transfer);

            FileTransfer pending(transfer.transferId, transfer.displayName, transfer.size, transfer.mimeType, sender,
                                 {recipient}, TransferDirection::upload, TransferStatus::pending, 0.0,
                                 transfer.createdAt, qint64(0));
            co_yield pending;
            if (++immediateValues % kImmediateValuesPerTurn == 0) {
                co_await EventLoopTurn{};
            }
        }

        // Without a session, or when asked, the recipient must accept the batch first. Otherwise
        // the uploads start directly.
        if (sessionId.isEmpty() || askRecipientsFirst) {
            const bool accepted = co_await offerBatch(state, batchId, sender, fromName, recipient, prepared);
            if (!accepted) {
                for (const PreparedOutgoingTransfer &transfer : std::as_const(prepared)) {
                    FileTransfer refused(transfer.transferId, transfer.displayName, transfer.size,
                                         transfer.mimeType, sender, {recipient}, TransferDirection::upload,
                                         TransferStatus::cancelled, 0.0, transfer.createdAt, qint64(0), {}, {},
                                         DateTime::now(), kOfferRefused);
                    // Each refused transfer is forgotten, cancel flag included, before it is
                    // reported.
                    state->_cleanupTransferState(transfer.transferId);
                    co_yield refused;
                    if (++immediateValues % kImmediateValuesPerTurn == 0) {
                        co_await EventLoopTurn{};
                    }
                }
                // Moves on to the next recipient.
                continue;
            }
        }

        // Files are uploaded one at a time and recipients one at a time. Each upload's values are
        // passed on as they come.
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
    // The captures refer to the coroutine's own parameter. The values start at zero progress and
    // zero bytes, for the first value and for endings before any byte moved.
    const auto base = [&prepared](TransferStatus status, std::optional<DateTime> completedAt = {},
                                  std::optional<QString> errorMessage = {}) {
        return FileTransfer(prepared.transferId, prepared.displayName, prepared.size, prepared.mimeType,
                            prepared.sender, {prepared.receiver}, TransferDirection::upload, status, 0.0,
                            prepared.createdAt, qint64(0), {}, {}, completedAt, errorMessage);
    };

    // Known to cancelTransfer() from its preparation on; no longer running however the upload ends, also when its
    // consumer stops listening.
    const std::shared_ptr<OutgoingUpload> upload = state->upload(transferId, prepared.batchId, prepared.receiver.id());
    // Marks the upload as running from here on, so restores and sendFiles' batch clean-up leave
    // its entry alone.
    upload->running = true;
    const ScopeExit stopRunning([upload] {
        upload->running = false;
        upload->request = nullptr;
    });

    // A cancel that came while the transfer was only prepared ends it here, before any record is
    // written.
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
    // Written only after these checks, so restorePendingTransfers can continue the upload later.
    state->registry.persist(prepared.toPendingEntry(senderDisplayName));

    const QString host = prepared.receiver.hostAddress().value_or(QString());
    const int port = prepared.receiver.filePort().value_or(0);
    // Unlike the other early failures, this one keeps the record. A restore waits until the
    // session shows the receiver with an address and a port.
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
    // Created at the first accepted resume, with that offset as its base, and kept across attempts
    // so the average covers the whole upload.
    std::optional<ReceiveMetricsTracker> tracker;
    qint64 bytesSent = 0;
    bool lastAttemptEndedEarly = false;

    for (int attempt = 1; attempt <= limits::maxUploadAttempts; ++attempt) {
        std::optional<QString> failure;
        lastAttemptEndedEarly = false;
        std::unique_ptr<HttpUploadRequest> request;

        // Every attempt asks the receiver first, so a retry continues from what actually arrived
        // rather than from what was sent.
        const ResumeAnswer resume = co_await requestResumeOffset(state, upload, prepared, senderDisplayName);
        if (!resume.ok) {
            failure = u"resume_query_failed(reason="_s + resume.reason + u')';
        } else {
            const qint64 offset = resume.offset;
            // bytesSent restarts at the receiver's offset, which may be below what an earlier
            // attempt sent.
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

            // An empty file still takes its (empty) POST unless the receiver holds it already: the request is what
            // makes the receiver create it.
            if (offset == prepared.size
                && (prepared.size > 0 || resume.reason == QLatin1String(dt::reason::alreadyComplete))) {
                // Example: for a 500-byte file that the receiver reports at offset 500, the upload
                // completes without opening a connection.
                current = completedValue(current, offset, *tracker);
                state->registry.remove(transferId);
                state->_cleanupTransferState(transferId);
                co_yield current;
                co_return;
            }

            // Each attempt opens its own request.
            request = state->_uploadClient.newRequest();
            request->setStallLimit(state->stallLimit);
            // Exposed so that cancel() can abort the connection while a piece is being sent.
            upload->request = request.get();
            // The offset header tells the receiver where this body starts in the file.
            const HttpUploadRequest::Headers headers{
                {QByteArray("content-type"), QByteArray(dt::kDefaultMimeType)},
                {QByteArray(dt::kTransferIdHeader), transferId.toUtf8()},
                {QByteArray(dt::kOffsetHeader), QByteArray::number(offset)},
                {QByteArray(dt::kBatchIdHeader), prepared.batchId.toUtf8()},
            };
            // The body length is what remains. Example: 1,000,000 bytes from offset 400,000 open
            // with 600,000.
            const bool opened = co_await request->open(host, quint16(port), target, headers,
                                                       prepared.size - offset, limits::httpConnectTimeout);
            QFile source(prepared.filePath);
            if (!opened) {
                failure = request->timedOut() ? kConnectTimeout : request->errorString();
            } else if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
                failure = u"Cannot read source file: "_s + source.errorString();
            } else {
                qint64 p = offset;
                // The piece size adapts to the measured rate below.
                qint64 chunk = limits::sendChunkBase;
                QElapsedTimer rateWatch;
                rateWatch.start();
                qint64 rateBase = p;
                // One pacer limits the yielded values and the other limits messages to the
                // receiver, each with its own interval.
                ProgressPacer eventPacer(p, limits::progressEventInterval, ProgressPacer::First::atOnce);
                ProgressPacer messagePacer(p, limits::senderMessageInterval, ProgressPacer::First::atOnce);

                while (p < prepared.size) {
                    // Checked before each piece, so a cancel takes effect between pieces.
                    if (state->isCancelled(transferId)) {
                        // Calling cancel() here sends the cancel message again and removes the
                        // record, although the entry is already flagged.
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
                            // When the receiver answered early, failure stays empty and its answer
                            // is read below as the acknowledgement.
                            failure = request->errorString();
                        }
                        break;
                    }
                    if (sent == 0) {
                        // Zero bytes means the file ended before its recorded size.
                        lastAttemptEndedEarly = true;
                        break;
                    }
                    p += sent;
                    bytesSent = p;

                    // The rate is measured again after each window. Example: 16,000,000 bytes in
                    // 800 ms are 160 megabits per second, above 120, so the large piece size is
                    // used from then on.
                    if (p - rateBase > limits::sendRateWindowBytes) {
                        const qint64 ms = rateWatch.elapsed();
                        // Under 1 ms the rate is not computed, to avoid dividing by zero. The
                        // piece size stays as it is and the window restarts.
                        if (ms >= 1) {
                            const double megabits = double(p - rateBase) * 8.0 / (double(ms) / 1000.0) / 1'000'000.0;
                            chunk = megabits > 120  ? limits::sendChunkLarge
                                    : megabits > 50 ? limits::sendChunkMiddle
                                                    : limits::sendChunkBase;
                        }
                        rateWatch.restart();
                        rateBase = p;
                    }

                    if (eventPacer.due(p, prepared.size)) {
                        const TransferSpeedSnapshot speed = tracker->record(p);
                        current = current.copyWith({.progress = progressOf(p, prepared.size),
                                                    .transferredBytes = p,
                                                    .currentSpeedBytesPerSecond = speed.currentBytesPerSecond,
                                                    .averageSpeedBytesPerSecond = speed.averageBytesPerSecond});
                        co_yield current;
                    }
                    if (messagePacer.due(p, prepared.size)) {
                        state->send(dt::fileProgressMessage(transferId, prepared.displayName, p, prepared.size,
                                                            parties));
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
                    upload->request = nullptr;
                    // continue skips both the failure handling and the pause. After the last
                    // attempt it leaves the loop, and the truncation failure below is reported.
                    continue;
                }
                if (!failure) {
                    const std::optional<HttpUploadResponse> response = co_await request->response(limits::httpAckTimeout);
                    if (!response) {
                        failure = request->timedOut() ? kAckTimeout : request->errorString();
                    } else {
                        const dt::AckReading ack =
                            dt::readUploadAck(response->status, response->body, transferId, prepared.size);
                        if (ack.ok) {
                            // bytesSent is what this attempt reached, counted from the resume
                            // offset.
                            current = completedValue(current, bytesSent, *tracker);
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
            // An attempt that failed after opening drops its connection before the pause.
            request->abort();
        }
        upload->request = nullptr;
        // A generic text when no failure message was set.
        const QString error = failure.value_or(u"upload_failed"_s);
        // A cancel during the resume wait, the connect or the acknowledgement ends the upload here
        // as cancelled, with the record removed.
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
        // Only the last attempt reports the error to the receiver and fails. The record is kept,
        // so a later restore can try the upload again.
        if (attempt == limits::maxUploadAttempts) {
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
            // The pause grows with the attempt number: retryStep, then twice that, and so on. A
            // cancel or dispose wakes it early, and after dispose it is skipped.
            co_await upload->waker.sleep(limits::retryStep * attempt);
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
    // Works before the upload starts and for unknown ids, because State::cancel creates a flagged
    // entry.
    m_state->cancel(transferId);
    co_return;
}

void WsFileTransferService::handleOfferResponse(const Json &message)
{
    State &state = *m_state;
    // This sender offers whole batches only, so a single-file `file_offer_response` answers nothing it waits for.
    if (sm::messageType(message) != QLatin1String(sm::type::fileOfferBatchResponse)) {
        return;
    }
    const auto response = sm::FileOfferBatchResponseMessage::read(message);
    // A response without a batchId cannot be matched to an offer.
    if (!response || !response->batchId) {
        return;
    }
    const auto batch = state.batches.find(*response->batchId);
    // Answers for batches no longer waited for are ignored.
    if (batch == state.batches.end()) {
        return;
    }
    // Only the recipient the offer went to may answer it (an answer that names nobody counts as theirs).
    if (response->responderId && *response->responderId != batch->recipientId) {
        return;
    }
    // A missing accepted flag counts as a no, and complete() drops any second answer.
    batch->answer->complete(response->accepted.value_or(false));
}

void WsFileTransferService::handleResumeResponse(const Json &message)
{
    State &state = *m_state;
    const auto response = sm::FileResumeResponseMessage::read(message);
    if (!response || !response->transferId) {
        return;
    }
    const auto upload = state.uploads.value(*response->transferId);
    if (!upload || !upload->resumeQuery) {
        return;
    }
    // responderId takes precedence over fromId. With neither, the answer is accepted.
    const std::optional<QString> responder = response->responderId ? response->responderId : response->fromId;
    if (responder && *responder != upload->recipientId) {
        return;
    }
    // A missing ok counts as yes and a missing offset as 0, so an answer that carries only the id
    // restarts the upload from the beginning.
    upload->resumeQuery->complete({response->ok.value_or(true), response->offset.value_or(0),
                                   response->reason.value_or(QString::fromLatin1(dt::reason::ok))});
}

QCoro::Task<> WsFileTransferService::clearPendingTransfers()
{
    // Only the records go; uploads that are running continue.
    m_state->registry.clear();
    co_return;
}

QCoro::Task<> WsFileTransferService::restorePendingTransfers(Session session)
{
    const std::shared_ptr<State> state = m_state;
    if (state->disposed) {
        co_return;
    }
    // The folder is read only on the first call. Later restores use memory.
    state->registry.load();
    // Oldest records come first.
    const QList<PendingOutgoingTransfer> records = state->registry.recordsOfSession(session.id());
    for (const PendingOutgoingTransfer &record : records) {
        // An upload of this transfer is running already, restored or still in its first sending call.
        if (const auto upload = state->uploads.value(record.transferId);
            upload && (upload->restoring || upload->running)) {
            continue;
        }
        const QList<FileTransfer> &known = session.transfers();
        // A transfer the session already knows as completed or cancelled is not restored, and its
        // record goes. A failed one is tried again.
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
            // Set before the upload starts, so a second restore skips this transfer and sendFiles'
            // batch clean-up does not erase its entry.
            state->upload(record.transferId, decision.prepared->batchId, decision.prepared->receiver.id())->restoring = true;
            // The returned task is not awaited, so the loop goes on to the next record while this
            // upload runs.
            _runRestore(state, *decision.prepared, record.senderDisplayName);
            break;
        case OutgoingTransferRegistry::RestoreDecision::Kind::wait:
            // The record stays for a later restore.
            break;
        }
    }
}

QCoro::Task<> WsFileTransferService::_runRestore(std::shared_ptr<State> state, PreparedOutgoingTransfer prepared,
                                                 QString senderDisplayName)
{
    const QString transferId = prepared.transferId;
    // Clears restoring however the upload ends. Usually the upload already removed its entry, and
    // then nothing is left to change.
    const ScopeExit done([state, transferId] {
        if (const auto upload = state->uploads.value(transferId)) {
            upload->restoring = false;
        }
    });
    auto upload = _sendPreparedTransfer(state, std::move(prepared), std::move(senderDisplayName));
    for (auto it = co_await upload.begin(); it != upload.end(); co_await ++it) {
        // No sendFiles caller waits for these values, so they go out through incomingTransfer.
        // After dispose they are dropped.
        state->emitIncoming(*it);
    }
}

} // namespace velacast
