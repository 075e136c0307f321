#pragma once

#include <QCoreApplication>
#include <QTimer>

#include <coroutine>

namespace velacast {

// Awaiting it lets the event loop run once before the coroutine goes on. A generator whose values follow one
// another without any real wait resumes its consumer and is resumed by it in nested calls; without optimisation
// the compiler does not turn these hand-overs into jumps, so thousands of them in a row exhaust the stack. An
// occasional turn of the event loop unwinds them.
struct EventLoopTurn
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        QTimer::singleShot(0, QCoreApplication::instance(), [waiting] { waiting.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace velacast
