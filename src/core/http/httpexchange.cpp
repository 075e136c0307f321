/*
 * Implements the request-head helpers and the exchange side of a connection. Body reads are
 * forwarded to the owning HttpConnection only while it still names this exchange as its current
 * one. The coroutine readers loop on those reads and suspend on readyRead until bytes arrive, the
 * body ends, or the exchange fails or finishes. writeHead builds the status line and headers,
 * chooses chunked framing when no length is given and decides whether the connection closes. write
 * frames each piece of body, and end sends the final chunk, notifies the connection and schedules
 * deletion. _fail marks the failure and wakes waiters by emitting both signals.
 */
#include "http/httpexchange.h"

#include "http/httpconnection.h"

#include <QCoroSignal>

#include <boost/beast/http/status.hpp>

namespace velacast {

namespace {

QByteArray statusLine(int status)
{
    namespace http = boost::beast::http;
    // Beast maps the number to its standard reason phrase, so 404 gives "HTTP/1.1 404 Not
    // Found\r\n".
    const auto reason = http::obsolete_reason(http::int_to_status(unsigned(status)));
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + QByteArray(reason.data(), qsizetype(reason.size()))
        + "\r\n";
}

bool hasHeader(const HttpHeaders &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

QByteArray HttpRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool HttpRequest::hasHeader(QByteArrayView name) const
{
    return velacast::hasHeader(headers, name);
}

QString HttpRequest::remoteAddressText() const
{
    return remoteAddress.isNull() ? QString() : remoteAddress.toString();
}

HttpExchange::HttpExchange(HttpConnection *connection, HttpRequest request, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_request(std::move(request))
{
}

HttpExchange::~HttpExchange() = default;

QByteArray HttpExchange::readBody(qint64 maxSize)
{
    // Reads pass through only while this exchange is the connection's current one, so a stale
    // exchange never consumes body bytes that belong to another request.
    if (m_failed || !m_connection || m_connection->m_exchange != this)
        return {};
    return m_connection->_readBody(maxSize);
}

qint64 HttpExchange::readBodyInto(char *data, qint64 maxSize)
{
    if (m_failed || !m_connection || m_connection->m_exchange != this)
        return 0;
    return m_connection->_readBodyInto(data, maxSize);
}

qint64 HttpExchange::spliceBodyTo(int fileFd, qint64 maxSize)
{
    if (m_failed || !m_connection || m_connection->m_exchange != this)
        return 0;
    return m_connection->_spliceBodyTo(fileFd, maxSize);
}

bool HttpExchange::bodyComplete() const
{
    if (m_connection && m_connection->m_exchange == this)
        return m_connection->_bodyComplete();
    return false;
}

QCoro::Task<QByteArray> HttpExchange::nextBodyChunk(qint64 maxSize)
{
    while (true) {
        QByteArray chunk = readBody(maxSize);
        // Returns on data, end of body, failure or finish, and otherwise suspends until readyRead.
        // _fail also emits readyRead, so a broken connection cannot leave the coroutine waiting.
        if (!chunk.isEmpty() || bodyComplete() || m_failed || m_finished)
            co_return chunk;
        co_await qCoro(this, &HttpExchange::readyRead);
    }
}

QCoro::Task<qint64> HttpExchange::nextBodyChunkInto(char *data, qint64 maxSize)
{
    while (true) {
        const qint64 count = readBodyInto(data, maxSize);
        if (count > 0 || bodyComplete() || m_failed || m_finished)
            co_return count;
        co_await qCoro(this, &HttpExchange::readyRead);
    }
}

QCoro::Task<qint64> HttpExchange::nextBodySpliceTo(int fileFd, qint64 maxSize)
{
    while (true) {
        const qint64 count = spliceBodyTo(fileFd, maxSize);
        // Uses != 0 rather than > 0, so the negative results spliceUnsupported and spliceFileError
        // are returned at once instead of waiting.
        if (count != 0 || bodyComplete() || m_failed || m_finished)
            co_return count;
        co_await qCoro(this, &HttpExchange::readyRead);
    }
}

void HttpExchange::respond(int status, const QByteArray &contentType, const QByteArray &body,
                           const HttpHeaders &headers)
{
    if (m_headWritten || m_finished)
        return;
    HttpHeaders all = headers;
    // The content-type is added only when the caller's headers lack one (compared
    // case-insensitively), so an explicit header wins.
    if (!contentType.isEmpty() && !velacast::hasHeader(all, "content-type"))
        all.prepend({QByteArrayLiteral("content-type"), contentType});
    writeHead(status, all, quint64(body.size()));
    if (!body.isEmpty())
        write(body);
    end();
}

void HttpExchange::writeHead(int status, const HttpHeaders &headers, std::optional<quint64> contentLength)
{
    if (m_headWritten || m_finished)
        return;
    m_headWritten = true;
    m_chunkedResponse = !contentLength.has_value();
    // A body left unread cannot be skipped safely: the connection ends with this response.
    m_closeAfterResponse = !m_request.keepAlive || !bodyComplete();
    QByteArray head = statusLine(status);
    for (const auto &[name, value] : headers) {
        // A caller's Connection header is never copied into the head. A value containing "close"
        // only forces closing, and the single "connection: close" line is written below, so
        // "Keep-Alive" is dropped and changes nothing.
        if (QByteArrayView(name).compare("connection", Qt::CaseInsensitive) == 0) {
            if (value.toLower().contains("close"))
                m_closeAfterResponse = true;
            continue;
        }
        head += name + ": " + value + "\r\n";
    }
    if (contentLength)
        head += "content-length: " + QByteArray::number(*contentLength) + "\r\n";
    else
        head += "transfer-encoding: chunked\r\n";
    if (m_closeAfterResponse)
        head += "connection: close\r\n";
    head += "\r\n";
    _writeRaw(head);
}

bool HttpExchange::write(const QByteArray &data)
{
    if (!m_headWritten || m_finished || m_failed || !m_connection)
        return false;
    if (data.isEmpty())
        return true;
    // Chunked framing is the size in hex, then the data: 10 bytes become "a\r\n", the bytes,
    // "\r\n". Empty data returned earlier because a zero-size chunk would end the body.
    if (m_chunkedResponse)
        _writeRaw(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
    else
        _writeRaw(data);
    return true;
}

void HttpExchange::end()
{
    if (m_finished)
        return;
    // end() without a head sends 200 with content-length 0.
    if (!m_headWritten)
        writeHead(200, {}, 0);
    if (m_chunkedResponse)
        _writeRaw(QByteArrayLiteral("0\r\n\r\n"));
    m_finished = true;
    if (m_connection)
        m_connection->_responseFinished(this, m_closeAfterResponse);
    // Deferred deletion keeps the pointer usable by the caller until control returns to the event
    // loop.
    deleteLater();
}

qint64 HttpExchange::bytesToWrite() const
{
    return m_connection ? m_connection->_bytesToWrite() : 0;
}

void HttpExchange::_fail(const QString &reason)
{
    // Ignored once the response is finished, so a late disconnect does not mark a completed
    // exchange as failed.
    if (m_failed || m_finished)
        return;
    m_failed = true;
    m_errorString = reason;
    Q_EMIT connectionLost();
    Q_EMIT readyRead();
}

void HttpExchange::_writeRaw(const QByteArray &bytes)
{
    // Bytes are dropped without notice after a failure or once the connection is gone.
    if (m_connection && !m_failed)
        m_connection->_write(bytes);
}

} // namespace velacast
