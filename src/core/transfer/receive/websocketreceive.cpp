/*
 * Receives one file over a WebSocket connection and reports on it to the owning service. The first
 * text message is the header: it either reopens a partial file listed in the service's pending
 * resumes or creates a fresh target file, and it answers with the offset to send from. Binary
 * messages are appended to that file, with progress events and progress messages to the sender
 * throttled separately. A transfer_complete message, a close or a socket error each end the
 * receive through _finish(), which runs once, closes the file, unregisters this object from the
 * service's active receives and hands the outcome to the service.
 */
#include "transfer/receive/websocketreceive.h"
#include "protocol/jsonparse.h"

#include "platform/logline.h"
#include <QFileInfo>
#include <QWebSocket>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace velacast {

namespace dt = directtransfer;

namespace {

// Serialises a protocol message into the text form that sendTextMessage() takes.
QString toText(const Json &message)
{
    return QString::fromStdString(message.dump());
}

} // namespace

// The socket is reparented to this object so that it is deleted with it; the clock gives the
// timestamps that the progress throttling compares.
WebSocketReceive::WebSocketReceive(DirectFileReceiverService *service, QWebSocket *socket)
    : QObject(service), m_service(service), m_socket(socket)
{
    socket->setParent(this);
    m_clock.start();
    // Each handler runs to its end (file writes included) before the socket delivers the next message.
    connect(socket, &QWebSocket::textMessageReceived, this, &WebSocketReceive::_onText);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &WebSocketReceive::_onBinary);
    connect(socket, &QWebSocket::disconnected, this, &WebSocketReceive::_onDisconnected);
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, &WebSocketReceive::_onError);
}

// A receive destroyed after its header but before any finish is still reported, with the cancel
// reason when it was cancelled and "exception" otherwise; a service that is already gone skips
// this.
WebSocketReceive::~WebSocketReceive()
{
    if (m_started && !m_finalized && m_service)
        _finish(false, m_cancelled ? m_cancelReason : QString::fromLatin1(dt::reason::exception));
}

// The flag is set before the close so that any message handled before the disconnect is ignored;
// the close then leads to _onDisconnected(), which finishes with this reason, or "cancelled" when
// it is empty.
void WebSocketReceive::cancel(const QString &reason)
{
    m_cancelled = true;
    m_cancelReason = reason;
    if (m_socket)
        m_socket->close();
}

void WebSocketReceive::_logFrameError(const QString &error)
{
    logLine(u"[DIRECT_RECEIVER] Error while processing frame: "_s + error);
}

