/*
 * Connects the current session to the network and keeps the session controller in step with what
 * arrives from it. ensureStarted() opens the messaging client to the hub (loopback for a host, the
 * host's address for a guest), sends a join, starts the direct file receiver and, for a host,
 * fills in its own address and file port before broadcasting the participant list. Timers then
 * drive reconnection, heartbeats and, on a host, reconciliation of the participant list with the
 * transport's connected clients. Incoming messages, transfer updates from the receiver and sender,
 * and participant disconnects all turn into controller calls. Every step reads the session afresh
 * from the controller, since each controller call replaces the state. dispose() stops the timers
 * and cuts every subscription.
 */
#include "session/sessionnetworkcoordinator.h"

#include "hub/localtransportservice.h"
#include "messaging/wsmessagingservice.h"
#include "protocol/sessionmessages.h"
#include "session/serviceregistry.h"
#include "session/sessioncontroller.h"
#include "transfer/receive/directfilereceiverservice.h"
#include "transfer/send/wsfiletransferservice.h"

#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <array>

using namespace Qt::StringLiterals;

namespace velacast {

namespace sm = sessionmessages;

namespace {

constexpr QStringView anonymousJoinName = u"Appareil Masqué";
constexpr QStringView anonymousHostName = u"Moi";
constexpr QStringView defaultGuestName = u"Client";
// Slot 0 is the host's position, which is named "Moi" instead.
constexpr std::array<QStringView, 8> anonymousWords = {u"Neutron", u"Proton", u"Electron", u"Quark",
                                                       u"Photon",  u"Muon",   u"Gluon",    u"Boson"};

// Returns a copy, so the result stays usable after the controller's state is replaced.
std::optional<Participant> findParticipant(const Session &session, const QString &id)
{
    for (const Participant &participant : session.participants()) {
        if (participant.id() == id)
            return participant;
    }
    return std::nullopt;
}

// The pointer points into the `session` passed in, so it is valid only while that Session object
// lives.
const FileTransfer *findTransfer(const Session &session, const QString &id)
{
    for (const FileTransfer &transfer : session.transfers()) {
        if (transfer.id() == id)
            return &transfer;
    }
    return nullptr;
}

// A participant as another instance announced it (join, snapshot, list entry): a connected guest, never local.
Participant remoteParticipant(const QString &id, const std::optional<QString> &name,
                              const std::optional<QString> &hostAddress, std::optional<int> filePort,
                              std::optional<bool> isReceiveOnly)
{
    // A missing name becomes the default guest name and a missing receive-only flag becomes false.
    // Address and port are passed through as given, even when empty.
    return Participant(id, name.value_or(defaultGuestName.toString()), ParticipantRole::guest,
                       ParticipantStatus::connected, false, hostAddress, filePort, isReceiveOnly.value_or(false));
}

bool isCancelReason(const QString &reason)
{
    // Both the local cancel reason and the one sent to the other end by cancelTransfer count, so
    // either becomes a cancelled status rather than a failure.
    return reason == u"cancelled"_s || reason == u"user_cancelled"_s;
}

} // namespace

SessionNetworkCoordinator::SessionNetworkCoordinator(ServiceRegistry *registry, Options options, QObject *parent)
    : QObject(parent)
    , m_registry(registry)
    , m_options(options)
{
}

SessionNetworkCoordinator::~SessionNetworkCoordinator()
{
    // Stops the timers and subscriptions, so no slot runs on an object that is being destroyed.
    dispose();
}

QString SessionNetworkCoordinator::anonymousName(int position)
{
    // Zero and any negative position both give the host's name.
    if (position <= 0)
        return anonymousHostName.toString();
    if (position < int(anonymousWords.size()))
        return anonymousWords.at(position).toString();
    return u"Appareil "_s + QString::number(position);
}

SessionController *SessionNetworkCoordinator::_controller() const
{
    return m_registry->sessionController();
}

std::optional<Session> SessionNetworkCoordinator::_currentSession() const
{
    return _controller()->state().currentSession;
}

WsFileTransferService *SessionNetworkCoordinator::_realSender() const
{
    return qobject_cast<WsFileTransferService *>(m_registry->fileSender());
}

QString SessionNetworkCoordinator::_hubAddress(const Session &session)
{
    // A host reaches its own hub over loopback. A guest without a known host address gets an empty
    // string, which makes every caller stop early.
    if (session.isHost())
        return u"127.0.0.1"_s;
    return session.hostAddress().value_or(QString());
}

QCoro::Task<> SessionNetworkCoordinator::ensureStarted()
{
    // Keeps a second call from starting a parallel run while one is still suspended in its awaits.
    // Nothing starts after dispose().
    if (_isStarting || m_disposed)
        co_return;
    _isStarting = true;
    QPointer<SessionNetworkCoordinator> self(this);
    co_await _doEnsureStarted();
    // The coordinator may be destroyed while suspended, so the flag is written only if it still
    // exists.
    if (self)
        _isStarting = false;
}

QCoro::Task<> SessionNetworkCoordinator::_doEnsureStarted()
{
    QPointer<SessionNetworkCoordinator> self(this);
    const std::optional<Session> session = _currentSession();
    if (!session)
        co_return;
    const std::optional<Participant> local = SessionState::localParticipantOf(*session);
    const QString address = _hubAddress(*session);
    // Without a local participant there is no id to join with, and without an address there is no
    // hub to connect to.
    if (address.isEmpty() || !local)
        co_return;

    WsMessagingService *messaging = m_registry->messaging();
    m_messaging = messaging;
    // The listener is attached before connecting, so messages that arrive right after the
    // connection opens are already handled.
    _setupMessagingListener(messaging);

    // `reopened` is true only when this call opened a new connection. It forces the join below
    // past the repeat window.
    const bool reopened = co_await _connect(messaging, address, session->hostPortOrDefault());
    if (!self || m_disposed)
        co_return;

    // Created once, after the first connection attempt whether or not it succeeded, so a failed
    // first connect is retried by the timer.
    if (!_reconnectTimer) {
        _reconnectTimer = new QTimer(this);
        connect(_reconnectTimer, &QTimer::timeout, this, &SessionNetworkCoordinator::_reconnectTick);
        _reconnectTimer->start(m_options.reconnectInterval);
    }

    _sendJoin(*session, *local, reopened);

    // The receiver: told who we are and which client carries the session, then started once.
    DirectFileReceiverService *receiver = m_registry->directReceiver();
    receiver->setLocalParticipantId(local->id());
    receiver->updateMessaging(messaging);
    if (!_directReceiverStarted) {
        _directReceiverStarted = true;
        // A failed start clears the flag, so the next ensureStarted() tries to start the receiver
        // again.
        if (!receiver->start(local->id(), messaging))
            _directReceiverStarted = false;
    }

    if (session->isHost()) {
        // The host part may rewrite the session (address, file port), so it runs before the
        // periodic timers and before transfers are resumed.
        co_await _startHostPart(*session, messaging);
        if (!self || m_disposed)
            co_return;
    }

    if (!_heartbeatTimer) {
        _heartbeatTimer = new QTimer(this);
        connect(_heartbeatTimer, &QTimer::timeout, this, &SessionNetworkCoordinator::_heartbeatTick);
        _heartbeatTimer->start(m_options.heartbeatInterval);
    }
    if (session->isHost() && !_hostSyncTimer) {
        _hostSyncTimer = new QTimer(this);
        connect(_hostSyncTimer, &QTimer::timeout, this, &SessionNetworkCoordinator::_reconcileHostParticipants);
        _hostSyncTimer->start(m_options.hostSyncInterval);
    }

    _ensureTransferTracking();
    // Runs after tracking is connected, so updates from resumed sends reach the state.
    _requestOutgoingResume();
}

QCoro::Task<bool> SessionNetworkCoordinator::_connect(WsMessagingService *messaging, QString address, int port)
{
    QPointer<WsMessagingService> client(messaging);
    const bool wasConnected = client->isConnected();
    const std::optional<QString> error = co_await client->connectTo(address, port);
    // True only for a newly opened connection. For example, a client that was already connected
    // gives false even when the call succeeds, and a failed connect gives false too.
    co_return client && !error && !wasConnected && client->isConnected();
}

void SessionNetworkCoordinator::_sendJoin(const Session &session, const Participant &local, bool force)
{
    if (!m_messaging)
        return;
    // A join counts as recent when it was for the same session code and was sent within
    // joinRepeatWindow. With a window of 2 s, a second call 1 s later is skipped unless forced.
    const bool recent = _lastJoinCode == session.code() && _lastJoinSentAt.isValid()
        && _lastJoinSentAt.nsecsElapsed() <= std::chrono::nanoseconds(m_options.joinRepeatWindow).count();
    if (recent && !force)
        return;
    sm::JoinMessage join;
    join.id = local.id();
    // In anonymous mode the real display name never leaves this device.
    join.name = session.isAnonymousMode() ? anonymousJoinName.toString() : local.displayName();
    join.sessionId = session.id();
    join.sessionCode = session.code();
    join.filePort = m_options.filePort;
    join.isReceiveOnly = local.isReceiveOnly();
    // The timer and code are recorded only for a join that is actually sent.
    _lastJoinSentAt.start();
    m_messaging->send(join.toJson());
    _lastJoinCode = session.code();
}

QCoro::Task<> SessionNetworkCoordinator::_startHostPart(Session session, WsMessagingService *messaging)
{
    QPointer<SessionNetworkCoordinator> self(this);
    QPointer<WsMessagingService> client(messaging);
    LocalTransportService *hub = m_registry->transport();
    if (!_participantDisconnectSubscription)
        _participantDisconnectSubscription = connect(hub, &TransportService::participantDisconnected, this,
                                                     &SessionNetworkCoordinator::_removeParticipant);

    Participant local = *SessionState::localParticipantOf(session);
    // Address order: the session's host address, then the local participant's, then the registry's
    // preferred IPv4 lookup when one is provided.
    std::optional<QString> address = session.hostAddress();
    if (!address || address->isEmpty())
        address = local.hostAddress();
    if ((!address || address->isEmpty()) && m_registry->preferredIpv4())
        address = co_await m_registry->preferredIpv4()();
    if (!self || m_disposed)
        co_return;

    if (address && !address->isEmpty()) {
        QList<Participant> participants = session.participants();
        for (Participant &participant : participants) {
            if (participant.isLocalDevice())
                participant = participant.copyWith({.hostAddress = *address});
        }
        // joinSession replaces the whole session. The local participant is already in the list, so
        // it is not appended a second time.
        _controller()->joinSession(local.copyWith({.hostAddress = *address}),
                                   session.copyWith({.hostAddress = *address, .participants = participants}));
    }

    // Re-read after the rewrite above, so the port step starts from the session that now carries
    // the address.
    const Session current = _currentSession().value_or(session);
    const Participant currentLocal = SessionState::localParticipantOf(current).value_or(local);
    // Only a missing file port is filled in, with the configured one. A port that is already set
    // is kept.
    if (!currentLocal.filePort()) {
        QList<Participant> participants = current.participants();
        for (Participant &participant : participants) {
            if (participant.id() == currentLocal.id())
                participant = participant.copyWith({.filePort = m_options.filePort});
        }
        _controller()->joinSession(currentLocal, current.copyWith({.participants = participants}));
    }
    const std::optional<Session> latest = _currentSession();
    // The client may have been destroyed during the address lookup, hence the pointer check.
    if (client && latest)
        _broadcastParticipantsList(SessionState::localParticipantOf(*latest).value_or(currentLocal), client);
}

void SessionNetworkCoordinator::_broadcastParticipantsList(const Participant &local, MessagingService *messaging)
{
    const std::optional<Session> session = _currentSession();
    // Only a host broadcasts the list. A guest or a missing client ends the call here.
    if (!session || !session->isHost() || !messaging)
        return;
    const bool anonymous = session->isAnonymousMode();

    sm::ParticipantsMessage message;
    // The host is always the first entry, so guests start at position 1 for their anonymous names.
    message.list.append({.id = local.id(),
                         .name = anonymous ? anonymousHostName.toString() : local.displayName(),
                         .hostAddress = local.hostAddress(),
                         .filePort = local.filePort(),
                         .role = enumName(local.role()),
                         .status = enumName(local.status()),
                         .isReceiveOnly = local.isReceiveOnly()});
    // The host's own id is in the set from the start, so a snapshot entry carrying the same id is
    // skipped and each id is listed once.
    QSet<QString> listed{local.id()};
    const QList<ConnectedParticipant> snapshot = m_registry->transport()->getConnectedParticipantsSnapshot();
    for (const ConnectedParticipant &entry : snapshot) {
        if (listed.contains(entry.id))
            continue;
        listed.insert(entry.id);
        // Read before appending, so the entry's position equals its index in the list.
        const int position = int(message.list.size());
        message.list.append({.id = entry.id,
                             .name = anonymous ? anonymousName(position)
                                               : (entry.name.isEmpty() ? defaultGuestName.toString() : entry.name),
                             .hostAddress = entry.hostAddress,
                             .filePort = entry.filePort,
                             .role = enumName(ParticipantRole::guest),
                             .status = enumName(ParticipantStatus::connected),
                             .isReceiveOnly = entry.isReceiveOnly});
    }

    // Names, roles and statuses do not count: only who is reachable where.
    QStringList parts;
    for (const sm::ParticipantEntry &entry : std::as_const(message.list)) {
        // Each entry becomes "id|address|port|true or false", and the entries are joined with ';'.
        // A missing address or port leaves its field empty.
        parts << entry.id.value_or(QString()) + u'|' + entry.hostAddress.value_or(QString()) + u'|'
                + (entry.filePort ? QString::number(*entry.filePort) : QString()) + u'|'
                + (entry.isReceiveOnly.value_or(false) ? u"true"_s : u"false"_s);
    }
    const QString signature = parts.join(u';');
    // An unchanged signature sends nothing, so the periodic reconciliation does not flood guests
    // with identical lists.
    if (signature == _lastParticipantsSignature)
        return;
    _lastParticipantsSignature = signature;
    messaging->send(message.toJson());
}

void SessionNetworkCoordinator::_reconcileHostParticipants()
{
    const std::optional<Session> session = _currentSession();
    // Only the host keeps the list in step with the transport, because only the host owns the hub.
    if (!session || !session->isHost())
        return;
    const QList<ConnectedParticipant> snapshot = m_registry->transport()->getConnectedParticipantsSnapshot();
    QSet<QString> connected;
    for (const ConnectedParticipant &entry : snapshot)
        connected.insert(entry.id);
    // Anyone other than the local device who is no longer connected is removed, which also fails
    // that person's unfinished downloads.
    for (const Participant &participant : session->participants()) {
        if (!participant.isLocalDevice() && !connected.contains(participant.id()))
            _removeParticipant(participant.id());
    }
    for (const ConnectedParticipant &entry : snapshot) {
        // Looks in the session read before the removals. Removed participants are not in the
        // snapshot, so this cannot see one of them.
        if (findParticipant(*session, entry.id))
            _controller()->updateParticipantReceiveOnly(entry.id, entry.isReceiveOnly);
        else
            _controller()->addParticipant(remoteParticipant(
                entry.id, entry.name.isEmpty() ? std::nullopt : std::optional(entry.name), entry.hostAddress,
                entry.filePort, entry.isReceiveOnly));
    }
    const std::optional<Session> now = _currentSession();
    if (now && now->isHost())
        if (const std::optional<Participant> local = SessionState::localParticipantOf(*now))
            _broadcastParticipantsList(*local, m_messaging);
}

void SessionNetworkCoordinator::_removeParticipant(const QString &id)
{
    SessionController *controller = _controller();
    controller->removeParticipant(id);
    // The reference points into the controller's state, which each updateFileTransfer call below
    // replaces. The ids are therefore collected first and the loop never reads the session while
    // updating.
    const std::optional<Session> &session = controller->state().currentSession;
    if (!session)
        return;
    QStringList unfinished;
    for (const FileTransfer &transfer : session->transfers()) {
        // Only downloads from the departed participant that have not yet ended are affected, since
        // no one remains to send their remaining bytes.
        if (transfer.direction() == TransferDirection::download && transfer.from().id() == id
            && !isTerminal(transfer.status()))
            unfinished << transfer.id();
    }
    for (const QString &transferId : std::as_const(unfinished))
        controller->updateFileTransfer(transferId, TransferStatus::failed,
                                       {.errorMessage = SessionController::interruptedReason.toString()});
}

void SessionNetworkCoordinator::_reconnectTick()
{
    // m_reconnecting keeps ticks from overlapping while one attempt is still awaiting the
    // connection.
    if (m_reconnecting || !m_messaging)
        return;
    const std::optional<Session> session = _currentSession();
    if (!session)
        return;
    const QString address = _hubAddress(*session);
    if (address.isEmpty())
        return;
    m_reconnecting = true;
    // A coroutine lambda called at once, with guarded pointers and values passed as parameters so
    // that they live in the coroutine frame after the tick returns.
    [](QPointer<SessionNetworkCoordinator> self, QPointer<WsMessagingService> messaging, QString address,
       int port) -> QCoro::Task<> {
        const bool reopened = co_await self->_connect(messaging, address, port);
        if (!self)
            co_return;
        // Cleared on every outcome while the coordinator exists, so a failed attempt does not
        // block the ticks that follow.
        self->m_reconnecting = false;
        if (!reopened || self->m_disposed)
            co_return;
        // The hub forgot us with the old connection: join again at once.
        const std::optional<Session> current = self->_currentSession();
        if (const std::optional<Participant> local = current ? SessionState::localParticipantOf(*current)
                                                             : std::nullopt)
            self->_sendJoin(*current, *local, true);
    }(this, m_messaging, address, session->hostPortOrDefault());
}

void SessionNetworkCoordinator::_heartbeatTick()
{
    const std::optional<Session> session = _currentSession();
    if (!session || !m_messaging)
        return;
    // Sends only the local id, once per heartbeatInterval, while a session and a client exist.
    if (const std::optional<Participant> local = SessionState::localParticipantOf(*session))
        m_messaging->send(sm::HeartbeatMessage{local->id()}.toJson());
}

void SessionNetworkCoordinator::_setupMessagingListener(WsMessagingService *messaging)
{
    // Only the first call connects. Later calls keep the existing subscription.
    if (_messagesSubscription)
        return;
    _messagesSubscription = connect(messaging, &MessagingService::messageReceived, this,
                                    &SessionNetworkCoordinator::_handleMessage);
}

void SessionNetworkCoordinator::_ensureTransferTracking()
{
    // Dropping the old connections first keeps repeated starts from delivering each transfer
    // update twice.
    disconnect(_receiverTransfersSubscription);
    disconnect(_senderTransfersSubscription);
    _receiverTransfersSubscription = connect(m_registry->directReceiver(),
                                             &DirectFileReceiverService::incomingTransfer, this,
                                             &SessionNetworkCoordinator::syncTransferIntoState);
    // The sender is tracked only when the registry's file sender is a WsFileTransferService.
    if (WsFileTransferService *sender = _realSender())
        _senderTransfersSubscription = connect(sender, &WsFileTransferService::incomingTransfer, this,
                                               &SessionNetworkCoordinator::syncTransferIntoState);
}

void SessionNetworkCoordinator::_requestOutgoingResume()
{
    const std::optional<Session> session = _currentSession();
    WsFileTransferService *sender = session ? _realSender() : nullptr;
    // Hands the whole session to the sender, so it can take up its unfinished sends again.
    if (sender)
        sender->restorePendingTransfers(*session);
}

void SessionNetworkCoordinator::syncTransferIntoState(const FileTransfer &transfer)
{
    SessionController *controller = _controller();
    const std::optional<Session> &session = controller->state().currentSession;
    if (!session)
        return;
    // Through the controller's index: a send of thousands of files must not walk the list for every value.
    if (!controller->hasTransfer(transfer.id())) {
        controller->addFileTransfer(transfer);
        return;
    }
    controller->updateFileTransfer(transfer.id(), transfer.status(),
                                   {.progress = transfer.progress(),
                                    .transferredBytes = transfer.transferredBytes(),
                                    .currentSpeedBytesPerSecond = transfer.currentSpeedBytesPerSecond(),
                                    .averageSpeedBytesPerSecond = transfer.averageSpeedBytesPerSecond(),
                                    .errorMessage = transfer.errorMessage(),
                                    .savePath = transfer.savePath()});
}

QCoro::Task<> SessionNetworkCoordinator::cancelTransfer(QString transferId)
{
    const std::optional<Session> session = _currentSession();
    const FileTransfer *transfer = session ? findTransfer(*session, transferId) : nullptr;
    // An unknown transfer or one that has already ended is left alone, so its final status is
    // never overwritten.
    if (!transfer || isTerminal(transfer->status()))
        co_return;
    // The direction is read before the state is replaced by the update below.
    const TransferDirection direction = transfer->direction();
    // The state shows the cancellation at once, before the network side is told.
    _controller()->updateFileTransfer(transferId, TransferStatus::cancelled, {.errorMessage = u"cancelled"_s});
    if (direction == TransferDirection::upload) {
        if (WsFileTransferService *sender = _realSender())
            co_await sender->cancelTransfer(transferId);
    } else if (m_messaging) {
        // A download is stopped by the other end. The reason sent back is one that isCancelReason
        // treats as a cancellation.
        m_messaging->send(sm::FileTransferCancelMessage{transferId, u"user_cancelled"_s}.toJson());
    }
}

void SessionNetworkCoordinator::_handleMessage(const Json &message)
{
    const std::optional<Session> session = _currentSession();
    const std::optional<QString> type = sm::messageType(message);
    // Messages without a type, or any message arriving outside a session, are dropped.
    if (!session || !type)
        return;
    const std::optional<Participant> local = SessionState::localParticipantOf(*session);
    const QString localId = local ? local->id() : QString();
    SessionController *controller = _controller();

    if (*type == QLatin1StringView(sm::type::screenShareOffer)) {
        const std::optional<QString> fromId = jsonmember::optionalString(message, "fromId");
        // The device's own offer echoed back by the hub is ignored.
        if (fromId && *fromId == localId)
            return;
        Json offer = message;
        if (fromId) {
            // The offer is completed from the participant list only where it lacks the sender's
            // address or name. Values already present are kept.
            if (const std::optional<Participant> from = findParticipant(*session, *fromId)) {
                if (!jsonmember::present(offer, "hostAddress") && from->hostAddress())
                    offer["hostAddress"] = from->hostAddress()->toStdString();
                if (!jsonmember::present(offer, "fromName"))
                    offer["fromName"] = from->displayName().toStdString();
            }
        }
        controller->setScreenShareOffer(offer);
    } else if (*type == QLatin1StringView(sm::type::fileOffer)
               || *type == QLatin1StringView(sm::type::fileOfferBatch)) {
        // Only offers addressed to the local participant become pending offers.
        if (sm::offerAddressedTo(message, localId))
            controller->addFileOffer(message);
    } else if (*type == QLatin1StringView(sm::type::fileOfferResponse)
               || *type == QLatin1StringView(sm::type::fileOfferBatchResponse)) {
        if (WsFileTransferService *sender = _realSender())
            sender->handleOfferResponse(message);
        // The host also drops its record of the answered offer or batch.
        if (session->isHost())
            controller->removeFileOffer(jsonmember::optionalString(message, "transferId"),
                                        jsonmember::optionalString(message, "batchId"));
    } else if (*type == QLatin1StringView(sm::type::fileResumeResponse)) {
        if (WsFileTransferService *sender = _realSender())
            sender->handleResumeResponse(message);
    } else if (*type == QLatin1StringView(sm::type::fileTransferError)) {
        const std::optional<QString> transferId = jsonmember::optionalString(message, "transferId");
        // Errors for transfers this session does not hold are ignored.
        if (!transferId || !findTransfer(*session, *transferId))
            return;
        const std::optional<QString> reason = jsonmember::optionalString(message, "reason");
        // Example: the reason "user_cancelled" gives cancelled, while any other reason, or none,
        // gives failed.
        controller->updateFileTransfer(*transferId,
                                       reason && isCancelReason(*reason) ? TransferStatus::cancelled
                                                                         : TransferStatus::failed,
                                       {.errorMessage = reason});
    } else if (*type == QLatin1StringView(sm::type::fileTransferCancel)) {
        // Either end may cancel: the state of both ends says so, and an upload still running here stops.
        const std::optional<QString> transferId = jsonmember::optionalString(message, "transferId");
        const FileTransfer *transfer = transferId ? findTransfer(*session, *transferId) : nullptr;
        if (!transfer || isTerminal(transfer->status()))
            return;
        const bool runningUpload = transfer->direction() == TransferDirection::upload;
        const QString reason = jsonmember::optionalString(message, "reason").value_or(u"cancelled"_s);
        controller->updateFileTransfer(*transferId, TransferStatus::cancelled, {.errorMessage = reason});
        if (runningUpload)
            if (WsFileTransferService *sender = _realSender())
                sender->cancelTransfer(*transferId);
    } else if (*type == QLatin1StringView(sm::type::join)) {
        // Only the host admits joiners, and a join with no id is entered as "guest".
        if (!session->isHost())
            return;
        const std::optional<sm::JoinMessage> join = sm::JoinMessage::read(message);
        if (!join)
            return;
        const QString id = join->id.value_or(u"guest"_s);
        // A repeated join from a known id adds nothing, yet it still triggers the resume below,
        // which lets outgoing sends continue after a guest reconnects.
        if (!findParticipant(*session, id))
            controller->addParticipant(
                remoteParticipant(id, join->name, join->hostAddress, join->filePort, join->isReceiveOnly));
        _requestOutgoingResume();
    } else if (*type == QLatin1StringView(sm::type::participantUpdate)) {
        const std::optional<sm::ParticipantUpdateMessage> update = sm::ParticipantUpdateMessage::read(message);
        // Both the id and the flag must be present. A partial update is ignored.
        if (update && update->id && update->isReceiveOnly)
            controller->updateParticipantReceiveOnly(*update->id, *update->isReceiveOnly);
    } else if (*type == QLatin1StringView(sm::type::sessionClosed)) {
        // A guest records the end of the session once. A host ignores the message.
        if (!session->isHost() && controller->state().sessionEndReason != SessionEndReason::hostLeft)
            controller->setSessionEndReason();
    } else if (*type == QLatin1StringView(sm::type::leave)) {
        const std::optional<sm::LeaveMessage> leave = sm::LeaveMessage::read(message);
        if (leave && leave->id)
            _removeParticipant(*leave->id);
    } else if (*type == QLatin1StringView(sm::type::participants)) {
        // Only a guest takes the host's list. The host's own list comes from the transport.
        if (session->isHost() || !local)
            return;
        _replaceParticipantList(*session, *local, message);
        _requestOutgoingResume();
    }
}

void SessionNetworkCoordinator::_replaceParticipantList(const Session &session, const Participant &local,
                                                        const Json &message)
{
    const std::optional<sm::ParticipantsMessage> participants = sm::ParticipantsMessage::read(message);
    if (!participants)
        return;
    // Starts as the known local participant, so a list that omits this device still keeps it.
    Participant me = local;
    QList<Participant> others;
    for (const sm::ParticipantEntry &entry : participants->list) {
        const QString id = entry.id.value_or(u"peer"_s);
        if (id == local.id()) {
            // From its own entry the device takes only the address and the port, and each falls
            // back to the local value when absent. Name and receive-only flag stay the local ones.
            me = local.copyWith({.hostAddress = entry.hostAddress ? entry.hostAddress : local.hostAddress(),
                                 .filePort = entry.filePort ? entry.filePort : local.filePort()});
            continue;
        }
        others.append(remoteParticipant(id, entry.name, entry.hostAddress, entry.filePort, entry.isReceiveOnly));
    }
    // The local participant is put first and the rest keep the host's order.
    others.prepend(me);
    // Rejoining replaces the whole participant list, so guests missing from the host's list
    // disappear here.
    _controller()->joinSession(me, session.copyWith({.participants = std::move(others)}));
}

void SessionNetworkCoordinator::dispose()
{
    // Set first, so suspended coroutines that resume later see it and stop.
    m_disposed = true;
    // The timers are stopped but kept. Nothing restarts them, because ensureStarted() returns at
    // once after dispose().
    for (QTimer *timer : {_reconnectTimer, _hostSyncTimer, _heartbeatTimer}) {
        if (timer)
            timer->stop();
    }
    // Disconnecting an invalid connection does nothing, so this works even if start never ran.
    disconnect(_messagesSubscription);
    disconnect(_participantDisconnectSubscription);
    disconnect(_receiverTransfersSubscription);
    disconnect(_senderTransfersSubscription);
}

} // namespace velacast
