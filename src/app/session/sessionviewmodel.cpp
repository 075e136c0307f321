/*
 * Connects the session screen to the registry's session controller and services, taken from the
 * QML engine's app context in classBegin. Every state change goes through _onStateChanged, which
 * refreshes the offer list and the participants model, swaps the derived values and starts
 * per-session services for a new session id. Once registerListeners has run, _fireListeners
 * compares the old and new derived values to emit the screen's events. Incoming messages arrive
 * through one connection to the registry's messaging client, renewed when that client changes.
 * Leaving is a coroutine guarded by m_isLeaving, and steps that emit check a QPointer because a
 * slot may destroy this object.
 */
#include "sessionviewmodel.h"

#include "participantlistmodel.h"

#include "hub/localtransportservice.h"
#include "messaging/wsmessagingservice.h"
#include "protocol/sessionmessages.h"
#include "session/serviceregistry.h"
#include "shell/appcontext.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QQmlEngine>

using namespace Qt::StringLiterals;

namespace velacast::app {

namespace sm = velacast::sessionmessages;

SessionViewModel::SessionViewModel(QObject *parent)
    : QObject(parent)
    , m_participants(new ParticipantListModel(this))
{
}

SessionViewModel::~SessionViewModel() = default;

void SessionViewModel::classBegin()
{
    // In classBegin rather than the constructor because qmlEngine(this) needs the object to be
    // created by an engine; without a registry the getters return empty values.
    m_registry = AppContext::of(qmlEngine(this))->registry();
    if (!m_registry)
        return;
    connect(m_registry->sessionController(), &SessionController::stateChanged, this,
            &SessionViewModel::_onStateChanged);
    // Applies the current state once; listeners are not registered yet, so no events fire for it.
    _onStateChanged(m_registry->sessionController()->state());
}

void SessionViewModel::componentComplete() {}

const SessionState *SessionViewModel::_state() const
{
    // A pointer into the controller's state, so each getter reads the current state rather than a
    // copy.
    return m_registry ? &m_registry->sessionController()->state() : nullptr;
}

bool SessionViewModel::hasSession() const
{
    const SessionState *state = _state();
    return state && state->currentSession;
}

QString SessionViewModel::title() const
{
    if (!hasSession())
        return {};
    const Session &session = *_state()->currentSession;
    // An empty code falls back to the name, and with neither the title is empty.
    if (!session.code().isEmpty())
        return session.code();
    return session.name().value_or(QString());
}

QString SessionViewModel::code() const
{
    return hasSession() ? _state()->currentSession->code() : QString();
}

bool SessionViewModel::isHost() const
{
    return hasSession() && _state()->currentSession->isHost();
}

bool SessionViewModel::isAnonymousMode() const
{
    return hasSession() && _state()->currentSession->isAnonymousMode();
}

bool SessionViewModel::isReceiveOnly() const
{
    const SessionState *state = _state();
    // Read from the state's local participant, without checking for a current session.
    const std::optional<Participant> local = state ? state->localParticipant() : std::nullopt;
    return local && local->isReceiveOnly();
}

int SessionViewModel::participantCount() const
{
    return hasSession() ? int(_state()->currentSession->participants().size()) : 0;
}

bool SessionViewModel::isScreenSharingActive() const
{
    const SessionState *state = _state();
    return state && state->isScreenSharingActive;
}

QVariantMap SessionViewModel::toVariantMap(const Json &object)
{
    if (!object.is_object())
        return {};
    // The replace handler turns invalid UTF-8 into replacement characters instead of throwing, so
    // Qt always receives parseable JSON text.
    const std::string text = object.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).toVariant().toMap();
}

SessionViewModel::Derived SessionViewModel::_derive(const SessionState &state)
{
    Derived derived;
    if (state.currentSession) {
        for (const Participant &p : state.currentSession->participants()) {
            // Only the others count; the local device never does.
            if (!p.isLocalDevice())
                ++derived.otherParticipants;
        }
        for (const FileTransfer &t : state.currentSession->transfers()) {
            // Both pending and running transfers count as active.
            if (t.status() == TransferStatus::pending || t.status() == TransferStatus::inProgress)
                ++derived.activeTransfers;
        }
    }
    derived.pendingFileOffers = state.pendingFileOffers;
    derived.pendingScreenShareOffer = state.pendingScreenShareOffer;
    derived.sessionEndReason = state.sessionEndReason;
    return derived;
}

