/*
 * Decides at each progress step whether an event and a session message are due. Each kind keeps
 * its own last time and byte count, starting from the bytes already held, and both are timed from
 * construction.
 */
#include "transfer/receive/receivehost.h"

namespace velacast {

namespace dt = directtransfer;

ReceiveProgressPacer::ReceiveProgressPacer(qint64 startBytes)
    : m_lastEventBytes(startBytes), m_lastMessageBytes(startBytes)
{
    m_clock.start();
}

ReceiveProgressPacer::Due ReceiveProgressPacer::next(qint64 received, qint64 size)
{
    const qint64 now = m_clock.elapsed();
    Due due;
    // Reaching the size makes both due regardless of time; each baseline moves only when its own
    // report fires.
    if (received >= size || received - m_lastEventBytes >= dt::kProgressByteStep
        || now - m_lastEventAt >= dt::kReceiverEventInterval.count()) {
        due.event = true;
        m_lastEventAt = now;
        m_lastEventBytes = received;
    }
    if (received >= size || received - m_lastMessageBytes >= dt::kProgressByteStep
        || now - m_lastMessageAt >= dt::kReceiverMessageInterval.count()) {
        due.message = true;
        m_lastMessageAt = now;
        m_lastMessageBytes = received;
    }
    return due;
}

} // namespace velacast
