/*
 * Connects to a session hub's WebSocket route and turns its frames into JSON messages. connectTo
 * builds a fresh socket and waits, through a ConnectWaiter, for it to open, fail or time out. On
 * success it adopts the socket, starts the ping timer and flushes the outbox. send echoes each
 * message locally, then writes it or queues it; a failed write queues it and drops the socket.
 * _forgetSocket is the one teardown path for the socket and the ping timer, used on disconnect,
 * error, missed pong and close. After close() every entry point returns early.
 */
#include "messaging/wsmessagingservice.h"
#include "protocol/jsonparse.h"

#include <QCoroSignal>
#include <QAbstractSocket>
#include <QNetworkProxy>
#include <QStringDecoder>
#include <QTimer>
#include <QWebSocket>

using namespace Qt::StringLiterals;

namespace velacast {

namespace {

// Ends when the socket is open, failed, or the time ran out. Owns nothing; deleted by its waiter.
class ConnectWaiter : public QObject
{
    Q_OBJECT
public:
    // Every signal that can end a connect attempt goes through finish, so the first one decides
    // the outcome. A later one, such as the disconnected that follows an error, is ignored. The
    // timer is parented to the waiter and dies with it.
    ConnectWaiter(QWebSocket *socket, std::chrono::milliseconds timeout)
    {
        connect(socket, &QWebSocket::connected, this, [this] { finish(Outcome::connected); });
        connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                [this, socket](QAbstractSocket::SocketError) {
                    // The error text is read when the error is reported, before connectTo aborts
                    // the socket.
                    errorText = socket->errorString();
                    finish(Outcome::failed);
                });
        connect(socket, &QWebSocket::disconnected, this, [this] { finish(Outcome::failed); });
        connect(socket, &QObject::destroyed, this, [this] { finish(Outcome::failed); });
        QTimer::singleShot(timeout, this, [this] { finish(Outcome::timedOut); });
    }

    enum class Outcome { pending, connected, failed, timedOut };
    Outcome outcome = Outcome::pending;
    QString errorText;

Q_SIGNALS:
    void done();

private:
    // The first call wins, so done is emitted at most once per waiter.
    void finish(Outcome result)
    {
        if (outcome != Outcome::pending)
            return;
        outcome = result;
        Q_EMIT done();
    }
};

} // namespace

WsMessagingService::WsMessagingService(QObject *parent)
    : WsMessagingService(Options{}, parent)
{
}

WsMessagingService::WsMessagingService(Options options, QObject *parent)
    : MessagingService(parent)
    , m_options(options)
{
}

// Detaching first keeps the signals raised by abort() from reaching this object while it is being
// destroyed.
WsMessagingService::~WsMessagingService()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

QString WsMessagingService::hubAddress(const QString &host, int port)
{
    QString bracketed = host;
    if (host.contains(u':') && !host.startsWith(u'['))
        bracketed = u'[' + host + u']';
    return u"ws://%1:%2/ws"_s.arg(bracketed).arg(port);
}

bool WsMessagingService::isConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

QCoro::Task<std::optional<QString>> WsMessagingService::connectTo(QString host, int port)
{
    const QString address = hubAddress(host, port);
    if (m_closed)
        co_return u"messaging service closed"_s;
    // A second call made while the first is still waiting returns nothing at once, without waiting
    // for that attempt.
    if (isConnected() || m_connecting)
        co_return std::nullopt;
    m_connecting = true;
    // Lets the coroutine tell, after resuming, whether the service was destroyed while it waited;
    // members must not be touched then.
    QPointer<WsMessagingService> self(this);

    // Any earlier socket is dropped before the new one is made, so at most one socket is held in
    // m_socket.
    _forgetSocket();
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setProxy(QNetworkProxy::NoProxy);
    // Listen before opening: frames sent right after the handshake arrive before open() is reported.
    connect(socket, &QWebSocket::textMessageReceived, this, &WsMessagingService::_onText);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &WsMessagingService::_onBinary);
    connect(socket, &QWebSocket::pong, this, [this] { m_pongPending = false; });

    ConnectWaiter waiter(socket, m_options.connectTimeout);
    socket->open(QUrl(address));
    // open() may report failure synchronously, and awaiting done after it was already emitted
    // would never resume, so the outcome is checked first.
    if (waiter.outcome == ConnectWaiter::Outcome::pending)
        co_await qCoro(&waiter, &ConnectWaiter::done);
    if (!self)
        co_return u"messaging service destroyed"_s;

    // A connect that succeeds after close() ran is discarded too. The socket was never stored in
    // m_socket, so each failure path detaches, aborts and deletes it here.
    if (waiter.outcome != ConnectWaiter::Outcome::connected || m_closed) {
        m_connecting = false;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        if (m_closed)
            co_return u"messaging service closed"_s;
        if (waiter.outcome == ConnectWaiter::Outcome::timedOut)
            co_return u"WS connect timeout: "_s + address;
        co_return waiter.errorText.isEmpty() ? u"WS connect failed: "_s + address : waiter.errorText;
    }

    m_socket = socket;
    // QWebSocket offers no socket options; its TCP socket is its child. Session messages are small and must not
    // wait behind Nagle's algorithm.
    if (auto *tcp = socket->findChild<QAbstractSocket *>())
        tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Comparing with m_socket keeps a late signal from an older socket from tearing down a newer
    // connection.
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (m_socket == socket)
            _forgetSocket();
    });
    // An error on a socket that is still connected does not drop it; only errors that leave it
    // disconnected do.
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this, socket] {
        if (m_socket == socket && socket->state() != QAbstractSocket::ConnectedState)
            _forgetSocket();
    });
    // Cleared so the first tick after connecting sends a ping instead of treating the hub as gone.
    m_pongPending = false;
    m_pingTimer = new QTimer(this);
    connect(m_pingTimer, &QTimer::timeout, this, &WsMessagingService::_ping);
    m_pingTimer->start(m_options.pingInterval);

    m_connecting = false;
    // Queued messages go out in their original order before any message sent later.
    _flushOutbox();
    co_return std::nullopt;
}