void WebSocketReceive::_onText(const QString &text)
{
    // Once refused or cancelled, every further message is dropped without effect.
    if (m_cancelled || m_rejected || !m_service)
        return;
    // Until a header has been accepted, every text message is read as a header, so a header that
    // failed does not block a later valid one.
    if (!m_started) {
        _handleHeader(text);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    const Json message = parseJson(bytes);
    if (message.is_discarded() || !message.is_object()) {
        _logFrameError(u"message is not a JSON object"_s);
        return;
    }
    // Text messages of any other type are ignored.
    if (dt::optionalString(message, "type") != QLatin1String(dt::messagetype::transferComplete))
        return;
    const auto transferId = dt::optionalString(message, "transferId");
    // A completion naming a different transfer is ignored; when either side lacks an id, it is
    // accepted.
    if (transferId && m_info.transferId && *transferId != *m_info.transferId)
        return;

    // Complete means every announced byte arrived, for example 1000 of size 1000; 900 of 1000
    // gives "incomplete". An announced size of 0 counts as complete whatever arrived.
    const bool ok = !m_cancelled && m_started && (m_info.size == 0 || m_received == m_info.size);
    const auto result = _finish(ok, ok ? QString() : QString::fromLatin1(dt::reason::incomplete));
    // The acknowledgement carries the outcome of _finish(), so when the receive was already
    // finalised the sender gets "already_finalized". The socket is closed right after it.
    if (m_socket) {
        m_socket->sendTextMessage(toText(
            dt::wsTransferAckMessage(m_info.transferId, result.ok, result.reason, result.received, m_info.size)));
        m_socket->close();
    }
}

// The header is taken from the service pointer held at entry; an unparsable header is only logged
// and leaves m_started false.
void WebSocketReceive::_handleHeader(const QString &text)
{
    DirectFileReceiverService *service = m_service;
    const QByteArray bytes = text.toUtf8();
    const Json message = parseJson(bytes);
    QString error;
    const auto header = message.is_discarded() ? std::nullopt : dt::WsUploadHeader::fromJson(message, &error);
    if (!header) {
        _logFrameError(message.is_discarded() ? u"header is not JSON"_s : error);
        return;
    }
    // Only a participant of the current session may store anything here.
    if (!header->parties.fromId || !service->m_participantCheck || !service->m_participantCheck(*header->parties.fromId)) {
        // After refusal nothing more is handled; the close still ends in deleteLater() through
        // _onDisconnected().
        logLine(u"[DIRECT_RECEIVER] WebSocket upload refused: sender is not in the session"_s);
        m_rejected = true;
        if (m_socket)
            m_socket->close();
        return;
    }

    m_info.transferId = header->transferId;
    m_info.batchId = header->batchId;
    m_info.fileName = header->fileName;
    // The relative path is sanitised before it is compared with a resume entry or used to build a
    // path.
    m_info.relativePath = ReceivePaths::sanitizeRelativePath(header->relativePath);
    m_info.size = header->size;
    m_info.mimeType = header->mimeType;
    m_info.parties = header->parties;
    m_info.hash = header->hash;
    m_integrityWindowSize = header->integrityWindowSize;
    m_windowHashes = header->windowHashes;

    const QString saveDir = service->m_paths.resolveSaveDir();
    const QString transferId = m_info.transferId.value_or(QString());
    // A header without a transfer id never looks up a resume entry.
    const auto resume = m_info.transferId ? service->_pendingResumes.constFind(transferId)
                                          : service->_pendingResumes.constEnd();
    const bool hasEntry = resume != service->_pendingResumes.constEnd();
    // A partial is reused only if its file still exists with the same name, relative path and
    // expected size, and the entry's hash is absent, empty or equal to the header's. Example: an
    // entry expecting 5000 bytes does not match a header announcing 6000.
    bool reuse = hasEntry && !resume->path.isEmpty() && QFileInfo(resume->path).isFile()
                 && resume->fileName == m_info.fileName && resume->relativePath == m_info.relativePath
                 && resume->expectedSize == m_info.size
                 && (!resume->hash || resume->hash->isEmpty() || resume->hash == m_info.hash);
    const PendingResume entry = hasEntry ? *resume : PendingResume{};
    if (reuse) {
        const qint64 length = QFileInfo(entry.path).size();
        // The partial's completed windows must match the sender's window hashes; a mismatch
        // deletes the partial. A partial longer than the announced size is not deleted here, but
        // it is not reused either.
        if (!DirectFileReceiverService::_verifyCompletedWindows(entry.path, m_windowHashes, m_info.size, length,
                                                                m_integrityWindowSize)) {
            QFile::remove(entry.path);
            reuse = false;
        } else if (length > m_info.size) {
            reuse = false;
        }
    }
    if (reuse) {
        m_info.savePath = entry.path;
        // An empty or missing stored root name falls back to the first segment of the relative
        // path.
        m_info.resolvedRootName = entry.resolvedRootName && !entry.resolvedRootName->isEmpty()
                                      ? entry.resolvedRootName
                                      : ReceivePaths::rootSegment(m_info.relativePath);
        m_file.setFileName(m_info.savePath);
        // Append mode keeps the bytes already present; the file's size becomes the resume offset.
        // An open failure is logged and the receive stays unstarted.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            _logFrameError(u"cannot open "_s + m_info.savePath);
            return;
        }
        m_received = m_file.size();
    } else {
        // An entry that cannot be reused is handed to the service before a new target is chosen.
        if (hasEntry)
            service->_discardUnusableResumeEntry(transferId, entry);
        const auto target = service->m_paths.resolveTargetFile(m_info.batchId.value_or(QString()), m_info.fileName,
                                                                m_info.relativePath, saveDir, &error);
        if (!target) {
            _logFrameError(error);
            return;
        }
        m_info.savePath = target->path;
        m_info.resolvedRootName = target->rootName;
        m_file.setFileName(m_info.savePath);
        // Truncate makes sure that a fresh receive starts from an empty file.
        const bool opened = m_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // The file exists now (or could not be made): the name needs no reservation any more.
        service->m_paths.release(m_info.savePath);
        if (!opened) {
            _logFrameError(u"cannot open "_s + m_info.savePath);
            return;
        }
        m_received = 0;
    }

    // Throttle baselines start at the current time and offset, so the first data message is
    // reported only once a step or an interval has passed, or the file is complete.
    m_tracker = std::make_unique<ReceiveMetricsTracker>(m_received);
    m_lastEventAt = m_lastMessageAt = m_clock.elapsed();
    m_lastEventBytes = m_lastMessageBytes = m_received;
    m_started = true;
    // The sender resumes from this offset: 0 for a new file, or for example 3000 when a 3000-byte
    // partial was reopened.
    if (m_socket)
        m_socket->sendTextMessage(toText(dt::wsResumeMessage(m_info.transferId, m_received)));
    // Registration is under the transfer id; _finish() removes it only while it still points to
    // this object.
    if (m_info.transferId)
        service->_activeReceives.insert(transferId, this);
    // A resume entry is kept only for a transfer with an id and a non-zero size.
    if (m_info.transferId && m_info.size > 0)
        service->_keepResumeEntry(m_info);
    if (m_info.transferId)
        service->_emitIncomingTransferStart(m_info, m_received);
    // A progress message goes out even for a transfer without an id, which gets no start event.
    service->_sendProgressMessage(m_info, m_received);
}

