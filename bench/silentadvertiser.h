#pragma once

#include "model/session.h"
#include "presence/discoveryservice.h"

namespace velacast::bench {

// A DNS-SD service that advertises and finds nothing: benchmarks run their hubs on loopback only.
class SilentAdvertiser : public DiscoveryService
{
public:
    QCoro::Task<> advertise(Session) override { co_return; }
    QCoro::Task<bool> stopAdvertise() override { co_return true; }
    std::unique_ptr<DiscoverySubscription> discover() override { return std::make_unique<DiscoverySubscription>(); }
    QCoro::Task<> dispose() override { co_return; }
};

} // namespace velacast::bench
