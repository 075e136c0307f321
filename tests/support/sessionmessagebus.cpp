/*
 * Connects in-process messaging endpoints through a shared bus. An endpoint's send posts to the
 * bus, which records every message. Unless the filter rejects it, the bus queues delivery to each
 * registered endpoint, the sender included.
 */
#include "sessionmessagebus.h"

#include <QPointer>

namespace velacast::test {

BusMessagingEndpoint::BusMessagingEndpoint(SessionMessageBus *bus)
    : MessagingService(bus)
    , m_bus(bus)
{
}

// Endpoints reach each other only through the bus, so connecting to an address always yields
// nothing.
QCoro::Task<std::optional<QString>> BusMessagingEndpoint::connectTo(QString, int)
{
    co_return std::nullopt;
}

void BusMessagingEndpoint::send(const Json &message)
{
    m_bus->post(message, this);
}

QCoro::Task<> BusMessagingEndpoint::close()
{
    Q_EMIT closed();
    co_return;
}

BusMessagingEndpoint *SessionMessageBus::newEndpoint()
{
    auto *endpoint = new BusMessagingEndpoint(this);
    m_endpoints.append(endpoint);
    return endpoint;
}

QList<Json> SessionMessageBus::sent() const
{
    QList<Json> all;
    for (const Sent &sent : m_sent) {
        all.append(sent.message);
    }
    return all;
}

QList<Json> SessionMessageBus::sentOfType(const char *type, const BusMessagingEndpoint *from) const
{
    QList<Json> found;
    for (const Sent &sent : m_sent) {
        if ((!from || sent.from == from) && sent.message.is_object()
            && sent.message.value("type", std::string()) == type) {
            found.append(sent.message);
        }
    }
    return found;
}

void SessionMessageBus::post(const Json &message, const BusMessagingEndpoint *from)
{
    // Messages are recorded before filtering, so sent() also lists messages the filter dropped.
    m_sent.append({from, message});
    if (m_filter && !m_filter(message)) {
        return;
    }
    const QList<BusMessagingEndpoint *> endpoints = m_endpoints;
    for (BusMessagingEndpoint *endpoint : endpoints) {
        // Queued delivery means no endpoint receives a message inside the send call that posted
        // it; it arrives on a later event loop turn.
        QMetaObject::invokeMethod(
            endpoint, [endpoint, message] { endpoint->deliver(message); }, Qt::QueuedConnection);
    }
}

} // namespace velacast::test
