#pragma once

#include "platform/networkinfo.h"

namespace velacast::platform {

// Network facts from the kernel: interfaces through QNetworkInterface, wireless-ness from sysfs (an interface is
// wireless when <sysfs>/<name>/wireless or <sysfs>/<name>/phy80211 exists).
class LinuxNetworkInfo final : public NetworkInfo
{
public:
    explicit LinuxNetworkInfo(QString sysClassNetPath = QStringLiteral("/sys/class/net"));

    // The first IPv4 address of the first wireless interface that is up and running.
    [[nodiscard]] std::optional<QString> wifiIpv4() const override;
    [[nodiscard]] QList<InterfaceAddress> interfaceAddresses() const override;

private:
    [[nodiscard]] bool isWireless(const QString &interfaceName) const;

    QString m_sysClassNetPath;
};

} // namespace velacast::platform
