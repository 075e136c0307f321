#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace velacast {

// A session found by browsing DNS-SD.
struct DiscoveredSession
{
    QString id;                  // TXT "id", else the service name
    QString code;                // TXT "code", else the service name
    QString host;                // best IPv4 of the hub, or "unknown"
    int port = 0;
    std::optional<QString> name; // TXT "name"

    friend bool operator==(const DiscoveredSession &, const DiscoveredSession &) = default;
};

} // namespace velacast

Q_DECLARE_METATYPE(velacast::DiscoveredSession)
