#pragma once

#include "presence/discoveredsession.h"

#include <QObject>
#include <QCoroTask>

#include <memory>

namespace velacast {

class Session;

// One listener's view of the sessions found by browsing. It first replays every session known when it was
// created (delivered from the event loop, so connect right after discover() returns), then every session
// reported afterwards. Destroying it ends the delivery to this listener only.
class DiscoverySubscription : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void sessionDiscovered(const velacast::DiscoveredSession &session);
    // The service behind this subscription was disposed; nothing more will arrive.
    void finished();
    // Browsing stopped on an error, or could not start (no Avahi); nothing more will arrive. A later discover()
    // tries again.
    void failed();
};

// DNS-SD advertising of the own session and browsing for the sessions of other instances.
class DiscoveryService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~DiscoveryService() override = default;

    // Publishes the session, replacing any earlier advertisement. Never fails towards the caller; a call made
    // while another is under way returns at once and is dropped.
    virtual QCoro::Task<> advertise(Session session) = 0;
    // Withdraws the advertisement. Returns false when withdrawing failed (the advertisement is forgotten anyway).
    virtual QCoro::Task<bool> stopAdvertise() = 0;
    // A new subscription to discovered sessions; also makes sure browsing runs.
    [[nodiscard]] virtual std::unique_ptr<DiscoverySubscription> discover() = 0;
    // Withdraws the advertisement, stops browsing and finishes every subscription.
    virtual QCoro::Task<> dispose() = 0;
};

} // namespace velacast
