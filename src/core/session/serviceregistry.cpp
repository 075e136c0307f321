/*
 * Builds each registry entry on its first read, disposes and forgets the per-session ones on
 * request, and carries out entering and leaving a session. Accessors pull in their collaborators
 * through other accessors: deviceService() makes the hub and the browser, screenShare() makes the
 * messaging client, fileSender() reads the session controller and may make the messaging client.
 * enterCurrentSession() drops the sender, the messaging client and the coordinator when the
 * session id changes, then starts the coordinator. leaveCurrentSession() tells the peers,
 * withdraws the advertisement, closes the hub, discards the coordinator and the messaging client
 * and resets the controller's state.
 */
#include "session/serviceregistry.h"

#include "hub/localtransportservice.h"
#include "platform/platformfolders.h"
#include "platform/qsettingspreferencestore.h"
#include "platform/standardpathsplatformfolders.h"
#include "platform/systemdeviceinfo.h"
#include "presence/avahidiscoveryservice.h"
#include "presence/localnetworkaddressresolver.h"
#include "protocol/sessionmessages.h"
#include "session/deviceservice.h"
#include "transfer/receive/directfilereceiverservice.h"
#include "transfer/send/mockfiletransferservice.h"
#include "transfer/send/wsfiletransferservice.h"

#include <QPointer>

