#pragma once

#include "model/json.h"
#include "messaging/messagingservice.h"

#include <QList>
#include <QObject>

#include <functional>

namespace velacast::test {

class SessionMessageBus;

// One participant's connection to a SessionMessageBus.
class BusMessagingEndpoint : public MessagingService
{
    Q_OBJECT
public:
    explicit BusMessagingEndpoint(SessionMessageBus *bus);

    QCoro::Task<std::optional<QString>> connectTo(QString host, int port) override;
    void send(const Json &message) override;
    QCoro::Task<> close() override;

    void deliver(const Json &message) { Q_EMIT messageReceived(message); }

private:
    SessionMessageBus *m_bus;
};

// Stands in for a session hub between the messaging clients of one test: a message sent by one endpoint reaches every
// endpoint, its sender's included (the local echo of the real client), from the event loop, in sending order. Keeps
// every message for inspection; a filter can drop messages on their way.
class SessionMessageBus : public QObject
{
    Q_OBJECT
public:
    using Filter = std::function<bool(const Json &message)>; // true: deliver

    explicit SessionMessageBus(QObject *parent = nullptr) : QObject(parent) {}

    // A new endpoint owned by the bus.
    [[nodiscard]] BusMessagingEndpoint *newEndpoint();
    void setFilter(Filter filter) { m_filter = std::move(filter); }

    // Every message sent, delivered or not.
    [[nodiscard]] QList<Json> sent() const;
    // Those of one type; with `from`, only those sent by that endpoint.
    [[nodiscard]] QList<Json> sentOfType(const char *type, const BusMessagingEndpoint *from = nullptr) const;

    // Sends a message as `from` (nullptr: from outside every endpoint).
    void post(const Json &message, const BusMessagingEndpoint *from = nullptr);

private:
    struct Sent
    {
        const BusMessagingEndpoint *from;
        Json message;
    };
    QList<BusMessagingEndpoint *> m_endpoints;
    QList<Sent> m_sent;
    Filter m_filter;
};

} // namespace velacast::test
