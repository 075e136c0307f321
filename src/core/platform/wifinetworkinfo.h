#pragma once

#include <QString>

#include <optional>

namespace velacast::platform {

// The Wi-Fi network the machine is connected to.
struct WifiNetwork
{
    QString interfaceName; // empty when the platform does not say
    QString ssid;          // the network's name as text; empty for a hidden network

    friend bool operator==(const WifiNetwork &, const WifiNetwork &) = default;
};

// What the platform can tell about the Wi-Fi connection. Never fails towards the caller: nothing when there is no
// Wi-Fi connection or nobody to ask.
class WifiNetworkInfo
{
public:
    virtual ~WifiNetworkInfo() = default;

    [[nodiscard]] virtual std::optional<WifiNetwork> currentNetwork() const = 0;
};

} // namespace velacast::platform
