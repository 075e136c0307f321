/*
 * Asks NetworkManager on the system D-Bus which Wi-Fi connection is active, one blocking property
 * read at a time. currentNetwork walks the ActiveConnections list and picks the first connection
 * of type 802-11-wireless. It then reads the interface name of that connection's first device and
 * the SSID of its access point, falling back to the connection's Id. The helpers turn replies into
 * variants and object paths. A failed read yields an invalid or empty value rather than an error,
 * so facts that cannot be read just leave fields empty.
 */
#include "platform/networkmanagerwifinetworkinfo.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>

using namespace Qt::StringLiterals;

namespace velacast::platform {

namespace {

const QString service = u"org.freedesktop.NetworkManager"_s;

// One property of a NetworkManager object, or an invalid value when it cannot be read.
QVariant property(const QDBusConnection &bus, const QString &path, const QString &interface, const QString &name,
                  std::chrono::milliseconds timeout)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    call << interface << name;
    // Waits at most the timeout; an error reply or a timeout gives an invalid QVariant, which
    // later converts to empty strings and empty path lists.
    const QDBusMessage reply = bus.call(call, QDBus::Block, int(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Properties.Get wraps the value in a D-Bus variant; this unwraps it to the property's own
    // value.
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

QList<QDBusObjectPath> objectPaths(const QVariant &value)
{
    QList<QDBusObjectPath> paths;
    // A path array arrives as an unread QDBusArgument; anything else, including an invalid variant
    // from a failed read, gives an empty list.
    if (!value.canConvert<QDBusArgument>())
        return paths;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::ArrayType)
        return paths;
    argument >> paths;
    return paths;
}

QDBusObjectPath objectPath(const QVariant &value)
{
    return value.value<QDBusObjectPath>();
}

} // namespace

NetworkManagerWifiNetworkInfo::NetworkManagerWifiNetworkInfo(std::chrono::milliseconds timeout)
    : m_timeout(timeout)
{
}

std::optional<WifiNetwork> NetworkManagerWifiNetworkInfo::currentNetwork() const
{
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return std::nullopt;
    const QVariant active = property(bus, u"/org/freedesktop/NetworkManager"_s, service, u"ActiveConnections"_s,
                                     m_timeout);
    const QString activeInterface = service + u".Connection.Active"_s;
    for (const QDBusObjectPath &connection : objectPaths(active)) {
        const QString path = connection.path();
        if (property(bus, path, activeInterface, u"Type"_s, m_timeout).toString() != u"802-11-wireless")
            continue;
        WifiNetwork network;
        const QList<QDBusObjectPath> devices = objectPaths(property(bus, path, activeInterface, u"Devices"_s,
                                                                    m_timeout));
        if (!devices.isEmpty()) {
            network.interfaceName = property(bus, devices.constFirst().path(), service + u".Device"_s,
                                             u"Interface"_s, m_timeout)
                                        .toString();
        }
        const QDBusObjectPath accessPoint = objectPath(property(bus, path, activeInterface, u"SpecificObject"_s,
                                                                m_timeout));
        // An empty path or "/" is treated as having no access point, so the SSID read is skipped.
        if (!accessPoint.path().isEmpty() && accessPoint.path() != u"/") {
            const QByteArray ssid = property(bus, accessPoint.path(), service + u".AccessPoint"_s, u"Ssid"_s,
                                             m_timeout)
                                        .toByteArray();
            network.ssid = QString::fromUtf8(ssid);
        }
        // A hidden network or an unreadable SSID leaves the name empty, so the connection's Id is
        // used instead.
        if (network.ssid.isEmpty())
            network.ssid = property(bus, path, activeInterface, u"Id"_s, m_timeout).toString();
        return network;
    }
    return std::nullopt;
}

} // namespace velacast::platform
