/*
 * Forwards each connection accepted on a free loopback port to the target port, and bends the
 * upload on the way. Each connection gets a Link that holds both sockets and their state.
 * onClientData buffers the request head up to its blank line, records the target and two headers
 * as a Post, and asks the planner for that POST's plan. pump then moves the head and the body
 * bytes to the server within the plan's limits. Answers travel back in the server socket's
 * readyRead handler, and close ends both sides only once.
 */
#include "uploadproxy.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

namespace velacast::test {

struct UploadProxy::Link
{
    // The accepted socket, and the proxy's own connection to the target.
    QTcpSocket *client = nullptr;
    QTcpSocket *server = nullptr;
    QTimer *pacer = nullptr;
    // Before headDone, the bytes read so far while looking for the head's end; afterwards, the
    // head and the early body bytes still to be written to the server.
    QByteArray head;
    bool headDone = false;
    Plan plan;
    // Body bytes written to the server so far, checked against bodyLimit.
    qint64 bodyPassed = 0;
    qint64 bodyLimit = -1; // -1: no limit
    bool closed = false;
};

UploadProxy::UploadProxy(quint16 targetPort, QObject *parent)
    : QObject(parent)
    , m_targetPort(targetPort)
{
    // NoProxy keeps system proxy settings away from these sockets; port 0 lets the system pick a
    // free port, which port() reads back.
    m_server.setProxy(QNetworkProxy::NoProxy);
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &UploadProxy::onNewConnection);
}

UploadProxy::~UploadProxy()
{
    // Signals are cut before each Link is deleted, so no lambda holding the Link pointer can run
    // afterwards; the sockets are children of the proxy or its server and go with them.
    for (Link *link : std::as_const(m_links)) {
        link->client->disconnect();
        link->server->disconnect();
        delete link;
    }
}

void UploadProxy::onNewConnection()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        auto *link = new Link;
        m_links.append(link);
        link->client = client;
        link->server = new QTcpSocket(this);
        link->server->setProxy(QNetworkProxy::NoProxy);
        // The connect is asynchronous; bytes the client sends in the meantime wait in its socket
        // until pump runs on connected.
        link->server->connectToHost(QHostAddress::LocalHost, m_targetPort);
        connect(client, &QTcpSocket::readyRead, this, [this, link] { onClientData(link); });
        connect(client, &QTcpSocket::disconnected, this, [this, link] { close(link, false); });
        connect(link->server, &QTcpSocket::connected, this, [this, link] { pump(link); });
        connect(link->server, &QTcpSocket::readyRead, this, [this, link] {
            const QByteArray answer = link->server->readAll();
            // Under dropAnswer the server's answer is read and thrown away, and the client sees
            // its connection end without it.
            if (link->plan.kind == Plan::Kind::dropAnswer) {
                close(link, false);
                return;
            }
            link->client->write(answer);
        });
        connect(link->server, &QTcpSocket::disconnected, this, [this, link] {
            // Flushing first hands the answer written so far to the client socket before it
            // closes.
            link->client->flush();
            close(link, false);
        });
    }
}

