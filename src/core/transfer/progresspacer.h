#pragma once

#include "protocol/limits.h"

#include <QElapsedTimer>

#include <chrono>

namespace velacast {

// Paces the progress reports of one transfer: a report is due when all bytes are there, when `byteStep` more bytes
// moved since the last report, or when `interval` passed since it. Reports to the screens and reports to the peer
// each have their own pacer.
class ProgressPacer
{
public:
    enum class First {
        atOnce,        // the first due() is true whatever moved (the report that opens a transfer)
        afterInterval, // `startBytes` counts as reported just now
    };

    ProgressPacer(qint64 startBytes, std::chrono::milliseconds interval, First first = First::afterInterval,
                  qint64 byteStep = limits::progressByteStep);

    // Whether a report of `bytes` of `total` is due now; when it is, it counts as made.
    bool due(qint64 bytes, qint64 total);
    // Counts `bytes` as reported just now.
    void restart(qint64 bytes);

private:
    QElapsedTimer m_clock;
    std::chrono::milliseconds m_interval;
    qint64 m_byteStep;
    qint64 m_lastBytes;
    qint64 m_lastAtMs = 0;
    bool m_reported;
};

} // namespace velacast
