#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velacast::platform {

// One address as the platform lists it, with the name of the interface that carries it.
struct InterfaceAddress
{
    QString interfaceName;
    QString address;

    friend bool operator==(const InterfaceAddress &, const InterfaceAddress &) = default;
};

// What the platform can tell about the machine's network addresses. No call fails towards the caller: a fact the
// platform cannot give comes back empty.
class NetworkInfo
{
public:
    virtual ~NetworkInfo() = default;

    // The IPv4 address of the connected Wi-Fi interface as text, or nothing when there is none the platform can tell.
    [[nodiscard]] virtual std::optional<QString> wifiIpv4() const = 0;
    // Every address of every interface, interface by interface in the platform's order, without loopback and
    // link-local addresses.
    [[nodiscard]] virtual QList<InterfaceAddress> interfaceAddresses() const = 0;
};

} // namespace velacast::platform
