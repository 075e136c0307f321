#pragma once

#include "platform/deviceinfo.h"
#include "platform/platformfolders.h"
#include "platform/preferencestore.h"

#include <QObject>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velacast {
class DeviceService;
class DiscoveryService;
class LocalTransportService;

// The long-lived services of one VelaCast instance and how they are wired: the hub with its own DNS-SD advertiser,
// a second DNS-SD service for browsing, the preferences, the platform folders, the device information, and the
// device service built on all of them. Which concrete backend serves each platform interface is decided by whoever
// fills in `Backends` (systemBackends() for the program; tests hand in their own, so that two complete instances can
// run in one process on loopback ports).
//
// Owns every service and backend; the device service goes first, before what it was built from.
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
        quint16 hubPort = 49494;
        std::chrono::milliseconds healthCheckInterval = std::chrono::seconds(10);
    };

    ServiceRegistry(Backends backends, Options options, QObject *parent = nullptr);
    ~ServiceRegistry() override;

    // Starts the device service without waiting for it; harmless when it runs already.
    void startDeviceService();

    [[nodiscard]] LocalTransportService *transport() const { return m_transport.get(); }
    [[nodiscard]] DiscoveryService *browser() const { return m_browser.get(); }
    [[nodiscard]] DeviceService *deviceService() const { return m_deviceService.get(); }
    [[nodiscard]] platform::PreferenceStore *preferences() const { return m_backends.preferences.get(); }
    [[nodiscard]] const platform::PlatformFolders *folders() const { return m_backends.folders.get(); }
    [[nodiscard]] const platform::DeviceInfo *deviceInfo() const { return m_backends.deviceInfo.get(); }

private:
    // Declaration order is construction order; destruction runs the other way.
    Backends m_backends;
    std::unique_ptr<LocalTransportService> m_transport;
    std::unique_ptr<DiscoveryService> m_browser;
    std::unique_ptr<DeviceService> m_deviceService;
};

// The backends of the program on this platform: QSettings preferences, QStandardPaths folders, the system's device
// name, Avahi for DNS-SD and the address choice over the system's network interfaces.
[[nodiscard]] ServiceRegistry::Backends systemBackends();

} // namespace velacast