void UploadProxy::onClientData(Link *link)
{
    if (link->closed) {
        return;
    }
    if (!link->headDone) {
        link->head += link->client->readAll();
        const qsizetype end = link->head.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        QByteArray rest = link->head.mid(end + 4);
        // Lines keep their '\r' until they are trimmed below; the request line "POST
        // /receive/upload?transferId=t HTTP/1.1" yields the target "/receive/upload?transferId=t".
        QList<QByteArray> lines = link->head.left(end).split('\n');
        Post post;
        post.target = lines.value(0).split(' ').value(1);
        // The loop trims the lines in place, so the shortenBodyTo branch rebuilds the head from
        // trimmed lines.
        for (QByteArray &line : lines) {
            line = line.trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon < 0) {
                continue;
            }
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                post.contentLength = value.toLongLong();
            } else if (name == "x-velacast-offset") {
                post.offset = value.toLongLong();
            }
        }
        // The index is the number of POSTs seen before this one, so the first POST asks for plan
        // 0; with no planner, everything is forwarded.
        link->plan = m_planner ? m_planner(int(m_posts.size())) : Plan{};
        m_posts.append(post);
        link->headDone = true;

        QByteArray head = link->head.left(end + 4);
        switch (link->plan.kind) {
        case Plan::Kind::reset:
            // Nothing has been written to the server yet, so the target sees at most a connection
            // that closes.
            close(link, true);
            return;
        case Plan::Kind::cutAfter:
            link->bodyLimit = link->plan.bytes;
            break;
        case Plan::Kind::shortenBodyTo: {
            link->bodyLimit = link->plan.bytes;
            QByteArray rewritten;
            // Every header except Content-Length is kept, and Content-Length is set to the plan's
            // byte count; empty lines are dropped and one blank line ends the head. For a 10-byte
            // body and bytes 4, the server reads "Content-Length: 4" and then 4 bytes.
            for (const QByteArray &line : lines) {
                if (line.toLower().startsWith("content-length:")) {
                    rewritten += "Content-Length: " + QByteArray::number(link->plan.bytes) + "\r\n";
                } else if (!line.isEmpty()) {
                    rewritten += line + "\r\n";
                }
            }
            head = rewritten + "\r\n";
            break;
        }
        case Plan::Kind::throttle:
            // A 64 KiB read buffer stops the socket from taking in the whole body at once, so the
            // timer's pace reaches the client.
            link->client->setReadBufferSize(64 * 1024);
            link->pacer = new QTimer(link->client);
            // Each 10 ms tick passes bytes/100 bytes, so 100 ticks a second pass about `bytes` per
            // second.
            link->pacer->setInterval(10);
            connect(link->pacer, &QTimer::timeout, this, [this, link] { pump(link); });
            link->pacer->start();
            break;
        default:
            break;
        }
        link->head = head + rest; // what is still to be passed on: the head and the body bytes read with it
        pump(link);
        return;
    }
    // Throttled links move only on the timer, so arriving data cannot speed them up.
    if (link->plan.kind != Plan::Kind::throttle) {
        pump(link);
    }
}

void UploadProxy::pump(Link *link)
{
    // Data stays buffered until the server connection is up; the connected signal then calls pump
    // again.
    if (link->closed || !link->headDone || link->server->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    if (!link->head.isEmpty()) {
        // The head and any body bytes that came with it.
        const qsizetype headEnd = link->head.indexOf("\r\n\r\n") + 4;
        QByteArray body = link->head.mid(headEnd);
        link->server->write(link->head.left(headEnd));
        link->head.clear();
        if (link->bodyLimit >= 0 && body.size() > link->bodyLimit) {
            body.truncate(link->bodyLimit);
        }
        link->server->write(body);
        link->bodyPassed += body.size();
    }
    // For bytes 100000 the budget is 1000 bytes per tick; the max with 1 lets a rate below 100
    // bytes per second still move one byte per tick.
    qint64 budget = link->plan.kind == Plan::Kind::throttle ? std::max<qint64>(1, link->plan.bytes / 100)
                                                            : std::numeric_limits<qint64>::max();
    while (budget > 0 && link->client->bytesAvailable() > 0) {
        QByteArray data = link->client->read(std::min<qint64>(budget, 1 << 20));
        budget -= data.size();
        if (link->bodyLimit >= 0) {
            // Bytes past the limit are still read from the client but dropped, so the client keeps
            // sending while the server gets only bodyLimit bytes; room is 0 once the limit is
            // reached.
            const qint64 room = std::max<qint64>(0, link->bodyLimit - link->bodyPassed);
            data.truncate(qsizetype(std::min<qint64>(room, data.size())));
        }
        link->server->write(data);
        link->bodyPassed += data.size();
    }
    // Every cutAfter plan sets bodyLimit, so this compares against a real limit; with bytes 0 the
    // cut comes right after the head.
    if (link->plan.kind == Plan::Kind::cutAfter && link->bodyPassed >= link->bodyLimit) {
        // The server sees its body end early; the client sees its connection reset.
        link->closed = true;
        link->server->disconnectFromHost();
        link->client->abort();
    }
}

void UploadProxy::close(Link *link, bool reset)
{
    // Repeated calls, for example from both sockets' disconnected signals, do nothing after the
    // first.
    if (link->closed) {
        return;
    }
    link->closed = true;
    if (link->pacer) {
        link->pacer->stop();
    }
    // abort drops the connection at once without writing pending data; disconnectFromHost writes
    // what is pending first.
    if (reset) {
        link->client->abort();
        link->server->abort();
    } else {
        link->client->disconnectFromHost();
        link->server->disconnectFromHost();
    }
}

} // namespace velacast::test
