#pragma once

#include "model/json.h"

#include <QList>
#include <QObject>
#include <QWebSocket>

namespace velacast::test {

// A bare Qt WebSocket peer of a hub that keeps every frame it receives.
class WsClient : public QObject
{
    Q_OBJECT
public:
    explicit WsClient(QObject *parent = nullptr);

    // Opens ws://127.0.0.1:<port><path> and waits (event loop turning) until open; false on failure.
    bool open(quint16 port, const QString &path = QStringLiteral("/ws"));
    void sendJson(const Json &message);
    // The received text frames that parse as JSON objects.
    [[nodiscard]] QList<Json> json() const;
    // The received text frames whose "type" is the given one.
    [[nodiscard]] QList<Json> ofType(const char *type) const;

    QWebSocket socket;
    QStringList texts;
    QList<QByteArray> binaries;
    bool closedByPeer = false;
};

} // namespace velacast::test
