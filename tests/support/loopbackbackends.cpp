/*
 * Supplies loopback-only registry backends for tests, plus a helper that picks a free TCP port.
 */
#include "support/loopbackbackends.h"

#include "platform/fixedplatformfolders.h"
#include "platform/memorypreferencestore.h"
#include "support/recordingdiscoveryservice.h"

#include <QTcpServer>

using namespace Qt::StringLiterals;

namespace velacast::test {

quint16 freePort()
{
    // The server closes when it goes out of scope, so the port is free only at that moment and
    // another process may take it before use.
    QTcpServer server;
    server.listen(QHostAddress::Any, 0);
    return server.serverPort();
}

ServiceRegistry::Backends loopbackBackends(const QString &root, std::unique_ptr<platform::DeviceInfo> deviceInfo)
{
    // Folders are subdirectories of root. Each makeDiscovery call makes a fresh
    // RecordingDiscoveryService, and preferredIpv4 completes at once with 127.0.0.1.
    return ServiceRegistry::Backends{
        .preferences = std::make_unique<platform::MemoryPreferenceStore>(),
        .folders = std::make_unique<platform::FixedPlatformFolders>(platform::FixedPlatformFolders::Paths{
            .applicationSupport = root + u"/support"_s,
            .downloads = root + u"/downloads"_s,
            .documents = root + u"/documents"_s,
            .temporary = root + u"/tmp"_s}),
        .deviceInfo = std::move(deviceInfo),
        .makeDiscovery = [] { return std::unique_ptr<DiscoveryService>(new RecordingDiscoveryService); },
        .preferredIpv4 = []() -> QCoro::Task<std::optional<QString>> { co_return u"127.0.0.1"_s; },
    };
}

} // namespace velacast::test
