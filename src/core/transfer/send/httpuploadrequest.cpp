/*
 * Sends one streamed HTTP/1.1 POST over a raw TCP socket and reads its reply with a Boost.Beast
 * parser. open() connects and queues the head; write() and sendFile() queue body bytes, and
 * m_bodyQueued counts them against the announced length; response() waits for the parsed reply.
 * Each waiting coroutine sleeps on m_waker, and socket signals, the parser, fail() and abort()
 * wake it. Then it rechecks the shared flags m_failed, m_aborted, m_responseComplete and
 * m_peerClosed.
 */
#include "transfer/send/httpuploadrequest.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <sys/sendfile.h>
#include <cerrno>
#include <cstring>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

using namespace Qt::StringLiterals;
namespace http = boost::beast::http;

namespace velacast {

namespace {

// An acknowledgement is a small JSON object; anything far larger is not one.
constexpr std::uint64_t responseBodyLimit = 1024 * 1024;
// A response head larger than 16 KiB makes the parser report an error.
constexpr std::uint32_t responseHeaderLimit = 16 * 1024;

// Nothing that could end a line or the head early, so a value can never add a header or a request.
bool safeInHead(const QByteArray &text)
{
    // Any byte below 0x20 or 0x7F is refused, CR and LF included.
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            return false;
        }
    }
    return true;
}

bool safeTarget(const QByteArray &target)
{
    // The target must start with "/" and hold no space, since a space would split the request
    // line.
    return target.startsWith('/') && safeInHead(target) && !target.contains(' ');
}

} // namespace

struct HttpUploadRequest::Parser
{
    Parser()
    {
        parser.header_limit(responseHeaderLimit);
        parser.body_limit(responseBodyLimit);
        // Eager parsing lets one put() call consume the body along with the header.
        parser.eager(true);
    }
    http::response_parser<http::string_body> parser;
};

QString urlHost(const QString &host)
{
    // Example: "fe80::1" becomes "[fe80::1]", while "[::1]" and "example.org" are returned as they
    // are.
    if (host.contains(u':') && !host.startsWith(u'[')) {
        return u'[' + host + u']';
    }
    return host;
}

HttpUploadRequest::HttpUploadRequest(QObject *parent)
    : QObject(parent)
    , m_parser(std::make_unique<Parser>())
{
}

HttpUploadRequest::~HttpUploadRequest()
{
    // The socket's connections are cut before it is aborted, so the abort emits nothing into this
    // object while it is being destroyed.
    delete m_writable;
    if (m_socket) {
        m_socket->disconnect();
        m_socket->abort();
        delete m_socket;
    }
}

QCoro::Task<bool> HttpUploadRequest::open(QString host, quint16 port, QByteArray target, Headers headers,
                                          qint64 contentLength, std::chrono::milliseconds timeout)
{
    // A request can be opened once; one created aborted, as after the client's close(), fails
    // here.
    if (m_socket || m_aborted) {
        fail(u"Request already used"_s);
        co_return false;
    }
    if (!safeTarget(target)) {
        fail(u"Invalid request target"_s);
        co_return false;
    }
    // Example head: "POST /up HTTP/1.1", then "Host: [::1]:8080", the caller's headers, and
    // Content-Length followed by the blank line that ends the head.
    QByteArray head = "POST " + target + " HTTP/1.1\r\nHost: " + urlHost(host).toUtf8() + ':'
                      + QByteArray::number(port) + "\r\n";
    for (const auto &[name, value] : std::as_const(headers)) {
        // Empty names and names with ":" are refused because either would change where the parsed
        // name ends.
        if (!safeInHead(name) || !safeInHead(value) || name.isEmpty() || name.contains(':')) {
            fail(u"Invalid request header"_s);
            co_return false;
        }
        head += name + ": " + value + "\r\n";
    }
    head += "Content-Length: " + QByteArray::number(contentLength) + "\r\n\r\n";
    m_contentLength = contentLength;

    m_socket = new QTcpSocket(this);
    m_socket->setProxy(QNetworkProxy::NoProxy);
    // Both bytes written and the connection coming up can unblock a waiting coroutine.
    connect(m_socket, &QTcpSocket::bytesWritten, &m_waker, &Waker::wake);
    connect(m_socket, &QTcpSocket::connected, &m_waker, &Waker::wake);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpUploadRequest::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpUploadRequest::onDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A peer close is handled like a disconnect, so a response already received stays
        // readable.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            onDisconnected();
            return;
        }
        fail(m_socket->errorString());
    });

    QString address = host;
    if (address.startsWith(u'[') && address.endsWith(u']')) {
        // connectToHost() takes a bare address, so brackets around an IPv6 address are stripped.
        address = address.mid(1, address.size() - 2);
    }
    m_socket->connectToHost(address, port);

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_socket->state() != QAbstractSocket::ConnectedState) {
        if (m_failed || m_aborted) {
            co_return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A false result from sleep() is treated as the time limit passing.
        if (left.count() <= 0 || !co_await m_waker.sleep(left)) {
            m_timedOut = true;
            fail(u"Connect timed out"_s);
            m_socket->abort();
            co_return false;
        }
    }
    // Low delay turns off Nagle's algorithm for this connection. The head is only queued here;
    // sendFile() drains it before its own bytes.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->write(head);
    co_return !m_failed && !m_aborted;
}

