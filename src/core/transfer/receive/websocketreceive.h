#pragma once

#include "transfer/receive/receivehost.h"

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
// Frames and messages are bounded: a binary message (file bytes) may be up to maxBinaryMessageSize, a text message
// (header, "transfer_complete") up to maxTextMessageSize; a peer that sends more is disconnected.
//
// Owns its socket; deletes itself after the socket closed.
class WebSocketReceive : public QObject, public ActiveReceive
{
    Q_OBJECT
public:
    static constexpr qint64 maxBinaryMessageSize = 16 * 1024 * 1024;
    // A header lists one 64-character hash per integrity window: this leaves room for tens of thousands.
    static constexpr qint64 maxTextMessageSize = 4 * 1024 * 1024;

    WebSocketReceive(ReceiveHost *host, QWebSocket *socket);
    ~WebSocketReceive() override;

    // A file_transfer_cancel for this receive: nothing more is handled and the socket is closed.
    void cancel(const QString &reason) override;
    void supersede() override;

private:
    void _onText(const QString &text);
    void _onTextFrame(const QString &frame, bool isLastFrame);
    void _onBinary(const QByteArray &data);
    void _onDisconnected();
    void _onError();
    void _handleHeader(const QString &text);
    // Finishes the receive once; a second call gives (false, "already_finalized").
    ReceiveVerdict _finish(bool ok, const QString &reason);
    void _logFrameError(const QString &error);
    void _refuseOversized();

    QPointer<ReceiveHost> m_host;
    QPointer<QWebSocket> m_socket;
    ReceiveInfo m_info;
    qint64 m_received = 0;
    qint64 m_textMessageBytes = 0;
    bool m_started = false;
    bool m_rejected = false;
    bool m_cancelled = false;
    QString m_cancelReason;
    bool m_finalized = false;
    QFile m_file;
    std::unique_ptr<ReceiveMetricsTracker> m_tracker;
    std::unique_ptr<ReceiveProgressPacer> m_pacer;
};

} // namespace velacast
