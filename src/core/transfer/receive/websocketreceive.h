#pragma once

#include "transfer/receive/directfilereceiverservice.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>

#include <memory>

class QWebSocket;

namespace velacast {

// The receiver's side of one connection of the WebSocket upload route: header, "resume", binary data,
// "transfer_complete" and "transfer_ack". Messages are handled one after another, each completely (file writes
// included) before the next; the close and error handlers run after the messages that came before them.
//
// Owns its socket; deletes itself after the socket closed.
class WebSocketReceive : public QObject
{
    Q_OBJECT
public:
    WebSocketReceive(DirectFileReceiverService *service, QWebSocket *socket);
    ~WebSocketReceive() override;

    // A file_transfer_cancel for this receive: nothing more is handled and the socket is closed.
    void cancel(const QString &reason);

private:
    using ReceiveInfo = DirectFileReceiverService::ReceiveInfo;

    void _onText(const QString &text);
    void _onBinary(const QByteArray &data);
    void _onDisconnected();
    void _onError();
    void _handleHeader(const QString &text);
    // Finishes the receive once; a second call gives (false, "already_finalized").
    DirectFileReceiverService::_FinalizeResult _finish(bool ok, const QString &reason);
    void _logFrameError(const QString &error);

    QPointer<DirectFileReceiverService> m_service;
    QPointer<QWebSocket> m_socket;
    ReceiveInfo m_info;
    qint64 m_integrityWindowSize = 0;
    QList<QString> m_windowHashes;
    qint64 m_received = 0;
    bool m_started = false;
    bool m_rejected = false;
    bool m_cancelled = false;
    QString m_cancelReason;
    bool m_finalized = false;
    QFile m_file;
    std::unique_ptr<ReceiveMetricsTracker> m_tracker;
    QElapsedTimer m_clock;
    qint64 m_lastEventAt = 0;
    qint64 m_lastEventBytes = 0;
    qint64 m_lastMessageAt = 0;
    qint64 m_lastMessageBytes = 0;
};

} // namespace velacast
