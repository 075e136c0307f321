/*
 * The sleep awaiter records the coroutine and arms the timer. Then either a timeout or a wake()
 * posted through the event loop ends in resumeSleeper, which resumes the sleeper once.
 */
#include "async/waker.h"

namespace velacast {

Waker::Waker(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { resumeSleeper(false); });
}

void Waker::Sleep::await_suspend(std::coroutine_handle<> sleeper)
{
    m_waker->m_sleeper = sleeper;
    m_waker->m_woken = false;
    if (m_timeout.count() >= 0) {
        m_waker->m_timer.start(m_timeout);
    }
}

bool Waker::Sleep::await_resume() noexcept
{
    if (m_waker->m_pendingWake) {
        m_waker->m_pendingWake = false;
        return true;
    }
    return m_waker->m_woken;
}

void Waker::wake()
{
    if (!m_sleeper) {
        m_pendingWake = true;
        return;
    }
    if (m_resumeScheduled) {
        return;
    }
    m_resumeScheduled = true;
    QMetaObject::invokeMethod(this, [this] { resumeSleeper(true); }, Qt::QueuedConnection);
}

void Waker::resumeSleeper(bool woken)
{
    if (woken) {
        m_resumeScheduled = false;
    }
    if (!m_sleeper) {
        return;
    }
    m_timer.stop();
    m_woken = woken;
    // The handle is cleared before resuming, so a wake() made inside the resumed coroutine is kept
    // as pending.
    std::exchange(m_sleeper, {}).resume();
}

} // namespace velacast
