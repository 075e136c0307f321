#pragma once

#include "messaging/wsmessagingservice.h"
#include "platform/deviceinfo.h"
#include "platform/platformfolders.h"
#include "platform/preferencestore.h"
#include "presence/discoveryservice.h"
#include "screenshare/webrtcscreenshare.h"
#include "protocol/limits.h"
#include "session/sessioncontroller.h"
#include "session/sessionnetworkcoordinator.h"

#include <QObject>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velacast {
class DeviceService;
class DirectFileReceiverService;
class FileTransferService;
class LocalTransportService;

// The long-lived objects of one VelaCast instance and how they are wired: the hub with its own DNS-SD advertiser,
// a second DNS-SD service for browsing, the device service, the session controller, the direct receiver, and the
// per-session messaging client, file sender and coordinator. Which concrete backend serves each platform interface
// is decided by whoever fills in `Backends` (systemBackends() for the program; tests hand in their own, so that two
// complete instances can run in one process on loopback ports).
//
// Each object is made at its first read, with the collaborators that exist at that moment, and kept until it is
// discarded; the next read then makes a fresh one. An object keeps the collaborators it was made with, also when
// their entries are discarded later (a discarded messaging client is closed, not destroyed, until those holding it
// are gone or the registry ends). The file sender is the real one when a session is current at its first read, the
// simulated one otherwise.
//
// Owns every object and backend; at teardown each object is disposed before those it was built from. Everything
// runs on the thread that owns the registry.
class ServiceRegistry : public QObject
{
    Q_OBJECT
public:
    struct Backends
    {
        std::unique_ptr<platform::PreferenceStore> preferences;
        std::unique_ptr<platform::PlatformFolders> folders;
        std::unique_ptr<platform::DeviceInfo> deviceInfo;
        // Makes a DNS-SD service; called once for the hub's advertiser and once for browsing.
        std::function<std::unique_ptr<DiscoveryService>()> makeDiscovery;
        // The preferred local IPv4 address, or nothing when none is usable.
        std::function<QCoro::Task<std::optional<QString>>()> preferredIpv4;
    };

    struct Options
    {
        quint16 hubPort = limits::hubPort;                // 0 picks a free port (tests)
        quint16 receiverPort = limits::directReceivePort; // announced to the others as this instance's file port
        std::chrono::milliseconds healthCheckInterval = std::chrono::seconds(10);
        WsMessagingService::Options messaging;
        SessionController::Options controller;
        // Its filePort is taken from receiverPort.
        SessionNetworkCoordinator::Options coordinator;
        WebRTCScreenShare::Options screenShare;
    };

    ServiceRegistry(Backends backends, Options options, QObject *parent = nullptr);
    ~ServiceRegistry() override;

    // Starts the device service without waiting for it; harmless when it runs already.
    void startDeviceService();

    // Entries, made at their first read.
    [[nodiscard]] LocalTransportService *transport();
    [[nodiscard]] DiscoveryService *browser();
    // Makes the hub and the browser first.
    [[nodiscard]] DeviceService *deviceService();
    // Observe its stateChanged() for every new session state; never discarded.
    [[nodiscard]] SessionController *sessionController();
    // Accepts uploads only from participants of the current session; never discarded.
    [[nodiscard]] DirectFileReceiverService *directReceiver();
    [[nodiscard]] WsMessagingService *messaging();
    // The real sender (WsFileTransferService, on the messaging client of that moment) when a session is current at
    // this first read, else the simulated one.
    [[nodiscard]] FileTransferService *fileSender();
    [[nodiscard]] SessionNetworkCoordinator *coordinator();
    // The WebRTC screen share; never discarded. It always works on the messaging client of the moment: a fresh
    // client made after a discard is handed to it.
    [[nodiscard]] WebRTCScreenShare *screenShare();

    // Discarding runs the object's disposal action and forgets it.
    void discardMessaging();
    void discardFileSender();
    void discardCoordinator();

    // What the session screen does when it shows the current session: when its id differs from the session the
    // per-session objects were made for, the sender, the messaging client and the coordinator are discarded; then the
    // coordinator is started. Nothing without a current session.
    QCoro::Task<> enterCurrentSession();
    // Leaves the current session: the host tells the guests (`session_closed`, then its `leave`, straight through its
    // hub), a guest sends `leave`; the advertisement of this instance is withdrawn and its hub closed; the
    // coordinator and the messaging client are discarded and the state goes back to "no session". The device service
    // then opens a fresh standby session (refreshStandby()).
    QCoro::Task<> leaveCurrentSession();

    [[nodiscard]] platform::PreferenceStore *preferences() const { return m_backends.preferences.get(); }
    [[nodiscard]] const platform::PlatformFolders *folders() const { return m_backends.folders.get(); }
    [[nodiscard]] const platform::DeviceInfo *deviceInfo() const { return m_backends.deviceInfo.get(); }
    [[nodiscard]] const std::function<QCoro::Task<std::optional<QString>>()> &preferredIpv4() const
    {
        return m_backends.preferredIpv4;
    }
    [[nodiscard]] const Options &options() const { return m_options; }

private:
    Options m_options;
    // Declaration order is construction order; destruction runs the other way, so that everything goes before what
    // it was built from.
    Backends m_backends;
    std::unique_ptr<LocalTransportService> m_transport;
    std::unique_ptr<DiscoveryService> m_browser;
    std::unique_ptr<DeviceService> m_deviceService;
    std::unique_ptr<SessionController> m_sessionController;
    std::unique_ptr<DirectFileReceiverService> m_directReceiver;
    std::unique_ptr<WsMessagingService> m_messaging;
    std::unique_ptr<FileTransferService> m_fileSender;
    std::unique_ptr<SessionNetworkCoordinator> m_coordinator;
    std::unique_ptr<WebRTCScreenShare> m_screenShare;
    // The session the per-session objects were made for.
    std::optional<QString> m_enteredSessionId;
};

// The backends of the program on this platform: QSettings preferences, QStandardPaths folders, the system's device
// name, Avahi for DNS-SD and the address choice over the system's network interfaces.
[[nodiscard]] ServiceRegistry::Backends systemBackends();

} // namespace velacast
