/*
 * Runs the hub side of a hosted session. It binds an HttpServer on first use, takes WebSocket
 * connections on "/ws", and looks at each text message's type before relaying either the original
 * text or an amended copy to every other open connection. A join registers a participant in
 * m_registry and ties its connection to that id in m_socketOwners. Any later message from that
 * connection refreshes its lastSeen, and a timer prunes entries that fell silent or whose socket
 * closed. Each join broadcasts a participants list, host entry first, to all connections. closeAll
 * clears the session state and the server, so a later advertiseSession binds afresh.
 */
#include "hub/localtransportservice.h"
#include "protocol/jsonparse.h"

#include "http/httpexchange.h"
#include "http/httpserver.h"
#include "model/session.h"
#include "platform/logline.h"
#include "presence/discoveryservice.h"

#include <QCoroSignal>
#include <QTimer>
#include <QWebSocket>

using namespace Qt::StringLiterals;

namespace velacast {

namespace sm = sessionmessages;

namespace {

const QByteArray textPlain = QByteArrayLiteral("text/plain; charset=utf-8");

std::string dumpJson(const Json &message)
{
    // Compact output (indent -1) with non-ASCII characters kept as they are; invalid UTF-8 is
    // replaced rather than making dump throw, so one bad string cannot stop a relay.
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

QString toText(const Json &message)
{
    return QString::fromStdString(dumpJson(message));
}

// Yields nullopt both when the key is absent and when it holds a non-string value such as null or
// a number.
std::optional<QString> stringMember(const Json &message, const char *key)
{
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

// Only the fields set in changes are applied; an unset optional leaves the current value, so a
// change cannot clear hostAddress or filePort back to empty.
LocalTransportService::_WsParticipant LocalTransportService::_WsParticipant::copyWith(const Changes &changes) const
{
    _WsParticipant next = *this;
    if (changes.name)
        next.name = *changes.name;
    if (changes.socket)
        next.socket = *changes.socket;
    if (changes.hostAddress)
        next.hostAddress = changes.hostAddress;
    if (changes.filePort)
        next.filePort = changes.filePort;
    if (changes.isReceiveOnly)
        next.isReceiveOnly = *changes.isReceiveOnly;
    next.lastSeen = DateTime::now();
    return next;
}

LocalTransportService::LocalTransportService(std::unique_ptr<DiscoveryService> advertiser,
                                             PreferredIpv4Provider preferredIpv4, Options options, QObject *parent)
    : TransportService(parent)
    , m_options(options)
    , m_advertiser(std::move(advertiser))
    , m_preferredIpv4(std::move(preferredIpv4))
{
}

LocalTransportService::LocalTransportService(std::unique_ptr<DiscoveryService> advertiser,
                                             PreferredIpv4Provider preferredIpv4, QObject *parent)
    : LocalTransportService(std::move(advertiser), std::move(preferredIpv4), Options{}, parent)
{
}

// Sockets are children of this object once accepted, so they are destroyed with it; disconnecting
// first keeps their disconnected or error signals from reaching this object's handlers during
// destruction.
LocalTransportService::~LocalTransportService()
{
    for (const auto &socket : std::as_const(m_sockets)) {
        if (socket)
            socket->disconnect(this);
    }
}

quint16 LocalTransportService::serverPort() const
{
    return m_server ? m_server->serverPort() : 0;
}

bool LocalTransportService::isListening() const
{
    return m_server && m_server->isListening();
}

// The server is created once and reused; on a bind failure nothing is kept except the error text,
// and the next call tries again.
bool LocalTransportService::_ensureServer()
{
    if (m_server)
        return true;
    // Binding is synchronous here, so there is never a second bind to wait for.
    auto *server = new HttpServer(this);
    // IPv6 is the fallback for machines without IPv4, not for a port that another program holds on IPv4: the
    // hub would then be reachable over IPv6 only while every IPv4 guest reaches the other program.
    bool listening = server->listen(QHostAddress::AnyIPv4, m_options.port);
    // Only a failure other than "address in use" leads to the IPv6 attempt; a busy IPv4 port makes
    // the whole call fail.
    if (!listening && server->serverError() != QAbstractSocket::AddressInUseError)
        listening = server->listen(QHostAddress::AnyIPv6, m_options.port);
    if (!listening) {
        m_listenError = server->errorString();
        delete server;
        return false;
    }
    m_server = server;
    _setUpRoutes();
    return true;
}

// Called once, right after a successful bind, since _ensureServer returns early while m_server is
// set.
void LocalTransportService::_setUpRoutes()
{
    m_server->routeWebSocket(u"/ws"_s, [this](QWebSocket *socket, const HttpRequest &request) {
        _acceptSession(socket, request);
    });
    // The relay routes "/upload" and "/download" (WebSocket) are added here with the relay store.
    m_server->route({}, u"/download"_s, [this](HttpExchange *exchange) {
        exchange->respond(426, textPlain,
                          "WebSocket required: connect to ws://host:" + QByteArray::number(serverPort())
                              + "/download");
    });
    // Every path without its own route gets the 200 text, which serves as a liveness probe for
    // clients.
    m_server->setFallback([this](HttpExchange *exchange) { _answerPlain(exchange); });
}

void LocalTransportService::_answerPlain(HttpExchange *exchange)
{
    exchange->respond(200, textPlain, QByteArrayLiteral("VelaCast transport alive"));
}

QCoro::Task<bool> LocalTransportService::advertiseSession(Session session)
{
    QPointer<LocalTransportService> self(this);
    // Switching to a different session first withdraws the old advertisement; if that fails, the
    // existing connections are left untouched and false is returned.
    if (m_sessionId && *m_sessionId != session.id()) {
        const bool withdrawn = m_advertiser ? co_await m_advertiser->stopAdvertise() : true;
        // The object may have been destroyed while suspended, so each resumption checks the guard
        // before touching members.
        if (!self)
            co_return false;
        if (!withdrawn)
            co_return false;
        _dropSessionConnections();
    }
    // Advertising a session on a port that another program holds would send every guest to that program:
    // without a listening hub there is nothing to advertise, and the caller hears of it.
    if (!_ensureServer()) {
        logLine(u"[WS] Cannot listen on port %1 (%2); session %3 is not advertised"_s.arg(m_options.port)
                    .arg(m_listenError, session.id()));
        co_return false;
    }
    m_sessionId = session.id();
    m_sessionCode = session.code();

    const auto &participants = session.participants();
    const auto local = std::find_if(participants.cbegin(), participants.cend(),
                                    [](const Participant &p) { return p.isLocalDevice(); });
    if (local != participants.cend()) {
        // The host address is taken from the session, else from the local participant, else from
        // the preferred-IPv4 provider; an empty string counts as missing at each step.
        std::optional<QString> hostAddress = session.hostAddress();
        if (!hostAddress || hostAddress->isEmpty())
            hostAddress = local->hostAddress();
        if ((!hostAddress || hostAddress->isEmpty()) && m_preferredIpv4) {
            hostAddress = co_await m_preferredIpv4();
            if (!self)
                co_return false;
        }
        // Built only when the session has a local-device participant; otherwise m_hostEntry keeps
        // whatever it held before. A missing file port becomes sm::directReceivePort.
        m_hostEntry = sm::ParticipantEntry{local->id(),
                                           local->displayName(),
                                           hostAddress,
                                           local->filePort().value_or(sm::directReceivePort),
                                           u"host"_s,
                                           u"connected"_s,
                                           local->isReceiveOnly()};
    }
    if (m_advertiser)
        co_await m_advertiser->advertise(session);
    co_return true;
}

QCoro::Task<bool> LocalTransportService::stopAdvertising()
{
    if (!m_advertiser)
        co_return true;
    co_return co_await m_advertiser->stopAdvertise();
}

// Clears all registry and session state at once, then closes the sockets. Signals are disconnected
// first, so no participantDisconnected is emitted for participants dropped here.
QCoro::Task<> LocalTransportService::closeAll()
{
    QPointer<LocalTransportService> self(this);
    // The list is swapped out, so nothing that runs during the awaits below sees or alters the
    // sockets being closed.
    const auto sockets = std::exchange(m_sockets, {});
    m_socketOwners.clear();
    m_registry.clear();
    m_sessionId.reset();
    m_sessionCode.reset();
    if (m_pruneTimer) {
        m_pruneTimer->stop();
        m_pruneTimer->deleteLater();
        m_pruneTimer = nullptr;
    }
    // Every close starts at once; then each is awaited. A peer that does not answer the close gets cut off when
    // the server goes.
    for (const auto &socket : sockets) {
        if (!socket)
            continue;
        socket->disconnect(this);
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->close();
    }
    // Each wait is capped at 1000 ms, so with three unresponsive peers the call may take about
    // three seconds before the server is closed.
    for (const auto &socket : sockets) {
        if (socket && socket->state() != QAbstractSocket::UnconnectedState) {
            co_await qCoro(socket.data(), &QWebSocket::disconnected, std::chrono::milliseconds(1000));
            if (!self)
                co_return;
        }
        if (socket)
            socket->deleteLater();
    }
    m_remoteAddresses.clear();
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
}

QList<ConnectedParticipant> LocalTransportService::getConnectedParticipantsSnapshot() const
{
    QList<ConnectedParticipant> snapshot;
    for (const _WsParticipant &p : m_registry) {
        if (!_isOpen(p.socket))
            continue;
        // Registry order, so the snapshot lists participants in order of first registration;
        // entries whose socket is gone or not connected are left out.
        snapshot.append({p.id, p.name, p.hostAddress, p.filePort, p.isReceiveOnly, p.lastSeen.msSinceEpoch()});
    }
    return snapshot;
}

void LocalTransportService::broadcastJson(const Json &message)
{
    // Serialised once and sent to every open connection, with no sender excluded.
    const QString text = toText(message);
    for (const auto &socket : std::as_const(m_sockets)) {
        if (_isOpen(socket))
            socket->sendTextMessage(text);
    }
}

void LocalTransportService::_acceptSession(QWebSocket *socket, const HttpRequest &request)
{
    // Reparenting ties the socket's lifetime to this service instead of the HTTP server.
    socket->setParent(this);
    m_sockets.append(socket);
    // The address is the one HttpServer normalised, so an IPv4 peer on a dual-stack listener is
    // stored as plain a.b.c.d; _fillHostAddress reads it later.
    m_remoteAddresses.insert(socket, request.remoteAddress);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString &text) { _onTextMessage(socket, text); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, socket](const QByteArray &data) { _onBinaryMessage(socket, data); });
    // Shared between the error and disconnected handlers, which outlive this call. A peer closing
    // the connection is still a normal end; any other socket error marks the end as failed.
    auto failed = std::make_shared<bool>(false);
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [failed](QAbstractSocket::SocketError error) {
                if (error != QAbstractSocket::RemoteHostClosedError)
                    *failed = true;
            });
    connect(socket, &QWebSocket::disconnected, this,
            [this, socket, failed] { _onSocketEnded(socket, !*failed); });
}

void LocalTransportService::_onSocketEnded(QWebSocket *socket, bool normalEnd)
{
    // Also drops entries whose socket was already deleted, keeping m_sockets free of null
    // pointers.
    m_sockets.removeIf([socket](const QPointer<QWebSocket> &s) { return s.isNull() || s == socket; });
    m_remoteAddresses.remove(socket);
    const std::optional<QString> owner = m_socketOwners.contains(socket)
        ? std::optional<QString>(m_socketOwners.take(socket))
        : std::nullopt;
    if (owner) {
        const qsizetype index = _indexOf(*owner);
        // The registry entry is removed only if it still belongs to this socket; a participant
        // that re-joined on a newer connection keeps its entry and no disconnect is announced.
        if (index >= 0 && m_registry.at(index).socket == socket) {
            m_registry.removeAt(index);
            Q_EMIT participantDisconnected(*owner);
        }
    }
    if (normalEnd)
        logLine(u"[WS] Client disconnected pid=%1. Broadcasting leave."_s.arg(owner.value_or(u"null"_s)));
    socket->disconnect(this);
    // Deferred deletion, because this runs inside the socket's own disconnected signal.
    socket->deleteLater();
}

void LocalTransportService::_onBinaryMessage(QWebSocket *sender, const QByteArray &data)
{
    _touch(sender);
    _relayBinary(sender, data);
}

void LocalTransportService::_onTextMessage(QWebSocket *sender, const QString &text)
{
    // Refreshed before parsing, so even an unparsable or unknown message counts as a sign of life
    // from a registered connection.
    _touch(sender);
    Json message = parseJson(text);
    const auto type = sm::messageType(message);
    bool handled = false;
    if (type) {
        if (*type == QLatin1StringView(sm::type::join))
            handled = _handleJoin(sender, message);
        else if (*type == QLatin1StringView(sm::type::heartbeat))
            handled = _handleHeartbeat(sender, message);
        else if (*type == QLatin1StringView(sm::type::participantUpdate))
            handled = _handleParticipantUpdate(sender, message);
        else if (*type == QLatin1StringView(sm::type::leave))
            handled = _handleLeave(sender, message);
        else if (*type == QLatin1StringView(sm::type::fileOfferResponse)) {
            if (sm::FileOfferResponseMessage::read(message)) {
                _fillHostAddress(sender, message);
                _relay(sender, toText(message));
                handled = true;
            }
        } else if (*type == QLatin1StringView(sm::type::fileHostPublish))
            handled = _handleFileHostPublish(sender, message);
    }
    // Unknown types, unparsable text and messages a handler declined are relayed byte for byte as
    // received.
    if (!handled)
        _relay(sender, text);
}

bool LocalTransportService::_handleJoin(QWebSocket *sender, Json &message)
{
    const auto join = sm::JoinMessage::read(message);
    if (!join)
        return false;

    // A mismatch is checked only where both the joiner and this hub have a value; a join naming
    // neither id nor code is accepted.
    if ((m_sessionId && join->sessionId && *join->sessionId != *m_sessionId)
        || (m_sessionCode && join->sessionCode && *join->sessionCode != *m_sessionCode)) {
        sender->sendTextMessage(toText(sm::SessionErrorMessage{QString::fromLatin1(sm::sessionMismatch)}.toJson()));
        sender->close(QWebSocketProtocol::CloseCodePolicyViolated, QString::fromLatin1(sm::sessionMismatch));
        // True keeps the rejected join from being relayed.
        return true;
    }

    bool isNew = false;
    if (join->id) {
        const QString &id = *join->id;
        const qsizetype index = _indexOf(id);
        if (index >= 0) {
            QWebSocket *previous = m_registry.at(index).socket.data();
            // The older connection loses ownership, so its later end neither removes this entry
            // nor announces a disconnect.
            if (previous && previous != sender)
                m_socketOwners.remove(previous);
        }
        m_socketOwners.insert(sender, id);
        _WsParticipant entry{id,
                             join->name.value_or(u"Client"_s),
                             sender,
                             join->hostAddress,
                             join->filePort,
                             join->isReceiveOnly.value_or(false),
                             DateTime::now()};
        isNew = index < 0;
        if (isNew)
            m_registry.append(entry);
        else
            m_registry[index] = entry;
        // The first registration starts the prune timer; it then runs until closeAll.
        _startPruneTimerIfNeeded();
    }

    _fillHostAddress(sender, message);

    if (join->id) {
        const qsizetype index = _indexOf(*join->id);
        if (index >= 0) {
            _WsParticipant::Changes changes;
            changes.name = join->name;
            // After _fillHostAddress, the message holds the sender's own hostAddress or, if it
            // gave none, its remote address; a non-string value leaves the stored address as it
            // was.
            changes.hostAddress = stringMember(message, "hostAddress");
            changes.filePort = join->filePort;
            changes.isReceiveOnly = join->isReceiveOnly;
            changes.socket = QPointer<QWebSocket>(sender);
            m_registry[index] = m_registry.at(index).copyWith(changes);
            // Announced with the address as filled in, so that listeners need not ask again.
            if (isNew) {
                const _WsParticipant &p = m_registry.at(index);
                Q_EMIT participantJoined(
                    {p.id, p.name, p.hostAddress, p.filePort, p.isReceiveOnly, p.lastSeen.msSinceEpoch()});
            }
        }
    }

    // A join without an id registers nothing but still triggers the list broadcast and is relayed.
    _broadcastParticipantsList();
    _relay(sender, toText(message));
    return true;
}

// A connection may speak only for the participant it registered: messages naming a participant that another
// connection registered are dropped (neither applied nor relayed).
bool LocalTransportService::_handleHeartbeat(QWebSocket *sender, const Json &message)
{
    // The sender's own entry was already refreshed by _touch; this also refreshes the named id,
    // but only when the sender owns it.
    if (const auto heartbeat = sm::HeartbeatMessage::read(message); heartbeat && heartbeat->id) {
        const qsizetype index = _indexOf(*heartbeat->id);
        if (index >= 0 && m_registry.at(index).socket == sender)
            m_registry[index] = m_registry.at(index).copyWith();
    }
    return true;
}

// Only isReceiveOnly is applied to the registry. An update from the owning connection, or for an
// unknown id, returns false and is relayed unchanged; one for another connection's participant is
// dropped.
bool LocalTransportService::_handleParticipantUpdate(QWebSocket *sender, const Json &message)
{
    const auto update = sm::ParticipantUpdateMessage::read(message);
    if (!update)
        return false;
    if (update->id && update->isReceiveOnly) {
        const qsizetype index = _indexOf(*update->id);
        if (index >= 0) {
            if (m_registry.at(index).socket != sender)
                return true;
            m_registry[index] = m_registry.at(index).copyWith({.isReceiveOnly = update->isReceiveOnly});
        }
    }
    return false;
}

bool LocalTransportService::_handleLeave(QWebSocket *sender, const Json &message)
{
    const auto leave = sm::LeaveMessage::read(message);
    if (!leave)
        return false;
    // A leave without an id speaks for the participant this connection registered.
    std::optional<QString> id = leave->id;
    if (!id && m_socketOwners.contains(sender))
        id = m_socketOwners.value(sender);
    if (id) {
        const qsizetype index = _indexOf(*id);
        if (index >= 0) {
            if (m_registry.at(index).socket != sender)
                return true;
            m_registry.removeAt(index);
        }
        // Emitted whenever an id is known and not owned by another connection, even when that id
        // is not in the registry.
        Q_EMIT participantDisconnected(*id);
    }
    // Dropping the ownership means the socket's later end finds no owner and does not announce the
    // participant a second time.
    m_socketOwners.remove(sender);
    return false;
}

bool LocalTransportService::_handleFileHostPublish(QWebSocket *sender, const Json &message)
{
    Q_UNUSED(sender)
    const auto publish = sm::FileHostPublishMessage::read(message);
    // A missing size counts as 0, so a publish needs a transfer id, a path and a size of at least
    // 1; any other publish returns false and is relayed unchanged.
    if (!publish || !publish->transferId || !publish->path || publish->size.value_or(0) < 1)
        return false;
    // Usable publishes belong to the relay store, which serves "/download"; they are never relayed.
    return true;
}

void LocalTransportService::_fillHostAddress(QWebSocket *sender, Json &message) const
{
    const QHostAddress remote = m_remoteAddresses.value(sender);
    const QString address = remote.isNull() ? QString() : remote.toString();
    // A loopback address would be of no use to peers on other machines, so it is never written in.
    if (address.isEmpty() || address == u"127.0.0.1"_s)
        return;
    // A hostAddress the sender supplied wins; only an absent or null member is filled.
    const auto it = message.find("hostAddress");
    if (it == message.end() || it->is_null())
        message["hostAddress"] = address.toStdString();
}

void LocalTransportService::_relay(QWebSocket *sender, const QString &text)
{
    // m_sockets is in order of acceptance, which sets the order in which peers receive a relayed
    // message.
    for (const auto &socket : std::as_const(m_sockets)) {
        if (socket != sender && _isOpen(socket))
            socket->sendTextMessage(text);
    }
}

void LocalTransportService::_relayBinary(QWebSocket *sender, const QByteArray &data)
{
    for (const auto &socket : std::as_const(m_sockets)) {
        if (socket != sender && _isOpen(socket))
            socket->sendBinaryMessage(data);
    }
}

void LocalTransportService::_touch(QWebSocket *sender)
{
    // Connections that have not registered through a join are not tracked and are ignored here.
    const auto owner = m_socketOwners.constFind(sender);
    if (owner == m_socketOwners.constEnd())
        return;
    const qsizetype index = _indexOf(*owner);
    if (index >= 0)
        m_registry[index] = m_registry.at(index).copyWith();
}

void LocalTransportService::_broadcastParticipantsList()
{
    // With a host entry but no host address, the list waits for address resolution instead of
    // going out with an empty host address.
    if (m_hostEntry && (!m_hostEntry->hostAddress || m_hostEntry->hostAddress->isEmpty())) {
        _resolveHostAddressThenBroadcast();
        return;
    }
    _doBroadcastParticipants();
}

QCoro::Task<> LocalTransportService::_resolveHostAddressThenBroadcast()
{
    QPointer<LocalTransportService> self(this);
    const std::optional<QString> address = m_preferredIpv4 ? co_await m_preferredIpv4() : std::nullopt;
    // If no address is found, or the entry was cleared meanwhile, no list is sent for this join.
    if (!self || !address || address->isEmpty() || !m_hostEntry)
        co_return;
    m_hostEntry->hostAddress = address;
    _doBroadcastParticipants();
}

void LocalTransportService::_doBroadcastParticipants()
{
    sm::ParticipantsMessage list;
    if (m_hostEntry)
        list.list.append(*m_hostEntry);
    for (const _WsParticipant &p : std::as_const(m_registry)) {
        // The host's own id is skipped among the guests, so the host appears once, as "host", and
        // always first.
        if (!_isOpen(p.socket) || (m_hostEntry && m_hostEntry->id == p.id))
            continue;
        list.list.append({p.id, p.name, p.hostAddress, p.filePort, u"guest"_s, u"connected"_s, p.isReceiveOnly});
    }
    broadcastJson(list.toJson());
}

void LocalTransportService::_startPruneTimerIfNeeded()
{
    if (m_pruneTimer)
        return;
    m_pruneTimer = new QTimer(this);
    m_pruneTimer->setInterval(m_options.pruneInterval);
    connect(m_pruneTimer, &QTimer::timeout, this, &LocalTransportService::_prune);
    m_pruneTimer->start();
}

void LocalTransportService::_prune()
{
    // With the default 20 s limit, limitUs is 20,000,000; an entry last seen 25 s ago has a
    // difference of 25,000,000 and is removed.
    const qint64 limitUs = std::chrono::duration_cast<std::chrono::microseconds>(m_options.silenceLimit).count();
    const qint64 nowUs = DateTime::now().microsecondsSinceEpoch();
    m_registry.removeIf([&](const _WsParticipant &p) {
        // Entries whose socket is gone or no longer connected are removed regardless of age.
        return !_isOpen(p.socket) || nowUs - p.lastSeen.microsecondsSinceEpoch() > limitUs;
    });
}

void LocalTransportService::_dropSessionConnections()
{
    // Used when the hub switches sessions. Signals are disconnected before closing, so
    // _onSocketEnded does not run and no disconnects are announced.
    const auto sockets = std::exchange(m_sockets, {});
    for (const auto &socket : sockets) {
        if (!socket)
            continue;
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
    }
    m_remoteAddresses.clear();
    m_socketOwners.clear();
    m_registry.clear();
}

// Linear scan in registration order; returns -1 when the id is not registered.
qsizetype LocalTransportService::_indexOf(const QString &id) const
{
    for (qsizetype i = 0; i < m_registry.size(); ++i) {
        if (m_registry.at(i).id == id)
            return i;
    }
    return -1;
}

bool LocalTransportService::_isOpen(const QPointer<QWebSocket> &socket)
{
    // A deleted socket reads as null and counts as closed, as does any state other than connected,
    // such as closing.
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

} // namespace velacast
