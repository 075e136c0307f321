/*
 * Accepts TCP connections, wraps each in an HttpConnection and routes exchanges by method and path
 * to handlers, falling back to a catch-all handler or a 404. WebSocket upgrades take a detour: the
 * connection hands over its socket with the parsed head, which is parked in m_pendingUpgrades
 * keyed by peer address and port. When QWebSocketServer completes the handshake, the head is taken
 * back by the same key and passed with the socket to the path's WebSocket handler. Connections and
 * WebSockets are held as QPointers, so close() can abort the ones still alive.
 */
#include "http/httpserver.h"

#include "http/httpconnection.h"
#include "http/httpexchange.h"

#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

namespace velacast {

HttpServer::HttpServer(QObject *parent)
    : QObject(parent)
    , m_tcpServer(new QTcpServer(this))
    , m_webSocketServer(new QWebSocketServer(QStringLiteral("VelaCast"), QWebSocketServer::NonSecureMode, this))
{
    // Without NoProxy, an application-wide proxy setting could apply to the listening and
    // handshake sockets.
    m_tcpServer->setProxy(QNetworkProxy::NoProxy);
    m_webSocketServer->setProxy(QNetworkProxy::NoProxy);
    connect(m_tcpServer, &QTcpServer::newConnection, this, &HttpServer::_onNewConnection);
    connect(m_webSocketServer, &QWebSocketServer::newConnection, this, &HttpServer::_onWebSocketReady);
}

HttpServer::~HttpServer()
{
    close();
}

void HttpServer::route(const QByteArray &method, const QString &path, Handler handler)
{
    // The method is upper-cased here and at lookup, so "post" matches "POST". An empty method
    // registers an any-method route, and a second registration for the same pair replaces the
    // first.
    m_routes.insert({method.toUpper(), path}, std::move(handler));
}

void HttpServer::routeWebSocket(const QString &path, WebSocketHandler handler)
{
    m_webSocketRoutes.insert(path, std::move(handler));
}

void HttpServer::setFallback(Handler handler)
{
    m_fallback = std::move(handler);
}

bool HttpServer::listen(const QHostAddress &address, quint16 port)
{
    if (m_tcpServer->isListening())
        m_tcpServer->close();
    return m_tcpServer->listen(address, port);
}

bool HttpServer::isListening() const
{
    return m_tcpServer->isListening();
}

quint16 HttpServer::serverPort() const
{
    return m_tcpServer->serverPort();
}

QHostAddress HttpServer::serverAddress() const
{
    return m_tcpServer->serverAddress();
}

QString HttpServer::errorString() const
{
    return m_tcpServer->errorString();
}

QAbstractSocket::SocketError HttpServer::serverError() const
{
    return m_tcpServer->serverError();
}

void HttpServer::close()
{
    m_tcpServer->close();
    // The list is taken out before iterating. Null entries are connections that already deleted
    // themselves.
    const auto connections = std::exchange(m_connections, {});
    for (const auto &connection : connections) {
        if (connection)
            connection->abort();
    }
    // Handshakes in progress: their sockets belong to the WebSocket server until the upgrade completes.
    const auto handshaking = m_webSocketServer->findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly);
    for (QTcpSocket *socket : handshaking)
        socket->abort();
    const auto webSockets = std::exchange(m_webSockets, {});
    for (const auto &socket : webSockets) {
        if (socket && socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();
    }
    m_pendingUpgrades.clear();
}

QHostAddress HttpServer::normalisedAddress(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        bool isV4 = false;
        const quint32 v4 = address.toIPv4Address(&isV4);
        if (isV4)
            return QHostAddress(v4);
    }
    return address;
}

void HttpServer::_onNewConnection()
{
    while (QTcpSocket *socket = m_tcpServer->nextPendingConnection()) {
        // Small frames (session messages) must not wait for the peer's delayed acknowledgement.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto *connection = new HttpConnection(socket, this);
        // Dead entries are pruned on each accept, so the list tracks only live connections.
        m_connections.removeIf([](const QPointer<HttpConnection> &c) { return c.isNull(); });
        m_connections.append(connection);
    }
}

void HttpServer::_dispatch(HttpExchange *exchange)
{
    const HttpRequest &request = exchange->request();
    auto it = m_routes.constFind({request.method.toUpper(), request.path});
    if (it == m_routes.constEnd())
        it = m_routes.constFind({QByteArray(), request.path});
    // An empty handler stored for the route is treated like no route.
    if (it != m_routes.constEnd() && *it) {
        (*it)(exchange);
        return;
    }
    if (m_fallback) {
        m_fallback(exchange);
        return;
    }
    exchange->respond(404, QByteArrayLiteral("text/plain; charset=utf-8"), QByteArrayLiteral("Not found"));
}

bool HttpServer::_hasWebSocketRoute(const QString &path) const
{
    return m_webSocketRoutes.contains(path);
}

void HttpServer::_handOverUpgrade(QTcpSocket *socket, const HttpRequest &request)
{
    m_pendingUpgrades.insert({request.remoteAddress.toString(), request.remotePort}, request);
    socket->setParent(m_webSocketServer);
    // In Qt a read buffer size of 0 means unlimited, so the WebSocket side reads without the
    // connection's bound.
    socket->setReadBufferSize(0);
    // A failed handshake leaves the socket to the WebSocket server; forget its head then.
    const auto key = std::pair{request.remoteAddress.toString(), request.remotePort};
    connect(socket, &QObject::destroyed, this, [this, key] { m_pendingUpgrades.remove(key); });
    m_webSocketServer->handleConnection(socket);
}

void HttpServer::_onWebSocketReady()
{
    while (QWebSocket *socket = m_webSocketServer->nextPendingConnection()) {
        const QHostAddress remote = normalisedAddress(socket->peerAddress());
        const auto key = std::pair{remote.toString(), socket->peerPort()};
        HttpRequest request = m_pendingUpgrades.take(key);
        // An empty method means no parked head was found for this peer. A minimal request is
        // rebuilt from the socket, so handlers still get the path and address.
        if (request.method.isEmpty()) {
            request.method = QByteArrayLiteral("GET");
            request.path = socket->requestUrl().path();
            request.target = socket->requestUrl().path(QUrl::FullyEncoded).toUtf8();
            request.remoteAddress = remote;
            request.remotePort = socket->peerPort();
            request.webSocketUpgrade = true;
        }
        const auto handler = m_webSocketRoutes.value(request.path);
        // A path with no WebSocket route is aborted and the socket deleted, and the loop moves on
        // to the next pending socket.
        if (!handler) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setProxy(QNetworkProxy::NoProxy);
        m_webSockets.removeIf([](const QPointer<QWebSocket> &s) { return s.isNull(); });
        m_webSockets.append(socket);
        handler(socket, request);
    }
}

} // namespace velacast
