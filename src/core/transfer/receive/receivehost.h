#pragma once

#include "protocol/directtransferprotocol.h"
#include "transfer/progresspacer.h"
#include "transfer/receivemetricstracker.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace velacast {

// Metadata of one receive, fixed when it is prepared (HTTP) or when its header arrived (WebSocket).
struct ReceiveInfo
{
    std::optional<QString> transferId;
    std::optional<QString> batchId;
    QString fileName = QString::fromLatin1(directtransfer::kDefaultFileName);
    std::optional<QString> relativePath; // cleaned
    qint64 size = 0;
    QString mimeType = QString::fromLatin1(directtransfer::kDefaultMimeType);
    directtransfer::TransferParties parties;
    std::optional<QString> hash;
    std::optional<QString> resolvedRootName;
    std::optional<qint64> sourceLastModifiedMs;
    QString savePath;

    // The relative path when there is one, else the file name.
    [[nodiscard]] QString displayName() const { return relativePath.value_or(fileName); }
};

// The verdict on a finished receive.
struct ReceiveVerdict
{
    bool ok = false;
    QString reason;
    qint64 received = 0;
};

// Decides when a receive reports its progress: an event and a session message each at most every 512 KiB or when
// their own interval passed, and always for the last byte.
class ReceiveProgressPacer
{
public:
    explicit ReceiveProgressPacer(qint64 startBytes = 0)
        : m_event(startBytes, directtransfer::kReceiverEventInterval)
        , m_message(startBytes, directtransfer::kReceiverMessageInterval)
    {
    }
    struct Due
    {
        bool event = false;
        bool message = false;
    };
    [[nodiscard]] Due next(qint64 received, qint64 size)
    {
        return {.event = m_event.due(received, size), .message = m_message.due(received, size)};
    }

private:
    ProgressPacer m_event;
    ProgressPacer m_message;
};

// One running receive of a transfer id, as the receiver service sees it. At most one runs per transfer id; the
// service ends the older one when a newer query, POST or WebSocket header for the same id arrives.
class ActiveReceive
{
public:
    virtual ~ActiveReceive() = default;
    // A newer exchange took over the transfer: stop at once. Nothing more is written, deleted or reported; the
    // connection is closed.
    virtual void supersede() = 0;
    // The sender cancelled the transfer: end as cancelled (the partial file goes).
    virtual void cancel(const QString &reason) = 0;
};

// What the upload handlers (HTTP POST and WebSocket route) report to the receiver service, and all they may ask of it.
// The service outlives no handler's use of it: handlers hold it through a QPointer and stop reporting once it is gone.
class ReceiveHost : public QObject
{
public:
    using QObject::QObject;

    // Makes `receive` the one running receive of `transferId`; an older one is superseded first, so that it has stopped
    // writing before the caller looks at the file.
    virtual void claimTransfer(const QString &transferId, ActiveReceive *receive) = 0;
    // `receive` ended; forgotten unless a newer one took its place already.
    virtual void releaseTransfer(const QString &transferId, ActiveReceive *receive) = 0;

    virtual void reportStart(const ReceiveInfo &info, qint64 held) = 0;
    virtual void reportProgress(const ReceiveInfo &info, qint64 received, ReceiveProgressPacer::Due due,
                                const TransferSpeedSnapshot &speed) = 0;

    struct FinishMode
    {
        bool webSocket = false;
        bool cancelled = false;
    };
    // The verdict on a receive that ended: verifies, keeps or deletes the file, keeps or drops its resume entry,
    // emits the final event and sends the final session message.
    virtual ReceiveVerdict finishReceive(const ReceiveInfo &info, const TransferSpeedSnapshot &speed, bool ok,
                                         QString reason, qint64 received, FinishMode mode) = 0;
    // A prepared HTTP upload's POST ended (not superseded): the prepared upload goes unless a newer query replaced
    // it, and its name is free again.
    virtual void httpUploadEnded(const QString &transferId, quint64 generation, const QString &savePath) = 0;

    // WebSocket route: whether the sender belongs to the current session.
    [[nodiscard]] virtual bool isSessionParticipant(const QString &participantId) const = 0;
    struct WebSocketTarget
    {
        bool resume = false; // append to the existing partial at info.savePath
    };
    // WebSocket route: chooses the target for a header (fills savePath and resolvedRootName), taking up the resume
    // entry when its partial passes the window check. nullopt with *error when no target could be made.
    virtual std::optional<WebSocketTarget> prepareWebSocketTarget(ReceiveInfo &info, qint64 windowSize,
                                                                  const QList<QString> &windowHashes,
                                                                  QString *error) = 0;
    // WebSocket route: the new target file exists now; its name needs no reservation any more.
    virtual void targetCreated(const QString &path) = 0;
    // WebSocket route: records the receive as resumable (made when a header with a size is taken).
    virtual void keepResumeEntry(const ReceiveInfo &info) = 0;
};

} // namespace velacast
