#pragma once

#include "transfer/send/httpuploadrequest.h"

#include <QList>
#include <QPointer>

#include <memory>

namespace velacast {

// Makes upload requests and can end all of them at once. Requests belong to the caller; the client only keeps a
// weak reference to abort them on close().
class HttpUploadClient
{
public:
    HttpUploadClient() = default;
    HttpUploadClient(const HttpUploadClient &) = delete;
    HttpUploadClient &operator=(const HttpUploadClient &) = delete;

    // A fresh request; after close() the request is born aborted, so its open() fails.
    [[nodiscard]] std::unique_ptr<HttpUploadRequest> newRequest();
    // Aborts every request still alive; later requests fail at once.
    void close();
    [[nodiscard]] bool isClosed() const { return m_closed; }

private:
    QList<QPointer<HttpUploadRequest>> m_requests;
    bool m_closed = false;
};

} // namespace velacast
