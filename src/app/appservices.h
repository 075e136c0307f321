#pragma once

#include "app_export.h"

#include <QObject>

#include <chrono>
#include <memory>

namespace velacast {
class AvahiDiscoveryService;
class DeviceService;
class LocalTransportService;
namespace platform {
class DeviceInfo;
class PlatformFolders;
class PreferenceStore;
}
}

namespace velacast::app {

// The long-lived core services of the application and how they are wired: the hub on port 49494 with its own
// DNS-SD advertiser, a second DNS-SD service for browsing, the user's preferences, the platform folders and the
// device information, and the device service built on all of them. Owns every one of them; the device service goes
// first, before what it was built from.
class VELACAST_APP_EXPORT AppServices : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        quint16 hubPort = 49494;
        std::chrono::milliseconds healthCheckInterval = std::chrono::seconds(10);
    };

    explicit AppServices(QObject *parent = nullptr);
    explicit AppServices(Options options, QObject *parent = nullptr);
    ~AppServices() override;

    // Starts the device service without waiting for it; harmless when it runs already.
    void startDeviceService();

    [[nodiscard]] LocalTransportService *transport() const { return m_transport.get(); }
    [[nodiscard]] AvahiDiscoveryService *browser() const { return m_browser.get(); }
    [[nodiscard]] DeviceService *deviceService() const { return m_deviceService.get(); }
    [[nodiscard]] platform::PreferenceStore *preferences() const { return m_preferences.get(); }
    [[nodiscard]] const platform::PlatformFolders *folders() const { return m_folders.get(); }

private:
    // Declaration order is construction order; destruction runs the other way.
    std::unique_ptr<platform::PreferenceStore> m_preferences;
    std::unique_ptr<platform::PlatformFolders> m_folders;
    std::unique_ptr<platform::DeviceInfo> m_deviceInfo;
    std::unique_ptr<LocalTransportService> m_transport;
    std::unique_ptr<AvahiDiscoveryService> m_browser;
    std::unique_ptr<DeviceService> m_deviceService;
};

} // namespace velacast::app