// Each tick either sends a ping and marks a pong as pending, or, if the previous ping is still
// unanswered, drops the connection. A hub therefore has one interval (5 s by default) to answer.
void WsMessagingService::_ping()
{
    if (!m_socket)
        return;
    // A hub that did not answer the previous ping within the interval is gone.
    if (m_pongPending) {
        // Kept because _forgetSocket clears m_socket; abort() then ends the TCP connection at
        // once, while deletion stays deferred.
        QWebSocket *socket = m_socket;
        _forgetSocket();
        socket->abort();
        return;
    }
    m_pongPending = true;
    m_socket->ping();
}

void WsMessagingService::send(const Json &message)
{
    if (m_closed)
        return;
    // The replace handler substitutes invalid UTF-8 in strings instead of throwing.
    const QString text = QString::fromStdString(message.dump(-1, ' ', false, Json::error_handler_t::replace));
    // The echo comes before delivery is tried, so listeners see their own message even when it
    // only reaches the outbox.
    Q_EMIT messageReceived(message);
    if (!m_socket) {
        m_outbox.append(text);
        return;
    }
    // A result of zero bytes counts as failure. The message goes back to the outbox and the
    // connection is dropped, so the next connectTo resends it.
    if (m_socket->state() != QAbstractSocket::ConnectedState || m_socket->sendTextMessage(text) <= 0) {
        m_outbox.append(text);
        _forgetSocket();
    }
}

void WsMessagingService::_flushOutbox()
{
    // The whole queue is taken first so that failed sends can be re-queued, in order, into the
    // emptied list.
    const QStringList pending = std::exchange(m_outbox, {});
    for (const QString &text : pending) {
        if (!isConnected() || m_socket->sendTextMessage(text) <= 0)
            m_outbox.append(text);
    }
}

// Marks the service closed first, so a connect in flight and incoming frames stop, and queued
// messages are discarded. An open socket gets a close handshake and up to one second for
// disconnected; after that it is aborted either way.
QCoro::Task<> WsMessagingService::close()
{
    if (m_closed)
        co_return;
    m_closed = true;
    m_connecting = false;
    m_outbox.clear();
    QPointer<WsMessagingService> self(this);
    // The QPointer becomes null if the deferred deletion scheduled by _forgetSocket runs during
    // the wait.
    QPointer<QWebSocket> socket = m_socket;
    _forgetSocket();
    if (socket && socket->state() == QAbstractSocket::ConnectedState) {
        socket->close();
        if (socket && socket->state() != QAbstractSocket::UnconnectedState)
            co_await qCoro(socket.data(), &QWebSocket::disconnected, std::chrono::milliseconds(1000));
    }
    if (socket) {
        socket->abort();
        socket->deleteLater();
    }
    // closed is emitted only when the service still exists after the wait.
    if (self)
        Q_EMIT closed();
}

// Does nothing when no socket or timer is held, so every teardown path may call it. Detaching
// before deleteLater stops the socket's later disconnected or error signals from re-entering.
void WsMessagingService::_forgetSocket()
{
    if (m_pingTimer) {
        m_pingTimer->stop();
        m_pingTimer->deleteLater();
        m_pingTimer = nullptr;
    }
    if (m_socket) {
        QWebSocket *socket = m_socket;
        m_socket = nullptr;
        socket->disconnect(this);
        socket->deleteLater();
    }
}

void WsMessagingService::_onText(const QString &text)
{
    _deliver(text.toUtf8());
}

void WsMessagingService::_onBinary(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(data);
    // A binary frame is delivered only when all of its bytes decode as UTF-8; any invalid sequence
    // drops the frame.
    if (decoder.hasError())
        return;
    _deliver(text.toUtf8());
}

void WsMessagingService::_deliver(const QByteArray &utf8)
{
    if (m_closed)
        return;
    Json message = parseJson(utf8);
    // A frame that does not parse, or whose top-level value is not an object, is dropped silently.
    if (message.is_discarded() || !message.is_object())
        return;
    Q_EMIT messageReceived(message);
}

} // namespace velacast

#include "wsmessagingservice.moc"
