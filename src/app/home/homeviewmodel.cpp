/*
 * Backs the home screen by mirroring the device service's standby name and room code, its nearby
 * devices and whether a session with remote peers exists. A join link, a chosen nearby device, an
 * incoming guest or a resume each become a joinSession call followed by one navigation request.
 * While m_isNavigating is set, incoming connections are not listened for and join links stay
 * pending. sessionScreenClosed clears the flag and re-arms both. The wiring lives in classBegin
 * because the QML engine, and with it the app context, is reached through qmlEngine(this).
 */
#include "homeviewmodel.h"

#include "hub/localtransportservice.h"
#include "l10n/messageformat.h"
#include "platform/logline.h"
#include "session/deviceservice.h"
#include "session/serviceregistry.h"
#include "shell/appcontext.h"
#include "shell/shareintentcontroller.h"

#include <QQmlEngine>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velacast::app {

HomeViewModel::HomeViewModel(QObject *parent)
    : QObject(parent)
{
}

HomeViewModel::~HomeViewModel() = default;

void HomeViewModel::classBegin()
{
    m_registry = AppContext::of(qmlEngine(this))->registry();
    m_deviceService = m_registry ? m_registry->deviceService() : nullptr;
    // Without a device service nothing is connected, and the actions that test for it do nothing.
    if (!m_deviceService)
        return;
    connect(m_deviceService, &DeviceService::standbyAdvertised, this, &HomeViewModel::_readStandby);
    connect(m_deviceService, &DeviceService::nearbyDevicesChanged, this, &HomeViewModel::_readNearby);
    connect(m_registry->sessionController(), &SessionController::stateChanged, this, &HomeViewModel::_readSession);
    _listenForGuests();
    // The current values are read once here, since the signals only report later changes.
    _readStandby();
    _readNearby();
    _readSession(m_registry->sessionController()->state());
    // A join link waits until the device is known (its standby is advertised) and no session screen is open.
    if (ShareIntentController *shareIntent = AppContext::of(qmlEngine(this))->shareIntentController()) {
        connect(shareIntent, &ShareIntentController::joinLinkReceived, this, &HomeViewModel::_takeJoinLink);
        connect(m_deviceService, &DeviceService::standbyAdvertised, this, &HomeViewModel::_takeJoinLink);
        // The zero-delay shot also handles a link that arrived before this screen existed, once
        // the event loop turns.
        QTimer::singleShot(0, this, &HomeViewModel::_takeJoinLink);
    }
}

void HomeViewModel::_takeJoinLink()
{
    // The link is not taken here, so a later standby advertisement or sessionScreenClosed can
    // retry it.
    if (m_isNavigating || !m_deviceService || !m_deviceService->deviceId())
        return;
    ShareIntentController *shareIntent = AppContext::of(qmlEngine(this))->shareIntentController();
    if (const std::optional<QString> link = shareIntent->takePendingJoinLink())
        joinSessionLink(*link);
}

bool HomeViewModel::joinSessionLink(const QString &text)
{
    if (!m_deviceService || !m_deviceService->deviceId() || m_isNavigating)
        return false;
    QString error;
    const std::optional<SessionJoinLink> link = SessionJoinLink::parse(text, &error);
    if (!link) {
        logLine(u"[ShareIntent] join link not used: "_s + error);
        return false;
    }
    logLine(u"[ShareIntent] joining the session of the link at %1:%2"_s.arg(link->host).arg(link->port));
    // The local device joins as a connected guest flagged as local. The session is named from its
    // code through the translated template, and the link's host and port say where the session
    // controller reaches the hub.
    const Participant local(*m_deviceService->deviceId(), m_deviceService->deviceName(), ParticipantRole::guest,
                            ParticipantStatus::connected, true);
    const Session session(link->sessionId, link->code,
                          MessageFormat::fill(qtTrId("sessionNameFromCode"), {{u"code"_s, link->code}}, false),
                          false, false, {local}, {}, DateTime::now(), std::nullopt, link->host, link->port);
    m_registry->sessionController()->joinSession(local, session);
    _navigateToSession();
    return true;
}

QString HomeViewModel::deviceLabel(const NearbyDevice &device)
{
    // For example, an unnamed device with code 4821 shows as "VelaCast 4821".
    return device.name.isEmpty() ? u"VelaCast "_s + device.code : device.name;
}

void HomeViewModel::_readStandby()
{
    m_deviceName = m_deviceService->deviceName();
    // The room code is shown only while standby is advertised; otherwise it is empty.
    m_roomCode = m_deviceService->isAdvertised() ? m_deviceService->roomCode().value_or(QString()) : QString();
    Q_EMIT standbyChanged();
}

void HomeViewModel::_readNearby()
{
    m_nearbyDevices.clear();
    for (const NearbyDevice &device : m_deviceService->nearbyDevices()) {
        m_nearbyDevices.append(QVariantMap{{u"id"_s, device.id},
                                           {u"name"_s, device.name},
                                           {u"label"_s, deviceLabel(device)},
                                           {u"code"_s, device.code},
                                           {u"host"_s, device.host},
                                           {u"port"_s, device.port}});
    }
    Q_EMIT nearbyDevicesChanged();
}

