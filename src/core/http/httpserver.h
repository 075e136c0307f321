#pragma once

#include "http/httprequest.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace velacast {

class HttpConnection;
class HttpExchange;

// A small HTTP/1.1 server for the LAN: the session hub and the direct receiver both stand on it.
//
// - Requests are parsed by Boost.Beast's parser; heads above 16 KiB are answered 431, malformed ones 400.
// - Plain requests go to the handler registered for their exact (method, path); an empty method matches any
//   method. Requests that match no route go to the fallback, else are answered 404.
// - A WebSocket upgrade whose exact path has a WebSocket route is handed to QtWebSockets (no TLS); the handler gets
//   the open QWebSocket together with the request head, remote address included. An upgrade request for a path
//   without a WebSocket route is treated as a plain request.
// - Request bodies stream to the handler with backpressure (see HttpExchange). "Expect: 100-continue" is answered
//   after the handler was called unless it already answered.
// - Several requests may follow one another on a connection (keep-alive); a connection whose request body was not
//   read to its end is closed after the response.
//
// Remote addresses are normalised: on a dual-stack listener an IPv4 peer appears as "::ffff:a.b.c.d"; the server
// reports it as "a.b.c.d".
class HttpServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(HttpExchange *exchange)>;
    // Ownership of the socket passes to the handler (it is a child of this server until reparented; delete it
    // once done with it). The socket is already open.
    using WebSocketHandler = std::function<void(QWebSocket *socket, const HttpRequest &request)>;

    explicit HttpServer(QObject *parent = nullptr);
    ~HttpServer() override;

    void route(const QByteArray &method, const QString &path, Handler handler);
    void routeWebSocket(const QString &path, WebSocketHandler handler);
    void setFallback(Handler handler);

    // Starts listening; port 0 picks a free port (see serverPort()). Returns false when the bind failed.
    bool listen(const QHostAddress &address, quint16 port);
    [[nodiscard]] bool isListening() const;
    [[nodiscard]] quint16 serverPort() const;
    [[nodiscard]] QHostAddress serverAddress() const;
    [[nodiscard]] QString errorString() const;
    // Why the last listen() failed.
    [[nodiscard]] QAbstractSocket::SocketError serverError() const;

    // Stops listening and aborts every connection this server accepted: plain connections (their exchanges fail),
    // handshakes in progress and upgraded WebSockets that are still open. The server can listen again afterwards.
    void close();

    [[nodiscard]] static QHostAddress normalisedAddress(const QHostAddress &address);

private:
    friend class HttpConnection;

    void _onNewConnection();
    void _onWebSocketReady();
    void _dispatch(HttpExchange *exchange);
    [[nodiscard]] bool _hasWebSocketRoute(const QString &path) const;
    // Takes over a socket whose unread bytes start with a WebSocket upgrade request.
    void _handOverUpgrade(QTcpSocket *socket, const HttpRequest &request);

    QTcpServer *m_tcpServer = nullptr;
    QWebSocketServer *m_webSocketServer = nullptr;
    QHash<std::pair<QByteArray, QString>, Handler> m_routes;
    QHash<QString, WebSocketHandler> m_webSocketRoutes;
    Handler m_fallback;
    QList<QPointer<HttpConnection>> m_connections;
    QList<QPointer<QWebSocket>> m_webSockets;
    // Upgrade heads waiting for their handshake to finish, keyed by the peer's address and port.
    QHash<std::pair<QString, quint16>, HttpRequest> m_pendingUpgrades;
};

} // namespace velacast
