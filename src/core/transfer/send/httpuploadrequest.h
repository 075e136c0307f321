#pragma once

#include <QByteArray>
#include "async/waker.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QSocketNotifier;
class QTcpSocket;

namespace velacast {

// The answer to an upload: status code and the whole body as received.
struct HttpUploadResponse
{
    int status = 0;
    QByteArray body;
};

// One HTTP/1.1 POST whose body is streamed from the caller, on its own TCP connection (never through a proxy).
// The body is handed over piece by piece; write() returns only once the bytes not yet taken by the network fall
// below a fixed mark, so the memory held stays bounded whatever the size of the body. A response that arrives
// before the body is complete (the peer refused it) ends the writing and is kept for response().
//
// Owned by whoever created it; abort() may come from anywhere at any time and wakes every waiting call.
class HttpUploadRequest : public QObject
{
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    explicit HttpUploadRequest(QObject *parent = nullptr);
    ~HttpUploadRequest() override;

    // Connects to host:port (an IPv6 address may come with or without brackets) and writes the request head with
    // the given headers plus Host and Content-Length. False when the connection is not up within the time limit
    // or the target/headers hold characters that cannot travel in a head.
    QCoro::Task<bool> open(QString host, quint16 port, QByteArray target, Headers headers, qint64 contentLength,
                           std::chrono::milliseconds timeout);
    // Queues a piece of the body. False when the connection failed, was aborted, a response already arrived, or
    // the pieces would exceed the announced length.
    QCoro::Task<bool> write(QByteArray piece);
    // Sends up to `count` body bytes straight from an open file, starting at `offset`, without copying them through
    // this process (the kernel moves them from the file to the connection). Returns the bytes sent: fewer than
    // `count` (0 included) when the file ended first, -1 when sending failed (see errorString(), responseArrived()).
    QCoro::Task<qint64> sendFile(int fileDescriptor, qint64 offset, qint64 count);
    // The complete response, waited for at most `timeout`; nothing on time-out, a broken connection or a response
    // that cannot be parsed (errorString() tells which).
    QCoro::Task<std::optional<HttpUploadResponse>> response(std::chrono::milliseconds timeout);
    // Closes the connection at once; pending and later calls fail.
    void abort();

    [[nodiscard]] bool responseArrived() const { return m_responseComplete; }
    [[nodiscard]] bool timedOut() const { return m_timedOut; }
    [[nodiscard]] QString errorString() const { return m_error; }
    [[nodiscard]] qint64 bodyBytesQueued() const { return m_bodyQueued; }
    // Bytes handed over but not yet taken by the network.
    [[nodiscard]] qint64 unsentBytes() const;

    // Bytes kept in the request's own buffer before write() waits for the network.
    static constexpr qint64 writeHighWater = 4 * 1024 * 1024;

private:
    void onReadyRead();
    void onDisconnected();
    void fail(const QString &message);

    [[nodiscard]] bool stopped() const { return m_failed || m_aborted || m_responseComplete || m_peerClosed; }

    struct Parser;
    // Woken by everything a waiting call may care about: bytes written, data, errors, the end, abort().
    Waker m_waker;
    QTcpSocket *m_socket = nullptr;
    QSocketNotifier *m_writable = nullptr; // the connection can take more bytes; used by sendFile() only
    std::unique_ptr<Parser> m_parser;
    QString m_error;
    qint64 m_contentLength = 0;
    qint64 m_bodyQueued = 0;
    bool m_failed = false;
    bool m_aborted = false;
    bool m_timedOut = false;
    bool m_responseComplete = false;
    bool m_peerClosed = false;
};

// Host text as written in a URL or Host header: an IPv6 address (it holds ":") between brackets unless it already
// starts with "[".
[[nodiscard]] QString urlHost(const QString &host);

} // namespace velacast
