#pragma once

#include "messaging/messagingservice.h"

#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <chrono>

class QTimer;
class QWebSocket;

namespace velacast {

// A WebSocket client of a session hub's "/ws" route. Incoming text (or UTF-8 binary) frames holding a JSON object
// become messageReceived(); everything else is dropped. Messages sent while no connection is open wait in an outbox
// that the next successful connect flushes in order. Every sent message is echoed to messageReceived() first. It
// never reconnects by itself. Connections never use a proxy. One instance serves one session; close() is final.
class WsMessagingService : public MessagingService
{
    Q_OBJECT
public:
    struct Options
    {
        std::chrono::milliseconds connectTimeout = std::chrono::seconds(8);
        std::chrono::milliseconds pingInterval = std::chrono::seconds(5);
    };

    explicit WsMessagingService(QObject *parent = nullptr);
    WsMessagingService(Options options, QObject *parent = nullptr);
    ~WsMessagingService() override;

    // Fails with "WS connect timeout: ws://<host>:<port>/ws" when the hub does not answer in time.
    QCoro::Task<std::optional<QString>> connectTo(QString host, int port) override;
    void send(const Json &message) override;
    QCoro::Task<> close() override;

    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] QStringList outbox() const { return m_outbox; }
    // ws://<host>:<port>/ws; a host holding ":" that is not already in brackets is put in brackets.
    [[nodiscard]] static QString hubAddress(const QString &host, int port);

private:
    void _onText(const QString &text);
    void _onBinary(const QByteArray &data);
    void _deliver(const QByteArray &utf8);
    void _forgetSocket();
    void _flushOutbox();
    void _ping();

    Options m_options;
    QPointer<QWebSocket> m_socket;
    QTimer *m_pingTimer = nullptr;
    bool m_pongPending = false;
    QStringList m_outbox;
    bool m_connecting = false;
    bool m_closed = false;
};

} // namespace velacast
