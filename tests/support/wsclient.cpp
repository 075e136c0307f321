/*
 * Gives tests a WebSocket peer that records what it receives. The constructor appends every text
 * and binary frame to the public lists and marks a disconnect. json() and ofType() filter the
 * recorded texts afresh on every call, so their results cover all frames received so far.
 */
#include "support/wsclient.h"

#include <QNetworkProxy>
#include <QSignalSpy>

namespace velacast::test {

WsClient::WsClient(QObject *parent)
    : QObject(parent)
{
    socket.setProxy(QNetworkProxy::NoProxy);
    connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) { texts.append(text); });
    connect(&socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray &data) { binaries.append(data); });
    connect(&socket, &QWebSocket::disconnected, this, [this] { closedByPeer = true; });
}

bool WsClient::open(quint16 port, const QString &path)
{
    // The spy exists before open, so a connection that completes quickly is still seen; wait turns
    // the event loop meanwhile.
    QSignalSpy connected(&socket, &QWebSocket::connected);
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(port).arg(path)));
    return connected.wait(5000);
}

void WsClient::sendJson(const Json &message)
{
    socket.sendTextMessage(QString::fromStdString(message.dump()));
}

QList<Json> WsClient::json() const
{
    QList<Json> all;
    for (const QString &text : texts) {
        // Parsing without exceptions yields a discarded value for text that is not JSON, and
        // is_object rejects it.
        Json value = Json::parse(text.toStdString(), nullptr, false);
        if (value.is_object())
            all.append(std::move(value));
    }
    return all;
}

QList<Json> WsClient::ofType(const char *type) const
{
    QList<Json> matching;
    for (const Json &message : json()) {
        const auto it = message.find("type");
        if (it != message.end() && it->is_string() && it->get<std::string>() == type)
            matching.append(message);
    }
    return matching;
}

} // namespace velacast::test
