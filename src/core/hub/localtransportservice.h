#pragma once

#include "hub/transportservice.h"
#include "model/datetime.h"
#include "protocol/sessionmessages.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QWebSocket;

namespace velacast {

class DiscoveryService;
class HttpExchange;
class HttpServer;
struct HttpRequest;

// The hub: an HTTP server whose "/ws" route holds one WebSocket per participant of the session this instance hosts.
// It checks that joiners aim at this session, keeps a registry of who is connected, relays every session message
// to the other connections in the order the connections were accepted, answers liveness probes and drops
// participants that fell silent. It relays; it does not interpret offers, transfers or signalling.
//
// Owns its HTTP server, the session connections and the advertiser. Everything runs on the caller's event loop.
class LocalTransportService : public TransportService
{
    Q_OBJECT
public:
    static constexpr quint16 defaultPort = 49494;

    using PreferredIpv4Provider = std::function<QCoro::Task<std::optional<QString>>()>;

    struct Options
    {
        quint16 port = defaultPort; // 0 picks a free port (tests)
        std::chrono::milliseconds pruneInterval = std::chrono::seconds(10);
        std::chrono::milliseconds silenceLimit = std::chrono::seconds(20);
    };

    // The advertiser is used only to publish this hub's session. preferredIpv4 gives this machine's LAN address.
    LocalTransportService(std::unique_ptr<DiscoveryService> advertiser, PreferredIpv4Provider preferredIpv4,
                          Options options, QObject *parent = nullptr);
    LocalTransportService(std::unique_ptr<DiscoveryService> advertiser, PreferredIpv4Provider preferredIpv4,
                          QObject *parent = nullptr);
    ~LocalTransportService() override;

    QCoro::Task<bool> advertiseSession(Session session) override;
    QCoro::Task<bool> stopAdvertising() override;
    QCoro::Task<> closeAll() override;
    [[nodiscard]] QList<ConnectedParticipant> getConnectedParticipantsSnapshot() const override;
    void broadcastJson(const Json &message) override;

    // The port the server listens on, 0 while it does not listen.
    [[nodiscard]] quint16 serverPort() const;
    [[nodiscard]] bool isListening() const;

private:
    struct _WsParticipant
    {
        QString id;
        QString name;
        QPointer<QWebSocket> socket;
        std::optional<QString> hostAddress;
        std::optional<int> filePort;
        bool isReceiveOnly = false;
        DateTime lastSeen;

        struct Changes
        {
            std::optional<QString> name;
            std::optional<QPointer<QWebSocket>> socket;
            std::optional<QString> hostAddress;
            std::optional<int> filePort;
            std::optional<bool> isReceiveOnly;
        };
        // Always takes a new lastSeen.
        [[nodiscard]] _WsParticipant copyWith(const Changes &changes = {}) const;
    };

    void _setUpRoutes();
    bool _ensureServer();
    void _answerPlain(HttpExchange *exchange);
    void _acceptSession(QWebSocket *socket, const HttpRequest &request);
    void _onTextMessage(QWebSocket *sender, const QString &text);
    void _onBinaryMessage(QWebSocket *sender, const QByteArray &data);
    void _onSocketEnded(QWebSocket *socket, bool normalEnd);
    // Returns true when the message was dealt with and must not be relayed unchanged.
    bool _handleJoin(QWebSocket *sender, Json &message);
    bool _handleLeave(QWebSocket *sender, const Json &message);
    bool _handleParticipantUpdate(QWebSocket *sender, const Json &message);
    bool _handleHeartbeat(QWebSocket *sender, const Json &message);
    bool _handleFileHostPublish(QWebSocket *sender, const Json &message);
    void _fillHostAddress(QWebSocket *sender, Json &message) const;
    void _relay(QWebSocket *sender, const QString &text);
    void _relayBinary(QWebSocket *sender, const QByteArray &data);
    void _touch(QWebSocket *sender);
    void _broadcastParticipantsList();
    QCoro::Task<> _resolveHostAddressThenBroadcast();
    void _doBroadcastParticipants();
    void _startPruneTimerIfNeeded();
    void _prune();
    void _dropSessionConnections();
    [[nodiscard]] qsizetype _indexOf(const QString &id) const;
    [[nodiscard]] static bool _isOpen(const QPointer<QWebSocket> &socket);

    Options m_options;
    QString m_listenError; // why the last bind failed
    std::unique_ptr<DiscoveryService> m_advertiser;
    PreferredIpv4Provider m_preferredIpv4;
    HttpServer *m_server = nullptr;
    QList<QPointer<QWebSocket>> m_sockets;
    QHash<QWebSocket *, QHostAddress> m_remoteAddresses;
    std::optional<QString> m_sessionId;
    std::optional<QString> m_sessionCode;
    std::optional<sessionmessages::ParticipantEntry> m_hostEntry;
    QList<_WsParticipant> m_registry; // in order of first registration
    QHash<QWebSocket *, QString> m_socketOwners;
    QTimer *m_pruneTimer = nullptr;
};

} // namespace velacast
