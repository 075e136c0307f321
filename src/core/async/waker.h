#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>

namespace velacast {

// Lets one coroutine at a time sleep until something happens. wake() never resumes the sleeper inside the caller's
// stack: the resumption is posted to the event loop, and any number of wake() calls before it arrives make one
// resumption. Unlike awaiting a signal with a queued connection, a wake that comes after the sleeper already left
// reaches nobody, so no resumption can land in a coroutine that moved on.
//
// The sleeper must not outlive the waker while it sleeps: owners keep the waker alive until the sleeper resumed.
class Waker : public QObject
{
    Q_OBJECT
public:
    explicit Waker(QObject *parent = nullptr);

    class Sleep
    {
    public:
        Sleep(Waker *waker, std::chrono::milliseconds timeout) : m_waker(waker), m_timeout(timeout) {}
        bool await_ready() const noexcept { return m_waker->m_pendingWake; }
        void await_suspend(std::coroutine_handle<> sleeper);
        // True when woken, false when the time ran out first.
        bool await_resume() noexcept;

    private:
        Waker *m_waker;
        std::chrono::milliseconds m_timeout;
    };

    // Sleeps until wake() or until `timeout` passed (a negative timeout never runs out). A wake() that came while
    // nobody slept is kept for the next sleep, which then returns true at once.
    [[nodiscard]] Sleep sleep(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1))
    {
        return Sleep(this, timeout);
    }
    void wake();

private:
    void resumeSleeper(bool woken);

    std::coroutine_handle<> m_sleeper;
    QTimer m_timer;
    bool m_pendingWake = false;
    bool m_resumeScheduled = false;
    bool m_woken = false;
};

} // namespace velacast
