#pragma once

#include "platform/wifinetworkinfo.h"

#include <chrono>

namespace velacast::platform {

// The Wi-Fi connection as NetworkManager reports it on the system D-Bus: the first active connection of type
// "802-11-wireless", its device's interface and its access point's SSID (the connection's name when the access
// point is not known). Nothing when NetworkManager does not run. Each call asks again and waits at most `timeout`
// per D-Bus call.
class NetworkManagerWifiNetworkInfo final : public WifiNetworkInfo
{
public:
    explicit NetworkManagerWifiNetworkInfo(std::chrono::milliseconds timeout = std::chrono::milliseconds(300));

    [[nodiscard]] std::optional<WifiNetwork> currentNetwork() const override;

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace velacast::platform
