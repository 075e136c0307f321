#pragma once

#include "platform/networkinfo.h"
#include "platform/wifinetworkinfo.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velacast {

// What one look at the machine's network tells: the Wi-Fi address, every IPv4 address of the interfaces (each once,
// in the order found) with the interface carrying it, and the Wi-Fi network's name when the platform knows it.
struct NetworkDiagnosticsInfo
{
    std::optional<QString> wifiIp;
    QList<platform::InterfaceAddress> interfaceAddresses;
    std::optional<platform::WifiNetwork> wifiNetwork;

    // Looks now; every fact that cannot be read is simply missing. `wifi` may be null.
    [[nodiscard]] static NetworkDiagnosticsInfo load(const platform::NetworkInfo &network,
                                                     const platform::WifiNetworkInfo *wifi);

    // The address under which this machine is best reached, or nothing.
    [[nodiscard]] std::optional<QString> bestAddress() const;
    // Every distinct address, the Wi-Fi one included, best first.
    [[nodiscard]] QStringList addressesByPreference() const;

private:
    [[nodiscard]] QStringList _candidates() const;
};

} // namespace velacast
