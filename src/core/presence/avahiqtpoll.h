#pragma once

#include <memory>

struct AvahiPoll;

namespace velacast {

// Runs avahi-client on the Qt event loop of the thread that creates it: file descriptor watches become
// QSocketNotifiers and timeouts become single-shot QTimers, so no extra thread and no nested loop exist.
// Every AvahiClient made with poll() must be freed before this object is destroyed.
class AvahiQtPoll
{
public:
    AvahiQtPoll();
    ~AvahiQtPoll();

    AvahiQtPoll(const AvahiQtPoll &) = delete;
    AvahiQtPoll &operator=(const AvahiQtPoll &) = delete;

    [[nodiscard]] const AvahiPoll *poll() const;

private:
    std::unique_ptr<AvahiPoll> m_poll;
};

} // namespace velacast
