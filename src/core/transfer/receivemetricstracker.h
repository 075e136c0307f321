#pragma once

#include <QElapsedTimer>

namespace velacast {

struct TransferSpeedSnapshot
{
    double currentBytesPerSecond = 0;
    double averageBytesPerSecond = 0;
};

// Speed of one receive. The current speed is measured between the samples taken by record(); the average over the
// whole receive counts only the bytes that arrived after the tracker was made.
class ReceiveMetricsTracker
{
public:
    explicit ReceiveMetricsTracker(qint64 startBytes);

    // Takes a sample when time passed and bytes arrived since the previous one.
    TransferSpeedSnapshot record(qint64 bytes);
    [[nodiscard]] TransferSpeedSnapshot snapshot(qint64 bytes) const;
    // The last snapshot; the current speed is zero afterwards.
    TransferSpeedSnapshot finalize(qint64 bytes);

private:
    qint64 _startBytes;
    QElapsedTimer m_stopwatch;
    qint64 _lastSampleAtMs = 0;
    qint64 _lastSampleBytes;
    double m_currentBytesPerSecond = 0;
};

} // namespace velacast
