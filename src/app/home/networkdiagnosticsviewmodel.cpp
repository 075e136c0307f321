/*
 * Collects the device's addresses, interfaces and, when asked, its Wi-Fi network for QML. load()
 * raises a generation counter, sets loading and defers the read by one event-loop turn. Only the
 * deferred call whose generation is still current runs _read(), which replaces every stored value
 * and clears loading.
 */
#include "networkdiagnosticsviewmodel.h"

#include "platform/linuxnetworkinfo.h"
#include "platform/networkmanagerwifinetworkinfo.h"
#include "presence/networkdiagnostics.h"

#include <QTimer>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace velacast::app {

NetworkDiagnosticsViewModel::NetworkDiagnosticsViewModel(QObject *parent)
    : QObject(parent)
{
}

void NetworkDiagnosticsViewModel::load(bool withWifiDetails)
{
    // The generation is taken before the deferral, so two load() calls in the same turn give
    // generations 1 and 2, and only the second one reads.
    const int generation = ++m_generation;
    m_loading = true;
    Q_EMIT changed();
    QTimer::singleShot(0, this, [this, generation, withWifiDetails] {
        // A newer load replaces this one.
        if (generation == m_generation)
            _read(withWifiDetails);
    });
}

void NetworkDiagnosticsViewModel::_read(bool withWifiDetails)
{
    const platform::LinuxNetworkInfo network;
    const platform::NetworkManagerWifiNetworkInfo wifi;
    const NetworkDiagnosticsInfo info = NetworkDiagnosticsInfo::load(network, withWifiDetails ? &wifi : nullptr);
    m_bestAddress = info.bestAddress().value_or(QString());
    m_addresses = info.addressesByPreference();
    // Cleared first, so that interfaces from an earlier load do not stay in the list.
    m_interfaces.clear();
    for (const platform::InterfaceAddress &entry : info.interfaceAddresses)
        m_interfaces.append(QVariantMap{{u"name"_s, entry.interfaceName}, {u"address"_s, entry.address}});
    m_wifiName = info.wifiNetwork ? info.wifiNetwork->ssid : QString();
    m_wifiInterface = info.wifiNetwork ? info.wifiNetwork->interfaceName : QString();
    m_loading = false;
    Q_EMIT changed();
}

} // namespace velacast::app
