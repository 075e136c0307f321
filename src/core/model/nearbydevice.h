#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QString>

namespace velacast {

// A session found on the local network, as the home screen lists it. Two entries with the same host are equal,
// so a list of them holds at most one entry per address.
struct NearbyDevice
{
    QString id;   // the discovered session's id
    QString name; // advertised device name, or "VelaCast <code>"
    QString host; // IPv4 address of the hub
    int port = 0;
    QString code;

    // "NearbyDevice(<name> @ <host>)".
    [[nodiscard]] QString toString() const;

    friend bool operator==(const NearbyDevice &a, const NearbyDevice &b) { return a.host == b.host; }
};

// Agrees with equality: only the host counts.
[[nodiscard]] inline size_t qHash(const NearbyDevice &device, size_t seed = 0) noexcept
{
    return qHash(device.host, seed);
}

} // namespace velacast

Q_DECLARE_METATYPE(velacast::NearbyDevice)
