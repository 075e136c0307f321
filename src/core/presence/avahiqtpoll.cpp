/*
 * Implements avahi's poll interface on the Qt event loop. The constructor fills avahi's table of
 * function pointers, and each entry forwards to an AvahiWatch or AvahiTimeout, both QObjects
 * without a parent. A file descriptor becoming ready reaches avahi through a QSocketNotifier's
 * activated signal, and a deadline through a single-shot QTimer. Freeing only clears the callback,
 * disarms the object and leaves deletion to the event loop, so a free made inside a callback never
 * destroys the object still running it.
 */
#include "presence/avahiqtpoll.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>

#include <sys/time.h>

#include <algorithm>
#include <limits>

// Avahi declares these two types opaque and leaves their definition to the poll implementation.

// A watch on one file descriptor. Freed by avahi through watch_free, possibly from inside its own callback, so
// it is only disarmed there and deleted later by the event loop.
struct AvahiWatch : public QObject
{
    AvahiWatch(int fd, AvahiWatchEvent events, AvahiWatchCallback callback, void *userdata)
        : m_fd(fd)
        , m_callback(callback)
        , m_userdata(userdata)
    {
        setEvents(events);
    }

    void setEvents(AvahiWatchEvent events)
    {
        // Each direction gets its own notifier, created the first time it is wanted and afterwards
        // only enabled or disabled; events IN then OUT creates both notifiers and leaves read
        // disabled.
        arm(m_read, QSocketNotifier::Read, (events & AVAHI_WATCH_IN) != 0);
        arm(m_write, QSocketNotifier::Write, (events & AVAHI_WATCH_OUT) != 0);
    }

    void dispose()
    {
        // With the callback cleared, an activation already queued for this watch ends at the check
        // in fire().
        m_callback = nullptr;
        if (m_read)
            m_read->setEnabled(false);
        if (m_write)
            m_write->setEnabled(false);
        deleteLater();
    }

    [[nodiscard]] AvahiWatchEvent lastEvents() const { return m_lastEvents; }

private:
    void arm(QSocketNotifier *&notifier, QSocketNotifier::Type type, bool wanted)
    {
        if (!notifier) {
            if (!wanted)
                return;
            notifier = new QSocketNotifier(m_fd, type, this);
            const AvahiWatchEvent event = type == QSocketNotifier::Read ? AVAHI_WATCH_IN : AVAHI_WATCH_OUT;
            QObject::connect(notifier, &QSocketNotifier::activated, this, [this, event] { fire(event); });
        }
        notifier->setEnabled(wanted);
    }

    void fire(AvahiWatchEvent event)
    {
        if (!m_callback)
            return;
        // watchGetEvents reports the event being delivered only while the callback runs; outside
        // it the value is zero.
        m_lastEvents = event;
        m_callback(this, m_fd, event, m_userdata);
        // Still valid when avahi freed the watch inside the callback, because dispose() only
        // schedules deletion.
        m_lastEvents = static_cast<AvahiWatchEvent>(0);
    }

    int m_fd;
    AvahiWatchCallback m_callback;
    void *m_userdata;
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;
    AvahiWatchEvent m_lastEvents = static_cast<AvahiWatchEvent>(0);
};

// A one-shot wake-up at an absolute time of the wall clock (avahi's convention), disarmed after it fired.
struct AvahiTimeout : public QObject
{
    AvahiTimeout(const struct timeval *tv, AvahiTimeoutCallback callback, void *userdata)
        : m_callback(callback)
        , m_userdata(userdata)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_callback)
                m_callback(this, m_userdata);
        });
        update(tv);
    }

    void update(const struct timeval *tv)
    {
        // A null time stops the timer without freeing it; a later update() can arm it again.
        if (!tv) {
            m_timer.stop();
            return;
        }
        // avahi_age is negative for a time in the future; round up so that the callback never runs early.
        const AvahiUsec remaining = -avahi_age(tv);
        // For 1500 µs left, (1500 + 999) / 1000 gives 2 ms; a deadline already past gives 0, so
        // the timer fires on the next pass of the event loop.
        const qint64 ms = remaining <= 0 ? 0 : (remaining + 999) / 1000;
        // QTimer takes an int of milliseconds, so longer waits are clamped to its maximum.
        m_timer.start(static_cast<int>(std::min<qint64>(ms, std::numeric_limits<int>::max())));
    }

    void dispose()
    {
        m_callback = nullptr;
        m_timer.stop();
        deleteLater();
    }

private:
    QTimer m_timer;
    AvahiTimeoutCallback m_callback;
    void *m_userdata;
};

namespace velacast {

namespace {

// The new object stays alive until avahi passes it to watchFree.
AvahiWatch *watchNew(const AvahiPoll *, int fd, AvahiWatchEvent events, AvahiWatchCallback callback, void *userdata)
{
    return new AvahiWatch(fd, events, callback, userdata);
}

void watchUpdate(AvahiWatch *watch, AvahiWatchEvent events)
{
    watch->setEvents(events);
}

AvahiWatchEvent watchGetEvents(AvahiWatch *watch)
{
    return watch->lastEvents();
}

void watchFree(AvahiWatch *watch)
{
    watch->dispose();
}

AvahiTimeout *timeoutNew(const AvahiPoll *, const struct timeval *tv, AvahiTimeoutCallback callback, void *userdata)
{
    return new AvahiTimeout(tv, callback, userdata);
}

void timeoutUpdate(AvahiTimeout *timeout, const struct timeval *tv)
{
    timeout->update(tv);
}

void timeoutFree(AvahiTimeout *timeout)
{
    timeout->dispose();
}

} // namespace

AvahiQtPoll::AvahiQtPoll()
    : m_poll(std::make_unique<AvahiPoll>())
{
    m_poll->userdata = this;
    m_poll->watch_new = watchNew;
    m_poll->watch_update = watchUpdate;
    m_poll->watch_get_events = watchGetEvents;
    m_poll->watch_free = watchFree;
    m_poll->timeout_new = timeoutNew;
    m_poll->timeout_update = timeoutUpdate;
    m_poll->timeout_free = timeoutFree;
}

AvahiQtPoll::~AvahiQtPoll() = default;

// Valid as long as this object lives, since m_poll owns the table.
const AvahiPoll *AvahiQtPoll::poll() const
{
    return m_poll.get();
}

} // namespace velacast
