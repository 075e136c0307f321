/*
 * Decides when a transfer's progress is worth reporting, from a clock started at construction and
 * the bytes and time of the last counted report.
 */
#include "transfer/progresspacer.h"

namespace velacast {

ProgressPacer::ProgressPacer(qint64 startBytes, std::chrono::milliseconds interval, First first, qint64 byteStep)
    : m_interval(interval), m_byteStep(byteStep), m_lastBytes(startBytes), m_reported(first == First::afterInterval)
{
    m_clock.start();
}

bool ProgressPacer::due(qint64 bytes, qint64 total)
{
    const qint64 now = m_clock.elapsed();
    // With First::afterInterval, m_lastAtMs starts at 0, so the first interval runs from
    // construction.
    const bool isDue = !m_reported || bytes >= total || bytes - m_lastBytes >= m_byteStep
                       || now - m_lastAtMs >= m_interval.count();
    if (isDue) {
        m_reported = true;
        m_lastAtMs = now;
        m_lastBytes = bytes;
    }
    return isDue;
}

void ProgressPacer::restart(qint64 bytes)
{
    m_reported = true;
    m_lastAtMs = m_clock.elapsed();
    m_lastBytes = bytes;
}

} // namespace velacast
