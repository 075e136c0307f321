/*
 * Measures the speed of one receive from byte counts that its caller passes in at each sample. The
 * current speed comes from the last two accepted samples, and the average from everything counted
 * since construction.
 */
#include "transfer/receivemetricstracker.h"

#include <algorithm>

namespace velacast {

namespace {
// Byte differences are clamped to [0, 2^62], so a count that goes backwards gives 0 instead of a
// negative speed.
constexpr qint64 kMaxDelta = qint64(1) << 62;
}

ReceiveMetricsTracker::ReceiveMetricsTracker(qint64 startBytes) : _startBytes(startBytes), _lastSampleBytes(startBytes)
{
    m_stopwatch.start();
}

TransferSpeedSnapshot ReceiveMetricsTracker::record(qint64 bytes)
{
    const qint64 now = m_stopwatch.elapsed();
    // The first sample is measured from the moment of construction, because _lastSampleAtMs starts
    // at 0 on the stopwatch.
    const qint64 elapsed = now - _lastSampleAtMs;
    const qint64 delta = std::clamp<qint64>(bytes - _lastSampleBytes, 0, kMaxDelta);
    if (elapsed > 0 && delta > 0) {
        // Example: 1,000,000 bytes over 500 ms gives 2,000,000 bytes per second. A sample with no
        // elapsed time or no new bytes keeps both the previous speed and the previous base.
        m_currentBytesPerSecond = double(delta) / (double(elapsed) / 1000.0);
        _lastSampleAtMs = now;
        _lastSampleBytes = bytes;
    }
    return snapshot(bytes);
}

TransferSpeedSnapshot ReceiveMetricsTracker::snapshot(qint64 bytes) const
{
    const qint64 elapsed = m_stopwatch.elapsed();
    // Example: started at 4000 bytes, now at 10000 after 2000 ms, the average is 3000 bytes per
    // second.
    const qint64 delta = std::clamp<qint64>(bytes - _startBytes, 0, kMaxDelta);
    const double average = elapsed > 0 ? double(delta) / (double(elapsed) / 1000.0) : 0.0;
    return {m_currentBytesPerSecond, average};
}

TransferSpeedSnapshot ReceiveMetricsTracker::finalize(qint64 bytes)
{
    const TransferSpeedSnapshot last = snapshot(bytes);
    m_currentBytesPerSecond = 0;
    return last;
}

} // namespace velacast
