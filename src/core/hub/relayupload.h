#pragma once

#include "platform/sha256.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QFile;
class QWebSocket;

namespace velacast {

class RelayRoutes;

// One "/upload" connection: the first usable text frame is the header (file name, announced size, sender, transfer
// id), the binary frames after it are the file's bytes, and the uploader's close ends the upload. Bytes go straight
// to the file as they arrive, so memory holds at most one frame. Progress and the outcome are announced to every
// session connection; a finished upload with a transfer id becomes downloadable.
//
// An uploader that is not allowed to use the relay (see RelayRoutes) is cut off when its header names it: nothing is
// written or announced for it.
//
// Owns the socket; deletes itself (and the socket) once the connection ended.
class RelayUpload : public QObject
{
    Q_OBJECT
public:
    RelayUpload(QWebSocket *socket, QHostAddress remote, RelayRoutes *relay);
    ~RelayUpload() override;

private:
    void _onTextFrame(const QString &frame, bool isLastFrame);
    void _onTextMessage(const QString &text);
    void _onBinaryMessage(const QByteArray &data);
    void _onError();
    void _onEnded();
    // True when the text is a usable header; it is then taken.
    bool _takeHeader(const QString &text);
    void _openTarget();
    void _append(const QByteArray &data);
    void _finish();
    void _closeWriter();
    void _cutOff();

    QPointer<QWebSocket> m_socket;
    QHostAddress m_remote;
    RelayRoutes *m_relay;

    std::optional<QString> m_fileName; // absent until the header arrived
    qint64 m_expectedSize = 0;
    qint64 m_received = 0;
    std::optional<QString> m_fromId;
    std::optional<QString> m_fromName;
    std::optional<QString> m_transferId;
    std::optional<QString> m_savePath;
    std::unique_ptr<QFile> m_writer;
    platform::Sha256 m_digest; // of the bytes written, while every write succeeded
    bool m_writeFailed = false;
    bool m_earlyRegistered = false;
    qint64 m_textMessageBytes = 0;
    bool m_refused = false;
    bool m_ended = false;
};

} // namespace velacast
