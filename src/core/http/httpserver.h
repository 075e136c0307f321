#pragma once

#include "http/httprequest.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

#include <QTimer>

#include <chrono>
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
// - Every connection is bounded in time and space (see Options): a head must arrive in time, an idle kept-alive
//   connection is closed, a body or response that stops moving ends its connection, one remote address holds a
//   limited number of plain connections, and a client that sends requests without reading the answers is not read
//   from until it took them. Running out of file descriptors pauses accepting briefly and closes the connections
//   that wait longest for a request, so the server keeps answering instead of spinning.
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

    struct Options
    {
        // A request head must be complete this long after the connection opened, or after its first byte arrived
        // on a kept-alive connection.
        std::chrono::milliseconds headTimeout{15000};
        // A kept-alive connection without a request in progress is closed after this long.
        std::chrono::milliseconds idleTimeout{60000};
        // A request body the handler waits for, or response bytes the client does not take, that make no progress
        // for this long end the connection (the exchange fails).
        std::chrono::milliseconds stallTimeout{60000};
        // Plain HTTP connections one remote address may hold at once (upgraded WebSockets are not counted); further
        // connections are closed as soon as they are accepted.
        int maxConnectionsPerAddress = 128;
        // While more response bytes than this wait for the client to take them, no further request of the
        // connection is read (TCP then slows the client down).
        qint64 maxUnsentResponseBytes = 1024 * 1024;
        // How long accepting pauses after the process ran out of file descriptors.
        std::chrono::milliseconds acceptPause{100};
    };

    explicit HttpServer(QObject *parent = nullptr);
    explicit HttpServer(const Options &options, QObject *parent = nullptr);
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

    // Applies to connections accepted afterwards.
    void setOptions(const Options &options) { m_options = options; }
    [[nodiscard]] const Options &options() const { return m_options; }

private:
    friend class HttpConnection;

    void _onNewConnection();
    void _onAcceptError(QAbstractSocket::SocketError error);
    void _connectionGone(const QHostAddress &remote);
    void _onWebSocketReady();
    void _dispatch(HttpExchange *exchange);
    [[nodiscard]] bool _hasWebSocketRoute(const QString &path) const;
    // Takes over a socket whose unread bytes start with a WebSocket upgrade request.
    void _handOverUpgrade(QTcpSocket *socket, const HttpRequest &request);

    Options m_options;
    QTcpServer *m_tcpServer = nullptr;
    QTimer m_acceptPause;
    // Plain connections per normalised remote address.
    QHash<QHostAddress, int> m_connectionsPerAddress;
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
