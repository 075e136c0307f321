#pragma once

#include "http/httprequest.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <optional>

namespace velacast {

class HttpConnection;

// One request and its response on an HttpServer.
//
// Body: pulled by the handler. Bytes are taken from the socket only when the handler reads them, and the socket's
// read buffer is bounded, so a handler that stops reading (a slow disk) makes TCP slow the sender down; a body is
// never held whole in memory. Chunked and Content-Length bodies read alike; the framing is removed.
//
// Response: either respond() in one go, or writeHead() + write()... + end() streamed, watching bytesToWrite() and
// bytesWritten() for flow control. A response without a known length is sent chunked.
//
// Lifetime: the server owns the exchange. It stays valid until its response is finished (respond() or end()), also
// when the connection broke in between (failed() then says so and writes are dropped); the server deletes it later
// from the event loop. Every handler must finish every exchange it was given, failed ones included.
class HttpExchange : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 defaultChunkSize = 256 * 1024;

    ~HttpExchange() override;

    [[nodiscard]] const HttpRequest &request() const { return m_request; }

    // Body bytes that can be had now, at most maxSize; empty when none have arrived yet, at the end of the body, or
    // after a failure.
    [[nodiscard]] QByteArray readBody(qint64 maxSize = defaultChunkSize);
    // Same into the caller's buffer, without an allocation: returns the count of bytes stored at data (0 when none).
    [[nodiscard]] qint64 readBodyInto(char *data, qint64 maxSize);
    // Moves up to maxSize body bytes that can be had now into the file fileFd at its current position, without
    // copying them through this process where the system allows it. Returns the count stored (0 when none are there
    // yet, at the end of the body, or after a failure), spliceUnsupported when the body cannot be moved this way
    // (nothing was taken: use readBodyInto instead), or spliceFileError when the file refused bytes (the body bytes
    // taken so far are lost; the exchange must be answered as failed).
    [[nodiscard]] qint64 spliceBodyTo(int fileFd, qint64 maxSize);
    static constexpr qint64 spliceUnsupported = -1;
    static constexpr qint64 spliceFileError = -2;
    // Every byte of the body has been read (true at once for a request without a body).
    [[nodiscard]] bool bodyComplete() const;
    // The connection ended, or the body was malformed, before the exchange was over.
    [[nodiscard]] bool failed() const { return m_failed; }
    [[nodiscard]] QString errorString() const { return m_errorString; }
    // Waits until body bytes can be read, then returns up to maxSize of them. Returns empty at the end of the body
    // and after a failure (tell them apart with bodyComplete()/failed()). Always resumes: a failure wakes it too.
    [[nodiscard]] QCoro::Task<QByteArray> nextBodyChunk(qint64 maxSize = defaultChunkSize);
    // Same into the caller's buffer, which must stay valid until the task ends; returns the count stored.
    [[nodiscard]] QCoro::Task<qint64> nextBodyChunkInto(char *data, qint64 maxSize);
    // Waits like nextBodyChunk(), then moves the bytes with spliceBodyTo() and returns its result.
    [[nodiscard]] QCoro::Task<qint64> nextBodySpliceTo(int fileFd, qint64 maxSize);

    // Complete response with a body. Finishes the exchange.
    void respond(int status, const QByteArray &contentType, const QByteArray &body, const HttpHeaders &headers = {});
    // Starts a streamed response; without a content length the body is sent chunked.
    void writeHead(int status, const HttpHeaders &headers, std::optional<quint64> contentLength);
    // Queues body bytes after writeHead(). Returns false when the connection is gone.
    bool write(const QByteArray &data);
    // Finishes a streamed response. Finishes the exchange.
    void end();
    // Response bytes queued on the socket and not yet handed to the system.
    [[nodiscard]] qint64 bytesToWrite() const;
    [[nodiscard]] bool headWritten() const { return m_headWritten; }
    [[nodiscard]] bool finished() const { return m_finished; }

Q_SIGNALS:
    // Body bytes can be read, the body reached its end, or the exchange failed. Bytes that were already buffered
    // when the handler was called are announced once by a queued emission.
    void readyRead();
    // The socket handed some response bytes to the system.
    void bytesWritten(qint64 bytes);
    // The connection ended before the exchange was over. readyRead() is emitted as well.
    void connectionLost();

private:
    friend class HttpConnection;
    HttpExchange(HttpConnection *connection, HttpRequest request, QObject *parent);

    void _fail(const QString &reason);
    void _writeRaw(const QByteArray &bytes);

    QPointer<HttpConnection> m_connection;
    HttpRequest m_request;
    bool m_failed = false;
    bool m_headWritten = false;
    bool m_finished = false;
    bool m_chunkedResponse = false;
    bool m_closeAfterResponse = false;
    QString m_errorString;
};

} // namespace velacast
