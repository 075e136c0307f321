#pragma once

#include "async/waker.h"
#include "transfer/send/httpuploadrequest.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace velacast {

// An answer that one coroutine waits for and a message handler gives, at most once.
template<typename T>
class PendingAnswer
{
public:
    // False when an answer was given already (the later one is dropped).
    bool complete(T value)
    {
        if (m_value)
            return false;
        m_value = std::move(value);
        m_waker.wake();
        return true;
    }
    [[nodiscard]] const std::optional<T> &value() const { return m_value; }
    [[nodiscard]] Waker &waker() { return m_waker; }

private:
    std::optional<T> m_value;
    Waker m_waker;
};

// What a resume query gave: the offset to continue from, or the reason why the attempt cannot go on.
struct ResumeAnswer
{
    bool ok = true;
    qint64 offset = 0;
    QString reason;
};

// Everything the sender keeps about one outgoing transfer (one file to one recipient) from the moment it is
// prepared until its upload ended: whom it goes to, whether it was cancelled, the resume query waiting for its
// answer, and what a cancel has to wake or abort. The running upload holds it by shared pointer, so the waker
// outlives every sleep on it.
class OutgoingUpload
{
public:
    OutgoingUpload(QString transferId, QString batchId, QString recipientId)
        : transferId(std::move(transferId)), batchId(std::move(batchId)), recipientId(std::move(recipientId))
    {
    }
    OutgoingUpload(const OutgoingUpload &) = delete;
    OutgoingUpload &operator=(const OutgoingUpload &) = delete;

    const QString transferId;
    const QString batchId;
    // The only participant whose resume answers count.
    const QString recipientId;

    bool cancelled = false;
    bool running = false;   // an upload coroutine works on it
    bool restoring = false; // continued from its record by a restore
    std::shared_ptr<PendingAnswer<ResumeAnswer>> resumeQuery; // the query waiting for its answer
    Waker waker;                          // woken on cancel and dispose (pauses between attempts)
    QPointer<HttpUploadRequest> request;  // the attempt's connection, aborted on cancel

    // Marks it cancelled and wakes whatever it waits for: the resume answer, the pause, the network.
    void cancel(const QString &reason)
    {
        cancelled = true;
        restoring = false;
        if (resumeQuery)
            resumeQuery->complete({false, 0, reason});
        waker.wake();
        if (request)
            request->abort();
    }
};

} // namespace velacast