void HomeViewModel::_readSession(const SessionState &state)
{
    bool inProgress = false;
    if (state.currentSession) {
        const QList<Participant> &participants = state.currentSession->participants();
        // A session counts as in progress only when it holds a participant other than this device,
        // so a lone standby session does not.
        inProgress = std::any_of(participants.cbegin(), participants.cend(),
                                 [](const Participant &p) { return !p.isLocalDevice(); });
    }
    const QString code = inProgress ? state.currentSession->code() : QString();
    // The signal is emitted only on a real change, so QML bindings are not re-evaluated on every
    // state update.
    if (inProgress == m_sessionInProgress && code == m_sessionInProgressCode)
        return;
    m_sessionInProgress = inProgress;
    m_sessionInProgressCode = code;
    Q_EMIT sessionInProgressChanged();
}

void HomeViewModel::_listenForGuests()
{
    // Disconnecting first keeps a repeated call from connecting the handler twice.
    disconnect(m_connectionsSubscription);
    m_connectionsSubscription = connect(m_deviceService, &DeviceService::incomingConnection, this,
                                        &HomeViewModel::_onIncomingConnection);
}

bool HomeViewModel::joinNearbyDevice(int index)
{
    if (!m_deviceService || index < 0 || index >= m_nearbyDevices.size())
        return false;
    const QVariantMap device = m_nearbyDevices.at(index).toMap();
    const QString host = device.value(u"host"_s).toString().trimmed();
    // A device whose host is blank or the literal "unknown" cannot be reached, so it is refused.
    if (host.isEmpty() || host.compare(u"unknown"_s, Qt::CaseInsensitive) == 0)
        return false;
    const QString code = device.value(u"code"_s).toString();
    // A missing device id becomes an empty participant id here, whereas joinSessionLink refuses to
    // join in that case.
    const Participant local(m_deviceService->deviceId().value_or(QString()), m_deviceService->deviceName(),
                            ParticipantRole::guest, ParticipantStatus::connected, true);
    const Session session(device.value(u"id"_s).toString(), code,
                          MessageFormat::fill(qtTrId("sessionNameFromCode"), {{u"code"_s, code}}, false), false,
                          false, {local}, {}, DateTime::now(), std::nullopt, host,
                          device.value(u"port"_s).toInt());
    m_registry->sessionController()->joinSession(local, session);
    _navigateToSession();
    return true;
}

void HomeViewModel::_onIncomingConnection()
{
    if (m_isNavigating)
        return;
    // When a guest reaches the hub, the standby session gets every currently connected guest, with
    // blank ids becoming "peer" and blank names "Client". It is then joined as the first
    // participant of the standby list.
    std::optional<Session> standby = m_deviceService->buildStandbySession();
    if (!standby)
        return;
    QList<Participant> participants = standby->participants();
    for (const ConnectedParticipant &guest : m_registry->transport()->getConnectedParticipantsSnapshot()) {
        participants.append(Participant(guest.id.isEmpty() ? u"peer"_s : guest.id,
                                        guest.name.isEmpty() ? u"Client"_s : guest.name, ParticipantRole::guest,
                                        ParticipantStatus::connected, false, guest.hostAddress, guest.filePort));
    }
    const Session session = standby->copyWith({.participants = participants});
    m_registry->sessionController()->joinSession(participants.constFirst(), session);
    _navigateToSession();
}

void HomeViewModel::_navigateToSession()
{
    if (m_isNavigating)
        return;
    m_isNavigating = true;
    // Dropping the guest subscription keeps new connections from starting another session while
    // one is open.
    disconnect(m_connectionsSubscription);
    Q_EMIT isNavigatingChanged();
    Q_EMIT openSessionRequested();
}

void HomeViewModel::sessionScreenClosed()
{
    if (!m_isNavigating || !m_deviceService)
        return;
    m_isNavigating = false;
    Q_EMIT isNavigatingChanged();
    // Standby is advertised again, then guests are listened for and any waiting join link gets
    // another chance.
    m_deviceService->refreshStandby();
    _listenForGuests();
    _takeJoinLink();
}

void HomeViewModel::refreshDiscovery()
{
    if (!m_deviceService)
        return;
    m_nearbyDevices.clear();
    Q_EMIT nearbyDevicesChanged();
    m_deviceService->refreshStandby();
}

void HomeViewModel::resumeCurrentSession()
{
    if (!m_registry)
        return;
    const SessionState &state = m_registry->sessionController()->state();
    if (!state.currentSession)
        return;
    QList<Participant> participants = state.currentSession->participants();
    // Only the local participant gets the current device name. If none is local, nothing is
    // joined, but the session screen still opens.
    for (Participant &p : participants) {
        if (p.isLocalDevice()) {
            p = p.copyWith({.displayName = m_deviceService->deviceName()});
            const Session session = state.currentSession->copyWith({.participants = participants});
            m_registry->sessionController()->joinSession(p, session);
            break;
        }
    }
    _navigateToSession();
}

void HomeViewModel::endCurrentSession()
{
    if (m_registry)
        m_registry->sessionController()->leaveSession();
}

} // namespace velacast::app
