#include "http/httpconnection.h"

#include "http/httpexchange.h"
#include "http/httpserver.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <cerrno>
#include <limits>
#include <optional>

#include <sys/socket.h>
#include <unistd.h>

#ifdef __linux__
#include <fcntl.h>
#endif

namespace velacast {

namespace http = boost::beast::http;

struct HttpConnection::Parser
{
    Parser()
    {
        parser.header_limit(headerLimit);
        // Boost 1.74 rejects every Content-Length body when the limit is boost::none; use the largest value instead.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    }

    http::request_parser<http::buffer_body> parser;
    // Head bytes the parser took but that are still unread on the socket (they stay there for a WebSocket upgrade).
    qint64 headBytes = 0;
    // A Content-Length body is read past the parser: these are the bytes still to come.
    std::optional<quint64> rawRemaining;
    // A read on the descriptor saw the end or an error; the socket reports it itself, so only its buffer is read.
    bool descriptorDone = false;
};

namespace {

bool headerHasToken(const http::request<http::buffer_body> &message, http::field field, std::string_view token)
{
    const auto range = message.equal_range(field);
    for (auto it = range.first; it != range.second; ++it) {
        const auto value = it->value();
        const QByteArray lower = QByteArray(value.data(), qsizetype(value.size())).toLower();
        for (const QByteArray &part : lower.split(',')) {
            if (part.trimmed() == QByteArrayView(token.data(), qsizetype(token.size())))
                return true;
        }
    }
    return false;
}

QByteArray statusLine(int status)
{
    const auto reason = http::obsolete_reason(http::int_to_status(unsigned(status)));
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + QByteArray(reason.data(), qsizetype(reason.size()))
        + "\r\n";
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, HttpServer *server)
    : QObject(server)
    , m_socket(socket)
    , m_server(server)
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(readBufferSize);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::_onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::_onDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError && m_socket
            && m_socket->state() == QAbstractSocket::UnconnectedState)
            _onDisconnected();
    });
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
        if (m_exchange)
            Q_EMIT m_exchange->bytesWritten(bytes);
    });
    // Bytes may have arrived before this object connected to the socket.
    QTimer::singleShot(0, this, &HttpConnection::_onReadyRead);
}

HttpConnection::~HttpConnection()
{
    if (m_exchange && !m_exchange->finished())
        m_exchange->_fail(QStringLiteral("connection closed"));
    _closeSplicePipe();
}