void WebSocketReceive::_onBinary(const QByteArray &data)
{
    // Data that arrives before the header, after a refusal or cancel, or after the file was closed
    // is dropped.
    if (m_cancelled || m_rejected || !m_started || !m_file.isOpen() || !m_service)
        return;
    // A short write is logged and the piece is not counted, so the byte count keeps matching what
    // reached the file.
    if (m_file.write(data) != data.size()) {
        _logFrameError(u"write failed: "_s + m_file.errorString());
        return;
    }
    m_received += data.size();
    const qint64 now = m_clock.elapsed();
    // The local event is sent at the end, after kProgressByteStep more bytes, or after
    // kReceiverEventInterval. The message to the sender below follows the same rule with its own
    // interval and baselines.
    if (m_received >= m_info.size || m_received - m_lastEventBytes >= dt::kProgressByteStep
        || now - m_lastEventAt >= dt::kReceiverEventInterval.count()) {
        const auto speed = m_tracker->record(m_received);
        if (m_info.transferId)
            m_service->_emitIncomingTransferProgress(m_info, m_received, speed);
        m_lastEventAt = now;
        m_lastEventBytes = m_received;
    }
    if (m_received >= m_info.size || m_received - m_lastMessageBytes >= dt::kProgressByteStep
        || now - m_lastMessageAt >= dt::kReceiverMessageInterval.count()) {
        m_service->_sendProgressMessage(m_info, m_received);
        m_lastMessageAt = now;
        m_lastMessageBytes = m_received;
    }
}

// On a close after the header, the receive is finished; when transfer_complete already finished
// it, this second _finish() has no effect. deleteLater() runs in every case, including refused or
// unstarted connections.
void WebSocketReceive::_onDisconnected()
{
    if (m_started && m_service) {
        const bool ok = !m_cancelled && (m_info.size == 0 || m_received == m_info.size);
        QString reason;
        if (m_cancelled)
            reason = m_cancelReason.isEmpty() ? QString::fromLatin1(dt::reason::cancelled) : m_cancelReason;
        else if (!ok)
            reason = QString::fromLatin1(dt::reason::incomplete);
        _finish(ok, reason);
    }
    deleteLater();
}

// The error is reported as a failure, unless a cancel is under way. The close that follows reaches
// _onDisconnected(), which deletes this object.
void WebSocketReceive::_onError()
{
    const QString error = m_socket ? m_socket->errorString() : QString();
    logLine(u"[DIRECT_RECEIVER] onError transferId="_s + m_info.transferId.value_or(QString()) + u" error="_s + error);
    if (m_started && m_service)
        _finish(false, QString::fromLatin1(m_cancelled ? dt::reason::cancelled : dt::reason::exception));
    if (m_socket)
        m_socket->close();
}

// The tracker is created only once the header is accepted, so an earlier finish reports zero
// speeds.
DirectFileReceiverService::_FinalizeResult WebSocketReceive::_finish(bool ok, const QString &reason)
{
    if (m_finalized)
        return {false, QString::fromLatin1(dt::reason::alreadyFinalized), m_received};
    m_finalized = true;
    const TransferSpeedSnapshot speed = m_tracker ? m_tracker->finalize(m_received) : TransferSpeedSnapshot{};
    // The file is flushed and closed before the service sees the result, so the service works on
    // the finished file.
    if (m_file.isOpen()) {
        m_file.flush();
        m_file.close();
    }
    DirectFileReceiverService *service = m_service;
    if (!service)
        return {false, reason, m_received};
    if (m_info.transferId) {
        const auto it = service->_activeReceives.constFind(*m_info.transferId);
        // An entry registered under the same id by a different receive is left in place.
        if (it != service->_activeReceives.constEnd() && it->data() == this)
            service->_activeReceives.erase(it);
    }
    return service->_finalizeReceive(m_info, speed, ok, reason, m_received, {.webSocket = true, .cancelled = m_cancelled});
}

} // namespace velacast
