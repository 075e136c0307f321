#pragma once

#include "async/waker.h"
#include "hub/relaystore.h"
#include "model/json.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QUrlQuery>

#include <optional>

class QWebSocket;

namespace velacast {

class RelayRoutes;

// One "/download" connection: the client's first frame (or the query) names the transfer id; the hub waits until
// that file is ready (polling, then waiting for an upload of that id that is under way), announces it, sends its
// bytes from disk and closes.
//
// Sending is paced by the socket: no more of the file is read while more than the relay's download queue limit waits
// to be sent, so a slow reader keeps the hub's memory small.
//
// Owns the socket; deletes itself once the connection ended or was closed.
class RelayDownload : public QObject
{
    Q_OBJECT
public:
    RelayDownload(QWebSocket *socket, QHostAddress remote, QUrlQuery query, RelayRoutes *relay);
    ~RelayDownload() override;

private:
    // `text` is the frame's text, nothing for a binary frame.
    void _onFirstFrame(const std::optional<QString> &text);
    QCoro::Task<> _serve(QString transferId);
    QCoro::Task<> _stream(QString transferId, RelayFile file);
    void _sendJson(const Json &message);
    // Closes the connection (after what was queued has gone out) and deletes this object.
    void _close();
    void _cutOff();

    QPointer<QWebSocket> m_socket;
    QHostAddress m_remote;
    QUrlQuery m_query;
    RelayRoutes *m_relay;
    Waker m_waker; // woken by the socket (bytes written, disconnected) and the completion of the awaited id
    QString m_awaitedId;
    bool m_requested = false;
    bool m_gone = false;
    bool m_closing = false;
};

} // namespace velacast
