#pragma once

#include "platform/deviceinfo.h"

namespace velacast::platform {

// Linux device facts: the computer name is systemd's "pretty" host name (PRETTY_HOSTNAME in /etc/machine-info,
// e.g. "Alice's Laptop") when set, else the kernel's host name.
class SystemDeviceInfo final : public DeviceInfo
{
public:
    explicit SystemDeviceInfo(QString machineInfoPath = QStringLiteral("/etc/machine-info"));

    [[nodiscard]] std::optional<QString> computerName() const override;

private:
    [[nodiscard]] std::optional<QString> prettyHostName() const;

    QString m_machineInfoPath;
};

} // namespace velacast::platform
