#pragma once

#include "model/session.h"
#include "presence/discoveryservice.h"

#include <QList>
#include <QPointer>

#include <algorithm>

namespace velacast::test {

// A DiscoveryService that records what it is asked to do and publishes nothing. Browsing finds nothing by itself:
// a test makes a session "found" by emitting on the subscriptions it handed out.
class RecordingDiscoveryService : public DiscoveryService
{
    Q_OBJECT
public:
    using DiscoveryService::DiscoveryService;

    QCoro::Task<> advertise(Session session) override
    {
        advertised.append(session);
        co_return;
    }
    QCoro::Task<bool> stopAdvertise() override
    {
        ++stopCalls;
        co_return stopSucceeds;
    }
    std::unique_ptr<DiscoverySubscription> discover() override
    {
        auto subscription = std::make_unique<DiscoverySubscription>();
        subscriptions.append(subscription.get());
        return subscription;
    }
    // Reports the session to every subscription still alive.
    void find(const DiscoveredSession &session)
    {
        const auto current = subscriptions;
        for (const auto &subscription : current) {
            if (subscription)
                Q_EMIT subscription->sessionDiscovered(session);
        }
    }
    [[nodiscard]] int liveSubscriptions() const
    {
        return int(std::count_if(subscriptions.cbegin(), subscriptions.cend(), [](const auto &s) { return !s.isNull(); }));
    }
    QCoro::Task<> dispose() override { co_return; }

    QList<Session> advertised;
    QList<QPointer<DiscoverySubscription>> subscriptions; // every one handed out, in order
    int stopCalls = 0;
    bool stopSucceeds = true;
};

} // namespace velacast::test
