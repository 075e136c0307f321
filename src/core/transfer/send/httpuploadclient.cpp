/*
 * Hands out upload requests and tracks them through weak pointers, so that close() can abort the
 * ones that still exist. After close(), every request is created already aborted.
 */
#include "transfer/send/httpuploadclient.h"

namespace velacast {

std::unique_ptr<HttpUploadRequest> HttpUploadClient::newRequest()
{
    auto request = std::make_unique<HttpUploadRequest>();
    if (m_closed) {
        request->abort();
        return request;
    }
    // Pointers to requests their owners have deleted are pruned here, so the list does not grow
    // with each request.
    m_requests.removeIf([](const QPointer<HttpUploadRequest> &known) { return known.isNull(); });
    m_requests.append(request.get());
    return request;
}

void HttpUploadClient::close()
{
    m_closed = true;
    // The list is taken out before the aborts, so it is empty after close().
    const QList<QPointer<HttpUploadRequest>> requests = std::exchange(m_requests, {});
    for (const QPointer<HttpUploadRequest> &request : requests) {
        if (request) {
            request->abort();
        }
    }
}

} // namespace velacast
