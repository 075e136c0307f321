#pragma once

#include <QString>

#include <optional>

namespace velacast::platform {

// The name shown for this machine when the platform cannot tell one.
inline constexpr QStringView kFallbackComputerName = u"VelaCast";

// Facts about this device that are shown to peers.
class DeviceInfo
{
public:
    virtual ~DeviceInfo() = default;

    // The name the user gave this computer; nothing when the platform cannot tell it.
    [[nodiscard]] virtual std::optional<QString> computerName() const = 0;
};

} // namespace velacast::platform