QCoro::Task<bool> HttpUploadRequest::write(QByteArray piece)
{
    if (!m_socket || m_failed || m_aborted || m_responseComplete || m_peerClosed) {
        co_return false;
    }
    // The length check runs before queuing, so a rejected piece is never sent.
    if (m_bodyQueued + piece.size() > m_contentLength) {
        fail(u"Body longer than announced"_s);
        co_return false;
    }
    m_socket->write(piece);
    m_bodyQueued += piece.size();
    // Example: with 5.5 MiB pending after a write, the call waits until 4 MiB or less remains
    // unsent.
    while (m_socket->bytesToWrite() > writeHighWater) {
        if (m_failed || m_aborted || m_responseComplete || m_peerClosed) {
            co_return false;
        }
        co_await m_waker.sleep();
    }
    // The final state is returned, so a response that arrived during the wait shows up as false.
    co_return !(m_failed || m_aborted || m_responseComplete || m_peerClosed);
}

QCoro::Task<qint64> HttpUploadRequest::sendFile(int fileDescriptor, qint64 offset, qint64 count)
{
    if (!m_socket || stopped()) {
        co_return -1;
    }
    if (m_bodyQueued + count > m_contentLength) {
        fail(u"Body longer than announced"_s);
        co_return -1;
    }
    // Bytes queued through the socket (the head, earlier pieces) go first, so that nothing overtakes them.
    while (m_socket->bytesToWrite() > 0) {
        if (stopped()) {
            co_return -1;
        }
        m_socket->flush();
        if (m_socket->bytesToWrite() > 0) {
            co_await m_waker.sleep();
        }
    }
    // Bytes are written to the socket's descriptor directly, bypassing QTcpSocket's buffer, which
    // is empty at this point.
    const int socketDescriptor = int(m_socket->socketDescriptor());
    if (!m_writable) {
        // The notifier is created on the first call and is enabled only while waiting for room;
        // its handler disables it, so it does not fire again while the socket stays writable.
        m_writable = new QSocketNotifier(socketDescriptor, QSocketNotifier::Write, this);
        connect(m_writable, &QSocketNotifier::activated, &m_waker, [this] {
            m_writable->setEnabled(false);
            m_waker.wake();
        });
    }
    qint64 sent = 0;
    off_t position = off_t(offset);
    while (sent < count) {
        if (stopped()) {
            co_return -1;
        }
        // sendfile() advances `position` itself and leaves the file descriptor's own offset alone.
        const ssize_t n = ::sendfile(socketDescriptor, fileDescriptor, &position, size_t(count - sent));
        if (n > 0) {
            sent += n;
            // These bytes count toward the announced length, just like the pieces passed to
            // write().
            m_bodyQueued += n;
            continue;
        }
        if (n == 0) {
            // Example: a count of 10 MiB with only 6 MiB left after the offset returns 6 MiB.
            break; // the file ended
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            fail(u"Sending the file failed: "_s + QString::fromLocal8Bit(std::strerror(errno)));
            co_return -1;
        }
        m_writable->setEnabled(true);
        co_await m_waker.sleep();
        m_writable->setEnabled(false);
    }
    co_return sent;
}

