#include "session/serviceregistry.h"

#include "hub/localtransportservice.h"
#include "platform/qsettingspreferencestore.h"
#include "platform/standardpathsplatformfolders.h"
#include "platform/systemdeviceinfo.h"
#include "presence/avahidiscoveryservice.h"
#include "presence/localnetworkaddressresolver.h"
#include "session/deviceservice.h"

namespace velacast {

ServiceRegistry::ServiceRegistry(Backends backends, Options options, QObject *parent)
    : QObject(parent)
    , m_backends(std::move(backends))
{
    LocalTransportService::Options hubOptions;
    hubOptions.port = options.hubPort;
    m_transport = std::make_unique<LocalTransportService>(m_backends.makeDiscovery(), m_backends.preferredIpv4,
                                                          hubOptions);
    m_browser = m_backends.makeDiscovery();
    DeviceService::Options deviceOptions;
    deviceOptions.healthCheckInterval = options.healthCheckInterval;
    m_deviceService = std::make_unique<DeviceService>(
        m_transport.get(), m_browser.get(), m_backends.preferences.get(), m_backends.folders.get(),
        m_backends.deviceInfo.get(), m_backends.preferredIpv4, deviceOptions);
}

ServiceRegistry::~ServiceRegistry()
{
    m_deviceService->dispose();
    m_deviceService.reset();
}

void ServiceRegistry::startDeviceService()
{
    m_deviceService->start();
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