void SessionViewModel::_onStateChanged(const SessionState &state)
{
    Derived next = _derive(state);
    // Compared with the values before this change, so the variant list is rebuilt and its signal
    // emitted only when the offers differ.
    if (next.pendingFileOffers != m_derived.pendingFileOffers) {
        m_pendingFileOffers.clear();
        for (const Json &offer : next.pendingFileOffers)
            m_pendingFileOffers.append(toVariantMap(offer));
        Q_EMIT pendingFileOffersChanged();
    }
    // Without a session an empty list clears the strip.
    m_participants->setParticipants(state.currentSession ? state.currentSession->participants()
                                                          : QList<Participant>{},
                                    state.currentSession && state.currentSession->isAnonymousMode());
    // Stores the new values and keeps the old ones for the comparison in one step.
    const Derived previous = std::exchange(m_derived, std::move(next));
    Q_EMIT sessionChanged();
    // Runs on every change but returns early unless the session id differs from the one the
    // services were started for.
    _startCoordinatorIfNeeded();
    if (m_listenersRegistered)
        _fireListeners(previous, m_derived);
}

void SessionViewModel::_startCoordinatorIfNeeded()
{
    const SessionState *state = _state();
    // A session without an id does not start the services.
    if (!state || !state->currentSession || state->currentSession->id().isEmpty())
        return;
    if (m_coordinatorSessionId == state->currentSession->id())
        return;
    m_coordinatorSessionId = state->currentSession->id();
    // Discards the sender, the messaging client and the coordinator of another session, then starts a fresh
    // coordinator; not awaited.
    m_registry->enterCurrentSession();
    // Entering a session can replace the messaging client, so the subscription is renewed against
    // the current one.
    if (m_listenersRegistered)
        _subscribeToMessages();
}

void SessionViewModel::registerListeners()
{
    if (!m_registry)
        return;
    // Subscribes before the flag check, so a repeated call renews the connection without moving
    // the baseline.
    _subscribeToMessages();
    if (m_listenersRegistered)
        return;
    m_listenersRegistered = true;
    // What is pending now is the starting point: only changes from here on are announced.
    m_derived = _derive(m_registry->sessionController()->state());
}

void SessionViewModel::_subscribeToMessages()
{
    WsMessagingService *messaging = m_registry->messaging();
    // A disconnected connection tests false, so the same client is subscribed again after a
    // disconnect.
    if (messaging == m_subscribedMessaging && m_messagesConnection)
        return;
    // The previous client's connection is dropped so a message is never handled twice.
    disconnect(m_messagesConnection);
    m_subscribedMessaging = messaging;
    m_messagesConnection = connect(messaging, &MessagingService::messageReceived, this, &SessionViewModel::_onMessage);
}

void SessionViewModel::_onMessage(const Json &message)
{
    // A message without a type gives an empty optional, which never equals "webrtc_offer".
    if (m_webrtcViewerOpen || jsonmember::optionalString(message, "type") != u"webrtc_offer")
        return;
    Q_EMIT webrtcOfferArrived(toVariantMap(message));
}

void SessionViewModel::_fireListeners(const Derived &previous, const Derived &next)
{
    // Each emission may lead to a leave that changes the state again; the values compared here are the ones of
    // this change.
    QPointer<SessionViewModel> self(this);
    // Only the drop from at least one to zero counts; a session that starts with no others does
    // not leave.
    if (previous.otherParticipants >= 1 && next.otherParticipants == 0) {
        // The last other participant went: the host leaves its session screen too.
        leave();
        if (!self)
            return;
    }
    // Any change with offers pending passes all of them on; the handled keys keep earlier ones
    // from being shown again.
    if (next.pendingFileOffers != previous.pendingFileOffers && !next.pendingFileOffers.isEmpty()) {
        _showFileOffers(next.pendingFileOffers);
        if (!self)
            return;
    }
    // Only the first transfer after none expands the sheet; further ones do not.
    if (previous.activeTransfers == 0 && next.activeTransfers >= 1) {
        Q_EMIT expandTransfersRequested();
        if (!self)
            return;
    }
    // Fires when an offer appears or differs from the previous one, not when it is withdrawn.
    if (next.pendingScreenShareOffer && next.pendingScreenShareOffer != previous.pendingScreenShareOffer) {
        _showScreenShareOffer(*next.pendingScreenShareOffer);
        if (!self)
            return;
    }
    if (next.sessionEndReason && next.sessionEndReason != previous.sessionEndReason) {
        Q_EMIT hostLeft();
        if (!self)
            return;
        // hostLeft comes first, so the screen can react before the leave sequence starts.
        leave();
    }
}

