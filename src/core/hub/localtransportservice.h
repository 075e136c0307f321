#pragma once

#include "hub/relayroutes.h"
#include "hub/transportservice.h"
#include "model/datetime.h"
#include "protocol/sessionmessages.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSet>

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
    static constexpr quint16 defaultPort = limits::hubPort;

    using PreferredIpv4Provider = std::function<QCoro::Task<std::optional<QString>>()>;

    struct Options
    {
        quint16 port = defaultPort; // 0 picks a free port (tests)
        std::chrono::milliseconds pruneInterval = std::chrono::seconds(10);
        std::chrono::milliseconds silenceLimit = std::chrono::seconds(20);
        // Largest frame and message a "/ws" connection may send. Session messages, SDP offers and offers of a full
        // batch of files included, stay far below it; a connection that sends more is closed.
        quint64 maxIncomingMessageBytes = 512 * 1024;
        // Most bytes a connection may have waiting to be written to it. A participant that does not read its
        // messages is dropped rather than let its backlog grow.
        qint64 maxQueuedBytes = 4 * 1024 * 1024;
        RelayRoutes::Options relay;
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
    // Registered participants whose session connection is open, with that connection's remote address.
    [[nodiscard]] QHash<QString, QHostAddress> memberAddresses() const;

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
    // Queues the message for the socket unless that would take its backlog over the bound; then the socket is
    // dropped (from the event loop, so that callers iterating the connections are not disturbed).
    void _sendText(QWebSocket *socket, const QString &text);
    void _sendBinary(QWebSocket *socket, const QByteArray &data);
    [[nodiscard]] bool _hasRoomFor(QWebSocket *socket, qint64 bytes);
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
    QSet<QWebSocket *> m_dropping; // aborted from the event loop for their backlog
    QTimer *m_pruneTimer = nullptr;
    // False from the moment closeAll() starts until the next session is served: connections that complete their
    // handshake meanwhile are refused.
    bool m_accepting = false;
    std::unique_ptr<RelayRoutes> m_relay; // last: goes first, while the hub it reports to is still whole
};

} // namespace velacast
