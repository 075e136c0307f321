/*
 * Takes one snapshot of the machine's network and ranks its addresses. load keeps each distinct,
 * non-loopback IPv4 interface address once. The Wi-Fi address is kept as reported, unfiltered. The
 * ranking methods pass only address texts to LocalNetworkAddressResolver, so interface names play
 * no part in the order.
 */
#include "presence/networkdiagnostics.h"

#include "presence/localnetworkaddressresolver.h"

#include <QHostAddress>

namespace velacast {

NetworkDiagnosticsInfo NetworkDiagnosticsInfo::load(const platform::NetworkInfo &network,
                                                    const platform::WifiNetworkInfo *wifi)
{
    NetworkDiagnosticsInfo info;
    info.wifiIp = network.wifiIpv4();
    QStringList seen;
    for (const platform::InterfaceAddress &entry : network.interfaceAddresses()) {
        const QHostAddress address(entry.address);
        // QHostAddress parses the text, so unparsable entries fail the protocol test and are
        // dropped, and toString gives one spelling per address for the duplicate check.
        if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback())
            continue;
        const QString text = address.toString();
        if (seen.contains(text))
            continue;
        seen.append(text);
        info.interfaceAddresses.append({entry.interfaceName, text});
    }
    if (wifi)
        info.wifiNetwork = wifi->currentNetwork();
    return info;
}

QStringList NetworkDiagnosticsInfo::_candidates() const
{
    // The Wi-Fi address comes first so it wins ties in selectBestIpv4; when it also appears among
    // the interface addresses, the resolver removes the repeat.
    QStringList candidates;
    if (wifiIp)
        candidates.append(*wifiIp);
    for (const platform::InterfaceAddress &entry : interfaceAddresses)
        candidates.append(entry.address);
    return candidates;
}

std::optional<QString> NetworkDiagnosticsInfo::bestAddress() const
{
    return LocalNetworkAddressResolver::selectBestIpv4(_candidates());
}

QStringList NetworkDiagnosticsInfo::addressesByPreference() const
{
    return LocalNetworkAddressResolver::sortIpv4sByPreference(_candidates());
}

} // namespace velacast
