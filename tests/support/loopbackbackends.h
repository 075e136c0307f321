#pragma once

#include "platform/deviceinfo.h"
#include "session/serviceregistry.h"

#include <QString>

#include <memory>
#include <optional>

namespace velacast::test {

// What a registry needs to run on loopback alone: preferences in memory, its folders under `root`, a DNS-SD stand-in
// that records and finds nothing, and 127.0.0.1 as the preferred address.
// A computer named `name`.
class NamedDeviceInfo final : public platform::DeviceInfo
{
public:
    explicit NamedDeviceInfo(QString name) : m_name(std::move(name)) {}
    std::optional<QString> computerName() const override { return m_name; }

private:
    QString m_name;
};

// A TCP port that is free when asked (bound on every address, then let go).
[[nodiscard]] quint16 freePort();

[[nodiscard]] ServiceRegistry::Backends loopbackBackends(const QString &root,
                                                         std::unique_ptr<platform::DeviceInfo> deviceInfo);

} // namespace velacast::test
