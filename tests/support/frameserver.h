#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

namespace velacast::test {

// A small frame server on 127.0.0.1 as a device that publishes snapshots runs one: each GET is answered according
// to `mode`, and its request target is recorded.
class FrameServer : public QObject
{
    Q_OBJECT
public:
    enum class Mode { frame, emptyBody, notFound, silent };

    explicit FrameServer(QObject *parent = nullptr);

    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    // The body answered in Mode::frame.
    QByteArray body;
    Mode mode = Mode::frame;
    // Request targets, e.g. "/frame.jpg?t=1700000000000".
    QList<QByteArray> targets;

    // A small JPEG picture of one colour.
    [[nodiscard]] static QByteArray jpeg(int width, int height);

private:
    QTcpServer m_server;
};

} // namespace velacast::test
