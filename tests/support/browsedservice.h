#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace velacast::test {

// One resolved service as `avahi-browse -rp` prints it:
// =;vc0;IPv4;VelaCast\032482-QWE;_velacast._tcp;local;vc-h1.local;192.168.77.11;49494;"id=..." "code=..."
struct BrowsedService
{
    QString interfaceName;
    QString name;
    QString type;
    QString hostName;
    QString address;
    int port = 0;
    QHash<QString, QString> txt;

    // The service of a "=" line, or nothing for other lines. Undoes avahi-browse's escapes (\DDD decimal, \X).
    [[nodiscard]] static std::optional<BrowsedService> parse(const QByteArray &line);
    // The name of a "-" (removed) line, or nothing.
    [[nodiscard]] static std::optional<QString> parseRemoved(const QByteArray &line);
};

} // namespace velacast::test
