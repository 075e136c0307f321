#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <optional>
#include <utility>

namespace velacast {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// The head of one HTTP request as the server received it. A plain value: copy it freely.
struct HttpRequest
{
    QByteArray method;                    // as sent, e.g. "GET", "POST"
    QByteArray target;                    // raw request target, e.g. "/receive/upload?transferId=x"
    QString path;                         // the target's path, percent-decoded ("/receive/upload")
    QUrlQuery query;                      // the target's query, fully decoded by QUrlQuery::queryItemValue
    HttpHeaders headers;                  // in the order received, names as sent
    QHostAddress remoteAddress;           // peer of the TCP connection; IPv4-mapped IPv6 is given as plain IPv4
    quint16 remotePort = 0;
    std::optional<quint64> contentLength; // absent for chunked bodies and requests without a body
    bool chunked = false;
    bool keepAlive = true;                // the client allows another request on this connection
    bool webSocketUpgrade = false;        // GET with "Connection: upgrade" and "Upgrade: websocket"

    // First value of the header with this name (case-insensitive), empty when absent.
    [[nodiscard]] QByteArray header(QByteArrayView name) const;
    [[nodiscard]] bool hasHeader(QByteArrayView name) const;
    // The remote address as text ("192.168.1.7", "::1"), empty when unknown.
    [[nodiscard]] QString remoteAddressText() const;
};

} // namespace velacast