QCoro::Task<std::optional<HttpUploadResponse>> HttpUploadRequest::response(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A response that arrived early, before the body was complete, skips the wait entirely.
    while (!m_responseComplete) {
        if (!m_socket || m_failed || m_aborted) {
            co_return std::nullopt;
        }
        if (m_peerClosed) {
            fail(u"Connection closed before the response was complete"_s);
            co_return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !co_await m_waker.sleep(left)) {
            m_timedOut = true;
            fail(u"Response timed out"_s);
            co_return std::nullopt;
        }
    }
    // The body is copied out of the parser's string into the result.
    const auto &message = m_parser->parser.get();
    co_return HttpUploadResponse{static_cast<int>(message.result_int()),
                                 QByteArray(message.body().data(), qsizetype(message.body().size()))};
}

qint64 HttpUploadRequest::unsentBytes() const
{
    return m_socket ? m_socket->bytesToWrite() : 0;
}

void HttpUploadRequest::abort()
{
    if (m_aborted) {
        return;
    }
    m_aborted = true;
    // An earlier failure message is kept, so errorString() still gives the first cause.
    if (m_error.isEmpty()) {
        m_error = u"Request aborted"_s;
    }
    if (m_writable) {
        m_writable->setEnabled(false);
    }
    if (m_socket) {
        m_socket->abort();
    }
    // Waiting coroutines wake up and see m_aborted; a second call to abort() does nothing.
    m_waker.wake();
}

void HttpUploadRequest::onReadyRead()
{
    // Reading stops once the response is complete, so any bytes after it are not fed to the
    // parser.
    while (!m_responseComplete && m_socket->bytesAvailable() > 0) {
        const QByteArray data = m_socket->read(64 * 1024);
        std::size_t offset = 0;
        while (offset < std::size_t(data.size()) && !m_parser->parser.is_done()) {
            boost::system::error_code ec;
            const std::size_t used = m_parser->parser.put(
                boost::asio::const_buffer(data.constData() + offset, std::size_t(data.size()) - offset), ec);
            if (ec == http::error::need_more) {
                break;
            }
            if (ec) {
                fail(u"Invalid HTTP response: "_s + QString::fromStdString(ec.message()));
                m_socket->abort();
                return;
            }
            offset += used;
            // A put() that consumes nothing and reports no error ends the inner loop, so it cannot
            // spin.
            if (used == 0) {
                break;
            }
        }
        if (m_parser->parser.is_done()) {
            m_responseComplete = true;
        }
    }
    m_waker.wake();
}

void HttpUploadRequest::onDisconnected()
{
    // The guard is needed because both the disconnected signal and a RemoteHostClosedError lead
    // here.
    if (m_peerClosed) {
        return;
    }
    m_peerClosed = true;
    // Data still buffered in the socket is parsed before the end of the connection is judged.
    if (m_socket && m_socket->bytesAvailable() > 0) {
        onReadyRead();
    }
    // A response without a length ends with the connection.
    if (!m_responseComplete && m_parser->parser.is_header_done() && !m_failed) {
        boost::system::error_code ec;
        m_parser->parser.put_eof(ec);
        if (!ec && m_parser->parser.is_done()) {
            m_responseComplete = true;
        }
    }
    m_waker.wake();
}

void HttpUploadRequest::fail(const QString &message)
{
    if (!m_failed) {
        m_failed = true;
        m_error = message;
    }
    m_waker.wake();
}

} // namespace velacast
