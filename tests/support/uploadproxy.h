#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

namespace velacast::test {

// A TCP proxy on 127.0.0.1 in front of an HTTP upload server, for breaking uploads in chosen ways. It reads each
// request head, notes the POST (offset header and length), and then treats the connection as the plan for that
// POST says.
class UploadProxy : public QObject
{
    Q_OBJECT
public:
    struct Plan
    {
        enum class Kind {
            forward,       // pass everything both ways
            cutAfter,      // pass the head and `bytes` body bytes, then end the server's connection and reset the client's
            shortenBodyTo, // announce and pass only `bytes` body bytes (the server sees a short, complete body);
                           // the rest is dropped, the server's answer is passed back
            dropAnswer,    // pass the whole request, then close towards the client without its answer
            reset,         // reset the client's connection right after its head
            throttle,      // pass everything, the request body at about `bytes` per second
        };
        Kind kind = Kind::forward;
        qint64 bytes = 0;
    };
    struct Post
    {
        QByteArray target;
        qint64 offset = -1;        // x-velacast-offset, -1 when absent
        qint64 contentLength = -1;
    };
    // Chooses the plan of the n-th POST (0-based).
    using Planner = std::function<Plan(int index)>;

    explicit UploadProxy(quint16 targetPort, QObject *parent = nullptr);
    ~UploadProxy() override;

    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    void setPlanner(Planner planner) { m_planner = std::move(planner); }
    [[nodiscard]] const QList<Post> &posts() const { return m_posts; }

private:
    struct Link;
    void onNewConnection();
    void onClientData(Link *link);
    void pump(Link *link);
    void close(Link *link, bool reset);

    quint16 m_targetPort;
    QTcpServer m_server;
    Planner m_planner;
    QList<Post> m_posts;
    QList<Link *> m_links;
};

} // namespace velacast::test
