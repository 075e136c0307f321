#pragma once

#include "session/serviceregistry.h"

#include <QString>

#include <memory>

namespace velacast::test {

// What a registry needs to run on loopback alone: preferences in memory, its folders under `root`, a DNS-SD stand-in
// that records and finds nothing, and 127.0.0.1 as the preferred address.
[[nodiscard]] ServiceRegistry::Backends loopbackBackends(const QString &root,
                                                         std::unique_ptr<platform::DeviceInfo> deviceInfo);

} // namespace velacast::test
