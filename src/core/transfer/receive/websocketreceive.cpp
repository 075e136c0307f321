#include "transfer/receive/websocketreceive.h"
#include "protocol/jsonparse.h"

#include "files/receivepaths.h"
#include "platform/logline.h"

#include <QFileInfo>
#include <QWebSocket>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace velacast {

namespace dt = directtransfer;

namespace {

QString toText(const Json &message)
{
    return QString::fromStdString(message.dump());
}

} // namespace

WebSocketReceive::WebSocketReceive(ReceiveHost *host, QWebSocket *socket)
    : QObject(host), m_host(host), m_socket(socket)
{
    socket->setParent(this);
    socket->setMaxAllowedIncomingFrameSize(quint64(maxBinaryMessageSize));
    socket->setMaxAllowedIncomingMessageSize(quint64(maxBinaryMessageSize));
    // Each handler runs to its end (file writes included) before the socket delivers the next message.
    connect(socket, &QWebSocket::textFrameReceived, this, &WebSocketReceive::_onTextFrame);
    connect(socket, &QWebSocket::textMessageReceived, this, &WebSocketReceive::_onText);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &WebSocketReceive::_onBinary);
    connect(socket, &QWebSocket::disconnected, this, &WebSocketReceive::_onDisconnected);
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, &WebSocketReceive::_onError);
}

WebSocketReceive::~WebSocketReceive()
{
    if (m_started && !m_finalized && m_host)
        _finish(false, m_cancelled ? m_cancelReason : QString::fromLatin1(dt::reason::exception));
}

void WebSocketReceive::cancel(const QString &reason)
{
    m_cancelled = true;
    m_cancelReason = reason;
    if (m_socket)
        m_socket->close();
}

void WebSocketReceive::supersede()
{
    if (m_finalized)
        return;
    // The newer exchange owns the transfer and its file from now on: no verdict, no event, no message from here.
    m_finalized = true;
    m_rejected = true;
    if (m_file.isOpen())
        m_file.close();
    if (m_socket)
        m_socket->abort();
}

void WebSocketReceive::_onTextFrame(const QString &frame, bool isLastFrame)
{
    // Text messages are assembled in memory before they are delivered: stop a peer that sends an oversized one.
    m_textMessageBytes += frame.size();
    if (m_textMessageBytes > maxTextMessageSize) {
        _refuseOversized();
        return;
    }
    if (isLastFrame)
        m_textMessageBytes = 0;
}

void WebSocketReceive::_refuseOversized()
{
    logLine(u"[DIRECT_RECEIVER] WebSocket message too large; connection closed"_s);
    m_rejected = true;
    if (m_socket)
        m_socket->close(QWebSocketProtocol::CloseCodeTooMuchData);
}

void WebSocketReceive::_logFrameError(const QString &error)
{
    logLine(u"[DIRECT_RECEIVER] Error while processing frame: "_s + error);
}

void WebSocketReceive::_onText(const QString &text)
{
    if (m_cancelled || m_rejected || !m_host)
        return;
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
    if (dt::optionalString(message, "type") != QLatin1String(dt::messagetype::transferComplete))
        return;
    const auto transferId = dt::optionalString(message, "transferId");
    if (transferId && m_info.transferId && *transferId != *m_info.transferId)
        return;

    const bool ok = !m_cancelled && m_started && (m_info.size == 0 || m_received == m_info.size);
    const auto result = _finish(ok, ok ? QString() : QString::fromLatin1(dt::reason::incomplete));
    if (m_socket) {
        m_socket->sendTextMessage(toText(
            dt::wsTransferAckMessage(m_info.transferId, result.ok, result.reason, result.received, m_info.size)));
        m_socket->close();
    }
}

