#pragma once

#include "protocol/limits.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace velacast {

class Session;

// What this instance publishes for a session: a service of type "_velacast._tcp" on the hub's port, named after
// the session, with the TXT attributes id, code, host and name. The TXT id is the identity of the advertisement;
// the service name is only a label that Avahi may change when another host already uses it.
struct DnsSdAdvertisement
{
    static constexpr const char *serviceType = "_velacast._tcp";
    static constexpr int hubPort = limits::hubPort;
    // A DNS label, and so a service name, holds at most 63 bytes.
    static constexpr qsizetype maxServiceNameBytes = 63;
    // A TXT string carries its length in one byte.
    static constexpr qsizetype maxTxtEntryBytes = 255;

    QString serviceName;
    int port = hubPort;
    QList<QByteArray> txt; // "key=value" entries, each within maxTxtEntryBytes

    // The advertisement of `session`; `localIp` (the preferred local IPv4) becomes TXT host when present.
    [[nodiscard]] static DnsSdAdvertisement forSession(const Session &session, const std::optional<QString> &localIp);

    // "key=value" in UTF-8: characters outside printable ASCII and "=" are dropped from the key, and the value is
    // cut at a character boundary so that the whole entry stays within maxTxtEntryBytes. Empty when the key is
    // empty after cleaning.
    [[nodiscard]] static QByteArray txtEntry(QStringView key, QStringView value);
    // `name` cut at a character boundary to maxServiceNameBytes of UTF-8.
    [[nodiscard]] static QString serviceNameLabel(QStringView name);

    friend bool operator==(const DnsSdAdvertisement &, const DnsSdAdvertisement &) = default;
};

} // namespace velacast
