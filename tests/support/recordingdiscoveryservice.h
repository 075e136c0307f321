#pragma once

#include "model/session.h"
#include "presence/discoveryservice.h"

#include <QList>

namespace velacast::test {

// A DiscoveryService that records what it is asked to do and publishes nothing.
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
    std::unique_ptr<DiscoverySubscription> discover() override { return std::make_unique<DiscoverySubscription>(); }
    QCoro::Task<> dispose() override { co_return; }

    QList<Session> advertised;
    int stopCalls = 0;
    bool stopSucceeds = true;
};

} // namespace velacast::test