void SessionViewModel::_showFileOffers(const QList<Json> &offers)
{
    QPointer<SessionViewModel> self(this);
    // The sheet is asked to expand even when every offer turns out to be handled already.
    Q_EMIT expandTransfersRequested();
    for (const Json &offer : offers) {
        if (!self)
            return;
        QString key = jsonmember::optionalString(offer, "batchId").value_or(QString());
        // The batch id is preferred, and an offer with neither id is never shown.
        if (key.isEmpty())
            key = jsonmember::optionalString(offer, "transferId").value_or(QString());
        if (key.isEmpty() || m_handledOfferKeys.contains(key))
            continue;
        // Keys stay for the object's lifetime, across sessions.
        m_handledOfferKeys.insert(key);
        const bool isBatch = jsonmember::optionalString(offer, "type") == u"file_offer_batch";
        Q_EMIT fileOfferArrived(toVariantMap(offer), isBatch);
    }
}

void SessionViewModel::_showScreenShareOffer(const Json &offer)
{
    // A value that is not a number counts as absent.
    const auto number = [&offer](const char *key) -> std::optional<double> {
        const Json *value = jsonmember::present(offer, key);
        if (!value || !value->is_number())
            return std::nullopt;
        return value->get<double>();
    };
    const std::optional<double> port = number("port");
    const QString offerId = jsonmember::optionalString(offer, "offerId").value_or(QString());
    // An offer without its own id is told apart by the time it arrived: delivered again, it is shown again.
    const QString key = !offerId.isEmpty()
        ? QString(u"screenshare_"_s + offerId)
        : QString(u"screenshare_"_s + (port ? QString::number(qint64(*port)) : u"null"_s) + u'_'
                  + QString::number(QDateTime::currentMSecsSinceEpoch()));
    // With offerId "abc" the key is "screenshare_abc"; without one, port 49600 gives
    // "screenshare_49600_" plus the arrival time in milliseconds.
    if (m_handledOfferKeys.contains(key))
        return;
    m_handledOfferKeys.insert(key);

    QString hostAddress = jsonmember::optionalString(offer, "hostAddress").value_or(QString());
    // The offer's address wins, then the session's host address, then the loopback address.
    if (hostAddress.isEmpty() && hasSession())
        hostAddress = _state()->currentSession->hostAddress().value_or(QString());
    if (hostAddress.isEmpty())
        hostAddress = u"127.0.0.1"_s;
    QVariantMap values{
        {u"fromName"_s, jsonmember::optionalString(offer, "fromName").value_or(QString())},
        {u"hostAddress"_s, hostAddress},
        {u"port"_s, port ? int(*port) : 49500},
    };
    // int() truncates, so 750.9 becomes 750; without the field the key is left out.
    if (const auto refresh = number("viewerRefreshMs"))
        values.insert(u"refreshIntervalMs"_s, int(*refresh));
    const auto width = number("width");
    const auto height = number("height");
    // A height of at least 1 keeps the division away from zero; 1920 by 1080 gives about 1.778.
    if (width && height && *height >= 1)
        values.insert(u"aspectRatio"_s, *width / *height);
    Q_EMIT screenShareOfferArrived(values);
}

void SessionViewModel::toggleReceiveOnly()
{
    const SessionState *state = _state();
    const std::optional<Participant> local = state ? state->localParticipant() : std::nullopt;
    // With no local participant the new value is true.
    const bool next = !(local && local->isReceiveOnly());
    if (state) {
        // The controller changes the local state, and the others are told only when a local
        // participant id exists.
        m_registry->sessionController()->toggleReceiveOnlyMode(next);
        if (local)
            m_registry->messaging()->send(sm::ParticipantUpdateMessage{local->id(), next}.toJson());
    }
    // Emitted even without a state, so the screen always gets an answer.
    Q_EMIT receiveOnlyToggled(next);
}

void SessionViewModel::toggleAnonymousMode()
{
    if (m_registry)
        m_registry->sessionController()->toggleAnonymousMode(!isAnonymousMode());
}

void SessionViewModel::leave()
{
    if (m_isLeaving)
        return;
    // The coroutine is started and not awaited; leave returns once it first suspends.
    _leaveSessionAndPop();
}

QCoro::Task<> SessionViewModel::_leaveSessionAndPop()
{
    // Set before the first await, so calls arriving during the leave stop at the check in leave.
    m_isLeaving = true;
    Q_EMIT isLeavingChanged();
    QPointer<SessionViewModel> self(this);
    if (m_registry) {
        // Every step of leaving absorbs its own failures; the state is cleared in any case.
        co_await m_registry->leaveCurrentSession();
        if (!self)
            co_return;
    }
    // Forgetting the id lets a later session with the same id start its services again.
    m_coordinatorSessionId.reset();
    Q_EMIT left();
    if (!self)
        co_return;
    // Reset only if the object survived the left() handlers.
    m_isLeaving = false;
    Q_EMIT isLeavingChanged();
}

} // namespace velacast::app
