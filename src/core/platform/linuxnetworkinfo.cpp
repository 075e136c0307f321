/*
 * Answers network questions on Linux. interfaceAddresses lists the usable addresses of every
 * interface, while wifiIpv4 picks one IPv4 address of an active wireless interface, using
 * isWireless to look for sysfs entries under the folder given at construction.
 */
#include "platform/linuxnetworkinfo.h"

#include <QFileInfo>
#include <QNetworkInterface>

namespace velacast::platform {

LinuxNetworkInfo::LinuxNetworkInfo(QString sysClassNetPath)
    : m_sysClassNetPath(std::move(sysClassNetPath))
{
}

bool LinuxNetworkInfo::isWireless(const QString &interfaceName) const
{
    // Interface names come from the kernel and never contain "/", so they cannot leave the sysfs folder.
    if (interfaceName.isEmpty() || interfaceName.contains(u'/'))
        return false;
    const QString base = m_sysClassNetPath + u'/' + interfaceName;
    // Either entry is enough: wlan0 is wireless when /sys/class/net/wlan0/wireless exists, and an
    // interface with neither entry is not.
    return QFileInfo::exists(base + QStringLiteral("/wireless")) || QFileInfo::exists(base + QStringLiteral("/phy80211"));
}

std::optional<QString> LinuxNetworkInfo::wifiIpv4() const
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning))
            continue;
        if (!isWireless(iface.name()))
            continue;
        const auto entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            // The first IPv4 entry wins, in QNetworkInterface's order; IPv6 entries are skipped.
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return entry.ip().toString();
        }
    }
    return std::nullopt;
}

QList<InterfaceAddress> LinuxNetworkInfo::interfaceAddresses() const
{
    QList<InterfaceAddress> result;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            const QHostAddress ip = entry.ip();
            if (ip.isNull() || ip.isLoopback() || ip.isLinkLocal())
                continue;
            result.append({iface.name(), ip.toString()});
        }
    }
    return result;
}

} // namespace velacast::platform
