/*
 * Builds the application's core services in dependency order and tears the device service down
 * first. The hub gets its own DNS-SD advertiser and the configured port, browsing uses a separate
 * DNS-SD instance, and the device service is handed non-owning pointers to the transport, the
 * browser, the stores and the device information, along with the address resolver.
 */
#include "appservices.h"

#include "hub/localtransportservice.h"
#include "platform/qsettingspreferencestore.h"
#include "platform/standardpathsplatformfolders.h"
#include "platform/systemdeviceinfo.h"
#include "presence/avahidiscoveryservice.h"
#include "presence/deviceservice.h"
#include "presence/localnetworkaddressresolver.h"

namespace velacast::app {

AppServices::AppServices(QObject *parent)
    : AppServices(Options{}, parent)
{
}

AppServices::AppServices(Options options, QObject *parent)
    : QObject(parent)
    , m_preferences(std::make_unique<platform::QSettingsPreferenceStore>())
    , m_folders(std::make_unique<platform::StandardPathsPlatformFolders>())
    , m_deviceInfo(std::make_unique<platform::SystemDeviceInfo>())
{
    LocalTransportService::Options hubOptions;
    hubOptions.port = options.hubPort;
    // The hub takes ownership of its advertiser; the resolver is passed as a function pointer for
    // the hub to call, not called here.
    m_transport = std::make_unique<LocalTransportService>(std::make_unique<AvahiDiscoveryService>(),
                                                          &LocalNetworkAddressResolver::resolvePreferredLocalIpv4,
                                                          hubOptions);
    m_browser = std::make_unique<AvahiDiscoveryService>();
    DeviceService::Options deviceOptions;
    deviceOptions.healthCheckInterval = options.healthCheckInterval;
    m_deviceService = std::make_unique<DeviceService>(
        m_transport.get(), m_browser.get(), m_preferences.get(), m_folders.get(), m_deviceInfo.get(),
        &LocalNetworkAddressResolver::resolvePreferredLocalIpv4, deviceOptions);
}

AppServices::~AppServices()
{
    // Dispose runs before the reset while the transport, browser and stores the device service
    // points to still exist; the other members then go in reverse declaration order.
    m_deviceService->dispose();
    m_deviceService.reset();
}

void AppServices::startDeviceService()
{
    m_deviceService->start();
}

} // namespace velacast::app
