#pragma once

#include "http/httprequest.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <memory>

class QTcpSocket;

namespace velacast {

class HttpExchange;
class HttpServer;

// One accepted TCP connection of an HttpServer: parses request heads, feeds request bodies to the current exchange
// on demand and writes its response. Internal to HttpServer; owns its socket until a WebSocket upgrade hands the
// socket to QtWebSockets. Deletes itself when the socket disconnects.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 readBufferSize = 1024 * 1024;
    static constexpr quint32 headerLimit = 16 * 1024;
    // How long a closing connection keeps draining what the client still sends.
    static constexpr int lingerMs = 2000;

    HttpConnection(QTcpSocket *socket, HttpServer *server);
    ~HttpConnection() override;

    void abort();

private:
    friend class HttpExchange;

    enum class State { head, body, closing };

    void _onReadyRead();
    void _onDisconnected();
    void _parseHead();
    void _rejectHead(int status);
    void _closeGracefully();
    // Body bytes of the current request, at most maxSize, from what the socket has buffered.
    QByteArray _readBody(qint64 maxSize);
    // Same into the caller's buffer; returns the count copied (0 when none are there yet).
    qint64 _readBodyInto(char *data, qint64 maxSize);
    // A Content-Length body: taken straight from the socket, without the parser.
    qint64 _readRawBody(char *data, qint64 maxSize);
    // A Content-Length body moved from the socket to fileFd without passing through this process (Linux splice);
    // see HttpExchange::spliceBodyTo for the results.
    qint64 _spliceBodyTo(int fileFd, qint64 maxSize);
    // Writes the socket's buffered body bytes to fileFd; false when the file refused them.
    bool _drainBufferedBodyTo(int fileFd, qint64 wanted, qint64 &produced);
    // A chunked body: the parser removes the framing.
    qint64 _readParsedBody(char *data, qint64 maxSize);
    [[nodiscard]] bool _bodyComplete() const;
    void _write(const QByteArray &bytes);
    [[nodiscard]] qint64 _bytesToWrite() const;
    // The exchange finished its response; close or wait for the next request.
    void _responseFinished(HttpExchange *exchange, bool closeConnection);

    struct Parser;
    QTcpSocket *m_socket = nullptr;
    QPointer<HttpServer> m_server;
    std::unique_ptr<Parser> m_parser;
    QPointer<HttpExchange> m_exchange;
    State m_state = State::head;
    QByteArray m_peekBuffer;
    bool m_sendingShutDown = false;
    // Pipe between socket and file for spliced bodies, made on first use; -1 when there is none.
    int m_splicePipe[2] = {-1, -1};
    void _closeSplicePipe();
};

} // namespace velacast
