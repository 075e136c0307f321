/*
 * Serves canned HTTP answers from a local TCP server. Each connection's readyRead handler waits
 * for a complete request head, records its target in targets and replies according to mode. The
 * socket is left open, so later requests on it are handled the same way.
 */
#include "support/frameserver.h"

#include <QBuffer>
#include <QImage>
#include <QTcpSocket>

namespace velacast::test {

FrameServer::FrameServer(QObject *parent) : QObject(parent)
{
    // Port 0 lets the system choose a free port, which port() reports.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // peek leaves the bytes unread until the blank line ending the head has arrived,
                // so a head split over several reads is handled whole.
                const QByteArray head = socket->peek(socket->bytesAvailable());
                if (!head.contains("\r\n\r\n"))
                    return;
                socket->readAll();
                // The target is the second space-separated word of the request line, e.g.
                // "/frame.jpg" from "GET /frame.jpg HTTP/1.1".
                targets.append(head.split(' ').value(1));
                QByteArray answer;
                switch (mode) {
                // The target has already been recorded, but no answer is written.
                case Mode::silent:
                    return;
                case Mode::frame:
                    answer = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                             QByteArray::number(body.size()) + "\r\n\r\n" + body;
                    break;
                case Mode::emptyBody:
                    answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
                    break;
                case Mode::notFound:
                    answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found";
                    break;
                }
                socket->write(answer);
            });
        }
    });
}

QByteArray FrameServer::jpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

} // namespace velacast::test