void WebSocketReceive::_handleHeader(const QString &text)
{
    ReceiveHost *host = m_host;
    const QByteArray bytes = text.toUtf8();
    const Json message = parseJson(bytes);
    QString error;
    const auto header = message.is_discarded() ? std::nullopt : dt::WsUploadHeader::fromJson(message, &error);
    if (!header) {
        _logFrameError(message.is_discarded() ? u"header is not JSON"_s : error);
        return;
    }
    // Only a participant of the current session may store anything here.
    if (!header->parties.fromId || !host->isSessionParticipant(*header->parties.fromId)) {
        logLine(u"[DIRECT_RECEIVER] WebSocket upload refused: sender is not in the session"_s);
        m_rejected = true;
        if (m_socket)
            m_socket->close();
        return;
    }

    m_info.transferId = header->transferId;
    m_info.batchId = header->batchId;
    m_info.fileName = header->fileName;
    m_info.relativePath = ReceivePaths::sanitizeRelativePath(header->relativePath);
    m_info.size = header->size;
    m_info.mimeType = header->mimeType;
    m_info.parties = header->parties;
    m_info.hash = header->hash;

    // An older exchange for this transfer stops writing before the partial is looked at.
    if (m_info.transferId)
        host->claimTransfer(*m_info.transferId, this);
    const auto target = host->prepareWebSocketTarget(m_info, header->integrityWindowSize, header->windowHashes, &error);
    if (!target) {
        if (m_info.transferId)
            host->releaseTransfer(*m_info.transferId, this);
        _logFrameError(error);
        return;
    }
    m_file.setFileName(m_info.savePath);
    const bool opened = m_file.open(target->resume ? QIODevice::WriteOnly | QIODevice::Append
                                                   : QIODevice::WriteOnly | QIODevice::Truncate);
    if (!target->resume)
        host->targetCreated(m_info.savePath);
    if (!opened) {
        if (m_info.transferId)
            host->releaseTransfer(*m_info.transferId, this);
        _logFrameError(u"cannot open "_s + m_info.savePath);
        return;
    }
    m_received = target->resume ? m_file.size() : 0;

    m_tracker = std::make_unique<ReceiveMetricsTracker>(m_received);
    m_pacer = std::make_unique<ReceiveProgressPacer>(m_received);
    m_started = true;
    if (m_socket)
        m_socket->sendTextMessage(toText(dt::wsResumeMessage(m_info.transferId, m_received)));
    if (m_info.transferId && m_info.size > 0)
        host->keepResumeEntry(m_info);
    if (m_info.transferId)
        host->reportStart(m_info, m_received);
    host->reportProgress(m_info, m_received, {.event = false, .message = true}, {});
}

void WebSocketReceive::_onBinary(const QByteArray &data)
{
    if (m_cancelled || m_rejected || !m_started || !m_file.isOpen() || !m_host)
        return;
    if (m_file.write(data) != data.size()) {
        _logFrameError(u"write failed: "_s + m_file.errorString());
        return;
    }
    m_received += data.size();
    auto due = m_pacer->next(m_received, m_info.size);
    // Events need a transfer id; the session message goes out regardless.
    due.event = due.event && m_info.transferId.has_value();
    if (due.event || due.message)
        m_host->reportProgress(m_info, m_received, due, due.event ? m_tracker->record(m_received) : TransferSpeedSnapshot{});
}

void WebSocketReceive::_onDisconnected()
{
    if (m_started && m_host) {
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

void WebSocketReceive::_onError()
{
    const QString error = m_socket ? m_socket->errorString() : QString();
    logLine(u"[DIRECT_RECEIVER] onError transferId="_s + m_info.transferId.value_or(QString()) + u" error="_s + error);
    if (m_started && m_host)
        _finish(false, QString::fromLatin1(m_cancelled ? dt::reason::cancelled : dt::reason::exception));
    if (m_socket)
        m_socket->close();
}

ReceiveVerdict WebSocketReceive::_finish(bool ok, const QString &reason)
{
    if (m_finalized)
        return {false, QString::fromLatin1(dt::reason::alreadyFinalized), m_received};
    m_finalized = true;
    const TransferSpeedSnapshot speed = m_tracker ? m_tracker->finalize(m_received) : TransferSpeedSnapshot{};
    if (m_file.isOpen()) {
        m_file.flush();
        m_file.close();
    }
    ReceiveHost *host = m_host;
    if (!host)
        return {false, reason, m_received};
    if (m_info.transferId)
        host->releaseTransfer(*m_info.transferId, this);
    return host->finishReceive(m_info, speed, ok, reason, m_received, {.webSocket = true, .cancelled = m_cancelled});
}

} // namespace velacast