void HttpConnection::_closeSplicePipe()
{
    for (int &fd : m_splicePipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void HttpConnection::abort()
{
    if (m_socket)
        m_socket->abort();
    _onDisconnected();
}

void HttpConnection::_onReadyRead()
{
    if (!m_socket)
        return;
    switch (m_state) {
    case State::head:
        _parseHead();
        break;
    case State::body:
        if (m_exchange)
            Q_EMIT m_exchange->readyRead();
        break;
    case State::closing:
        m_socket->readAll();
        break;
    }
}

void HttpConnection::_onDisconnected()
{
    if (m_state == State::closing && !m_socket)
        return;
    m_state = State::closing;
    if (m_exchange && !m_exchange->finished()) {
        m_exchange->_fail(QStringLiteral("connection closed"));
        m_exchange->m_connection = nullptr;
    }
    m_exchange = nullptr;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    deleteLater();
}

void HttpConnection::_parseHead()
{
    if (m_exchange || !m_socket)
        return;
    if (!m_parser)
        m_parser = std::make_unique<Parser>();
    const qint64 available = m_socket->bytesAvailable();
    if (available <= m_parser->headBytes)
        return;
    const qint64 wanted = std::min<qint64>(available, m_parser->headBytes + headerLimit + 4);
    m_peekBuffer.resize(wanted);
    const qint64 peeked = m_socket->peek(m_peekBuffer.data(), wanted);
    if (peeked <= m_parser->headBytes)
        return;

    boost::system::error_code error;
    const auto consumed = m_parser->parser.put(
        boost::asio::buffer(m_peekBuffer.constData() + m_parser->headBytes,
                            std::size_t(peeked - m_parser->headBytes)),
        error);
    m_parser->headBytes += qint64(consumed);
    if (error == http::error::need_more && !m_parser->parser.is_header_done()) {
        if (peeked >= qint64(headerLimit))
            _rejectHead(431);
        return;
    }
    if (error && error != http::error::need_more && error != http::error::need_buffer) {
        _rejectHead(error == http::error::header_limit ? 431 : 400);
        return;
    }
    if (!m_parser->parser.is_header_done())
        return;

    const auto &message = m_parser->parser.get();
    HttpRequest request;
    const auto method = message.method_string();
    request.method = QByteArray(method.data(), qsizetype(method.size()));
    const auto target = message.target();
    request.target = QByteArray(target.data(), qsizetype(target.size()));
    const QUrl url = QUrl::fromEncoded(request.target);
    request.path = url.path(QUrl::FullyDecoded);
    request.query = QUrlQuery(url);
    for (const auto &field : message) {
        const auto name = field.name_string();
        const auto value = field.value();
        request.headers.append({QByteArray(name.data(), qsizetype(name.size())),
                                QByteArray(value.data(), qsizetype(value.size()))});
    }
    request.remoteAddress = HttpServer::normalisedAddress(m_socket->peerAddress());
    request.remotePort = m_socket->peerPort();
    if (const auto length = m_parser->parser.content_length())
        request.contentLength = *length;
    request.chunked = m_parser->parser.chunked();
    request.keepAlive = m_parser->parser.keep_alive();
    request.webSocketUpgrade = message.method() == http::verb::get
        && headerHasToken(message, http::field::connection, "upgrade")
        && headerHasToken(message, http::field::upgrade, "websocket");

    if (request.webSocketUpgrade && m_server && m_server->_hasWebSocketRoute(request.path)) {
        // The socket changes owner: QtWebSockets reads the request again from the still unread bytes.
        QTcpSocket *socket = m_socket;
        m_socket = nullptr;
        socket->disconnect(this);
        m_state = State::closing;
        m_server->_handOverUpgrade(socket, request);
        deleteLater();
        return;
    }

    // The head is ours: take it off the socket.
    m_socket->skip(m_parser->headBytes);
    m_parser->headBytes = 0;
    m_parser->parser.eager(true);
    if (!m_parser->parser.chunked() && !m_parser->parser.is_done()) {
        if (const auto length = m_parser->parser.content_length())
            m_parser->rawRemaining = *length;
    }
    m_state = State::body;

    const bool expectContinue = headerHasToken(message, http::field::expect, "100-continue");
    auto *exchange = new HttpExchange(this, std::move(request), m_server.data());
    m_exchange = exchange;
    if (m_server)
        m_server->_dispatch(exchange);
    if (!m_socket || m_exchange != exchange)
        return;
    if (expectContinue && !exchange->headWritten() && !_bodyComplete())
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    if (m_socket->bytesAvailable() > 0 && !_bodyComplete()) {
        QPointer<HttpExchange> guard(exchange);
        QTimer::singleShot(0, this, [this, guard] {
            if (guard && guard == m_exchange && m_state == State::body)
                Q_EMIT guard->readyRead();
        });
    }
}

void HttpConnection::_rejectHead(int status)
{
    m_state = State::closing;
    const QByteArray body = status == 431 ? QByteArrayLiteral("Request header fields too large")
                                          : QByteArrayLiteral("Bad request");
    m_socket->write(statusLine(status) + "content-type: text/plain; charset=utf-8\r\ncontent-length: "
                    + QByteArray::number(body.size()) + "\r\nconnection: close\r\n\r\n" + body);
    _closeGracefully();
}

void HttpConnection::_closeGracefully()
{
    // Closing a socket that still holds unread request bytes makes the system send a reset, and the client may lose
    // the response before reading it. So: send everything, end the sending side, drop what still comes in until the
    // client closes, and give up after a short while.
    m_state = State::closing;
    if (!m_socket)
        return;
    m_socket->readAll();
    connect(m_socket, &QTcpSocket::readyRead, this, [this] {
        if (m_socket)
            m_socket->readAll();
    });
    auto shutdownWhenFlushed = [this] {
        if (m_socket && m_socket->bytesToWrite() == 0 && !m_sendingShutDown) {
            m_sendingShutDown = true;
            if (::shutdown(int(m_socket->socketDescriptor()), SHUT_WR) != 0)
                m_socket->disconnectFromHost();
        }
    };
    connect(m_socket, &QTcpSocket::bytesWritten, this, shutdownWhenFlushed);
    m_socket->flush();
    shutdownWhenFlushed();
    QTimer::singleShot(lingerMs, this, [this] { abort(); });
}

QByteArray HttpConnection::_readBody(qint64 maxSize)
{
    QByteArray out;
    if (_bodyComplete() || maxSize <= 0)
        return out;
    out.resize(maxSize);
    out.resize(_readBodyInto(out.data(), maxSize));
    return out;
}

qint64 HttpConnection::_readBodyInto(char *data, qint64 maxSize)
{
    if (!m_socket || !m_parser || m_state != State::body || maxSize <= 0 || _bodyComplete())
        return 0;
    return m_parser->rawRemaining ? _readRawBody(data, maxSize) : _readParsedBody(data, maxSize);
}

qint64 HttpConnection::_readRawBody(char *data, qint64 maxSize)
{
    Parser &parser = *m_parser;
    // Never past the body, so that the next request's bytes stay on the socket.
    const qint64 wanted = qint64(std::min<quint64>(quint64(maxSize), *parser.rawRemaining));
    // What the socket already holds comes first.
    qint64 produced = std::max<qint64>(m_socket->read(data, wanted), 0);
    // Then straight from the descriptor: this skips the copy through the socket's own buffer. The socket only sees
    // the bytes that arrive while the event loop runs; an end or error seen here is left for it to report.
    const int fd = int(m_socket->socketDescriptor());
    while (produced < wanted && !parser.descriptorDone && fd >= 0) {
        const ssize_t n = ::recv(fd, data + produced, std::size_t(wanted - produced), MSG_DONTWAIT);
        if (n > 0) {
            produced += qint64(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            parser.descriptorDone = true;
        break;
    }
    *parser.rawRemaining -= quint64(produced);
    return produced;
}

bool HttpConnection::_drainBufferedBodyTo(int fileFd, qint64 wanted, qint64 &produced)
{
    while (produced < wanted && m_socket->bytesAvailable() > 0) {
        m_peekBuffer.resize(std::min<qint64>(wanted - produced, 256 * 1024));
        const qint64 got = m_socket->read(m_peekBuffer.data(), m_peekBuffer.size());
        if (got <= 0)
            break;
        produced += got;
        *m_parser->rawRemaining -= quint64(got);
        for (qint64 written = 0; written < got;) {
            const ssize_t n = ::write(fileFd, m_peekBuffer.constData() + written, std::size_t(got - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            written += qint64(n);
        }
    }
    return true;
}

qint64 HttpConnection::_spliceBodyTo(int fileFd, qint64 maxSize)
{
#ifdef __linux__
    if (!m_socket || !m_parser || m_state != State::body || _bodyComplete())
        return 0;
    Parser &parser = *m_parser;
    if (!parser.rawRemaining || fileFd < 0)
        return HttpExchange::spliceUnsupported;
    if (m_splicePipe[0] < 0) {
        if (::pipe2(m_splicePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
            m_splicePipe[0] = m_splicePipe[1] = -1;
            return HttpExchange::spliceUnsupported;
        }
        // A larger pipe moves more per call; the system may refuse, the default size works too.
        (void)::fcntl(m_splicePipe[1], F_SETPIPE_SZ, 1024 * 1024);
    }
    if (maxSize <= 0)
        return 0;
    // Never past the body, so that the next request's bytes stay on the socket.
    const qint64 wanted = qint64(std::min<quint64>(quint64(maxSize), *parser.rawRemaining));
    // What the socket already holds comes first, written as usual.
    qint64 produced = 0;
    if (!_drainBufferedBodyTo(fileFd, wanted, produced)) {
        _closeSplicePipe();
        return HttpExchange::spliceFileError;
    }
    // Then socket -> pipe -> file inside the system. As with the direct reads, an end or error seen here is left
    // for the socket to report.
    const int socketFd = int(m_socket->socketDescriptor());
    while (produced < wanted && !parser.descriptorDone && socketFd >= 0) {
        const ssize_t in = ::splice(socketFd, nullptr, m_splicePipe[1], nullptr, std::size_t(wanted - produced),
                                    SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (in < 0 && errno == EINTR)
            continue;
        if (in <= 0) {
            if (in == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                parser.descriptorDone = true;
            break;
        }
        // The bytes left the socket: they count as read whatever happens to the file.
        *parser.rawRemaining -= quint64(in);
        produced += qint64(in);
        for (ssize_t moved = 0; moved < in;) {
            const ssize_t out = ::splice(m_splicePipe[0], nullptr, fileFd, nullptr, std::size_t(in - moved),
                                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (out < 0 && errno == EINTR)
                continue;
            if (out <= 0) {
                // The pipe may still hold bytes of this body; a fresh one serves the next request.
                _closeSplicePipe();
                return HttpExchange::spliceFileError;
            }
            moved += out;
        }
    }
    return produced;
#else
    Q_UNUSED(fileFd);
    Q_UNUSED(maxSize);
    return HttpExchange::spliceUnsupported;
#endif
}

qint64 HttpConnection::_readParsedBody(char *data, qint64 maxSize)
{
    qint64 produced = 0;
    while (produced < maxSize && !m_parser->parser.is_done()) {
        const qint64 available = m_socket->bytesAvailable();
        if (available <= 0)
            break;
        // At most what the body still needs, so that the next request's bytes stay on the socket.
        qint64 wanted = std::min<qint64>(available, std::max<qint64>(maxSize - produced, 64));
        if (const auto remaining = m_parser->parser.content_length_remaining())
            wanted = std::min<qint64>(wanted, qint64(*remaining));
        m_peekBuffer.resize(wanted);
        const qint64 peeked = m_socket->peek(m_peekBuffer.data(), wanted);
        if (peeked <= 0)
            break;
        auto &body = m_parser->parser.get().body();
        body.data = data + produced;
        body.size = std::size_t(maxSize - produced);
        body.more = true;
        boost::system::error_code error;
        const auto consumed =
            m_parser->parser.put(boost::asio::buffer(m_peekBuffer.constData(), std::size_t(peeked)), error);
        produced = maxSize - qint64(body.size);
        body.data = nullptr;
        body.size = 0;
        if (consumed > 0)
            m_socket->skip(qint64(consumed));
        if (error == http::error::need_buffer || error == http::error::need_more) {
            if (consumed == 0)
                break;
            continue;
        }
        if (error) {
            if (m_exchange)
                m_exchange->_fail(QStringLiteral("malformed request body"));
            abort();
            return produced;
        }
        if (consumed == 0)
            break;
    }
    return produced;
}

bool HttpConnection::_bodyComplete() const
{
    if (!m_parser)
        return false;
    return m_parser->rawRemaining ? *m_parser->rawRemaining == 0 : m_parser->parser.is_done();
}

void HttpConnection::_write(const QByteArray &bytes)
{
    if (m_socket)
        m_socket->write(bytes);
}

qint64 HttpConnection::_bytesToWrite() const
{
    return m_socket ? m_socket->bytesToWrite() : 0;
}

void HttpConnection::_responseFinished(HttpExchange *exchange, bool closeConnection)
{
    if (exchange != m_exchange)
        return;
    m_exchange = nullptr;
    if (!m_socket)
        return;
    if (closeConnection || !_bodyComplete()) {
        _closeGracefully();
        return;
    }
    m_parser.reset();
    m_state = State::head;
    if (m_socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &HttpConnection::_onReadyRead);
}

} // namespace velacast