namespace velacast {

namespace sm = sessionmessages;

namespace {

// Closes a discarded messaging client; it is deleted once closed. Objects built with it see a closed client until
// then, and nothing afterwards (they hold it through guarded pointers).
QCoro::Task<> closeThenDelete(QPointer<WsMessagingService> messaging)
{
    co_await messaging->close();
    // The registry may have been destroyed while the close ran, taking this child with it; the
    // guarded pointer is then null and nothing is left to delete.
    if (messaging)
        messaging->deleteLater();
}

} // namespace

ServiceRegistry::ServiceRegistry(Backends backends, Options options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_backends(std::move(backends))
{
    // Whatever the caller put in the coordinator's filePort is overwritten, so the coordinator
    // always announces the port the direct receiver is made with.
    m_options.coordinator.filePort = m_options.receiverPort;
}

ServiceRegistry::~ServiceRegistry()
{
    // A sharer's "webrtc_stop" still goes out on the messaging client, which closes after it.
    if (m_screenShare)
        m_screenShare->dispose();
    m_screenShare.reset();
    // The coordinator and the file sender were built on the messaging client, so both go before it
    // is reset.
    if (m_coordinator)
        m_coordinator->dispose();
    m_coordinator.reset();
    // Only the real sender has a disposal action; the simulated one is just destroyed.
    if (auto *sender = qobject_cast<WsFileTransferService *>(m_fileSender.get()))
        sender->dispose();
    m_fileSender.reset();
    m_messaging.reset();
    if (m_directReceiver)
        m_directReceiver->dispose();
    m_directReceiver.reset();
    if (m_sessionController)
        m_sessionController->dispose();
    m_sessionController.reset();
    // The device service holds the hub and the browser, so it is disposed and reset before either
    // of them.
    if (m_deviceService)
        m_deviceService->dispose();
    m_deviceService.reset();
    m_browser.reset();
    m_transport.reset();
}

void ServiceRegistry::startDeviceService()
{
    // The returned task is not awaited; a second call only gets a task that finishes at once with
    // true.
    deviceService()->start();
}

LocalTransportService *ServiceRegistry::transport()
{
    if (!m_transport) {
        LocalTransportService::Options hubOptions;
        hubOptions.port = m_options.hubPort;
        hubOptions.relay.folders = m_backends.folders.get();
        // The hub gets its own DNS-SD service from makeDiscovery, separate from the one browser()
        // makes, so advertising and browsing never share an instance.
        m_transport = std::make_unique<LocalTransportService>(m_backends.makeDiscovery(), m_backends.preferredIpv4,
                                                              hubOptions);
    }
    return m_transport.get();
}

DiscoveryService *ServiceRegistry::browser()
{
    if (!m_browser)
        m_browser = m_backends.makeDiscovery();
    return m_browser.get();
}

DeviceService *ServiceRegistry::deviceService()
{
    if (!m_deviceService) {
        DeviceService::Options deviceOptions;
        deviceOptions.healthCheckInterval = m_options.healthCheckInterval;
        // transport() and browser() run here, so both exist before the device service that holds
        // them.
        m_deviceService = std::make_unique<DeviceService>(
            transport(), browser(), m_backends.preferences.get(), m_backends.folders.get(),
            m_backends.deviceInfo.get(), m_backends.preferredIpv4, deviceOptions);
    }
    return m_deviceService.get();
}

SessionController *ServiceRegistry::sessionController()
{
    if (!m_sessionController)
        m_sessionController = std::make_unique<SessionController>(m_backends.preferences.get(),
                                                                  m_options.controller);
    return m_sessionController.get();
}

DirectFileReceiverService *ServiceRegistry::directReceiver()
{
    if (!m_directReceiver) {
        m_directReceiver = std::make_unique<DirectFileReceiverService>(*m_backends.folders, m_options.receiverPort);
        // A guarded pointer, so the check stays harmless once the controller is gone.
        QPointer<SessionController> controller(sessionController());
        m_directReceiver->setParticipantCheck([controller](const QString &participantId) {
            // The state is read at every upload, so the check follows whatever session is current
            // then; without a session every upload is refused.
            if (!controller || !controller->state().currentSession)
                return false;
            const QList<Participant> &participants = controller->state().currentSession->participants();
            return std::any_of(participants.cbegin(), participants.cend(),
                               [&](const Participant &p) { return p.id() == participantId; });
        });
    }
    return m_directReceiver.get();
}

WsMessagingService *ServiceRegistry::messaging()
{
    if (!m_messaging) {
        m_messaging = std::make_unique<WsMessagingService>(m_options.messaging);
        // A screen share made earlier still points at the discarded client; it is handed the new
        // one here.
        if (m_screenShare)
            m_screenShare->setMessaging(m_messaging.get());
    }
    return m_messaging.get();
}

WebRTCScreenShare *ServiceRegistry::screenShare()
{
    if (!m_screenShare)
        m_screenShare = std::make_unique<WebRTCScreenShare>(messaging(), m_options.screenShare);
    return m_screenShare.get();
}

FileTransferService *ServiceRegistry::fileSender()
{
    if (!m_fileSender) {
        // Decided once: a simulated sender made before any session stays until
        // discardFileSender(), even after a session begins.
        if (sessionController()->state().currentSession)
            m_fileSender = std::make_unique<WsFileTransferService>(
                messaging(), m_backends.folders->applicationSupport().value_or(QString()));
        else
            m_fileSender = std::make_unique<MockFileTransferService>();
    }
    return m_fileSender.get();
}

SessionNetworkCoordinator *ServiceRegistry::coordinator()
{
    // The coordinator gets the registry itself and so reaches its collaborators through these
    // accessors.
    if (!m_coordinator)
        m_coordinator = std::make_unique<SessionNetworkCoordinator>(this, m_options.coordinator);
    return m_coordinator.get();
}

void ServiceRegistry::discardMessaging()
{
    if (!m_messaging)
        return;
    // Released from the entry, so the next messaging() builds a fresh client while this one
    // closes.
    WsMessagingService *messaging = m_messaging.release();
    // Kept as a child until it is closed, so that it goes with the registry at the latest.
    messaging->setParent(this);
    // Started and not awaited; the coroutine finishes on its own after the close.
    closeThenDelete(messaging);
}

void ServiceRegistry::discardFileSender()
{
    if (auto *sender = qobject_cast<WsFileTransferService *>(m_fileSender.get()))
        sender->dispose();
    m_fileSender.reset();
}

void ServiceRegistry::discardCoordinator()
{
    if (!m_coordinator)
        return;
    m_coordinator->dispose();
    // It may be in the middle of one of its own callbacks.
    m_coordinator.release()->deleteLater();
}

QCoro::Task<> ServiceRegistry::enterCurrentSession()
{
    const std::optional<Session> &session = sessionController()->state().currentSession;
    if (!session || session->id().isEmpty())
        co_return;
    // The entered id starts empty, so the first entry always discards; this also replaces a
    // simulated sender made before the session existed.
    if (m_enteredSessionId != session->id()) {
        m_enteredSessionId = session->id();
        discardFileSender();
        discardMessaging();
        discardCoordinator();
    }
    QPointer<SessionNetworkCoordinator> coordinator(this->coordinator());
    co_await coordinator->ensureStarted();
}

QCoro::Task<> ServiceRegistry::leaveCurrentSession()
{
    // Every await below may outlive the registry; each one is followed by a check of this guard.
    QPointer<ServiceRegistry> self(this);
    // A copy, because the calls below can change the controller's state.
    const SessionState state = sessionController()->state();
    if (state.currentSession) {
        const std::optional<Participant> local = state.localParticipant();
        // A host without a local participant sends only session_closed.
        if (state.currentSession->isHost()) {
            // Straight from the hub to every connection, so that the guests have it before the hub closes them.
            transport()->broadcastJson(sm::SessionClosedMessage{}.toJson());
            if (local)
                transport()->broadcastJson(sm::LeaveMessage{local->id()}.toJson());
        } else if (local) {
            // A guest's leave goes through its messaging client, not through a hub.
            messaging()->send(sm::LeaveMessage{local->id()}.toJson());
        }
    }
    co_await transport()->stopAdvertising();
    if (!self)
        co_return;
    co_await transport()->closeAll();
    if (!self)
        co_return;
    discardCoordinator();
    discardMessaging();
    // Forgotten, so entering even the same session id again builds fresh per-session objects.
    m_enteredSessionId.reset();
    sessionController()->leaveSession();
}

ServiceRegistry::Backends systemBackends()
{
    return {
        .preferences = std::make_unique<platform::QSettingsPreferenceStore>(),
        .folders = std::make_unique<platform::StandardPathsPlatformFolders>(),
        .deviceInfo = std::make_unique<platform::SystemDeviceInfo>(),
        .makeDiscovery = [] { return std::unique_ptr<DiscoveryService>(std::make_unique<AvahiDiscoveryService>()); },
        .preferredIpv4 = &LocalNetworkAddressResolver::resolvePreferredLocalIpv4,
    };
}

} // namespace velacast
