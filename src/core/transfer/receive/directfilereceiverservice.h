#pragma once

#include "model/filetransfer.h"
#include "model/json.h"
#include "protocol/directtransferprotocol.h"
#include "transfer/receivemetricstracker.h"
#include "files/receivepaths.h"
#include "transfer/receive/resumeregistry.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QWebSocket;

namespace velacast {

namespace platform {
class PlatformFolders;
}

class HttpExchange;
class HttpServer;
class HttpUploadReceive;
class MessagingService;
class WebSocketReceive;

// The receiving end of direct transfers. It answers `file_resume_query` messages from the session, serves
// POST "/receive/upload" (and the WebSocket route "/receive") on its own HTTP server, stores the bytes into files of
// the save folder, verifies finished files, keeps partial files resumable across restarts of the program, and reports
// every incoming transfer as a stream of FileTransfer values (direction download).
//
// Everything runs on the thread that owns the service. The service owns its server, the open connections' state and
// the files being written; dispose() or the destructor release them.
class DirectFileReceiverService : public QObject
{
    Q_OBJECT
public:
    // Sends one session message (through the session's messaging client); failures are the sink's business.
    using MessageSink = std::function<void(const Json &message)>;
    // Tells whether a participant id belongs to the current session (the WebSocket route accepts only those).
    using ParticipantCheck = std::function<bool(const QString &participantId)>;

    // `port` 0 picks a free port (tests); the product uses 49495.
    explicit DirectFileReceiverService(const platform::PlatformFolders &folders,
                                       quint16 port = directtransfer::kReceiverPort, QObject *parent = nullptr);
    ~DirectFileReceiverService() override;

    [[nodiscard]] const std::optional<QString> &localParticipantId() const { return m_localParticipantId; }
    void setLocalParticipantId(const QString &id) { m_localParticipantId = id; }
    void setParticipantCheck(ParticipantCheck check) { m_participantCheck = std::move(check); }

    // An empty id keeps the current one. While no server runs: loads the persisted resume entries, takes the sink of
    // session messages and binds (IPv6 "any" dual-stack first, else IPv4). Returns false (see errorString()) when no
    // address could be bound; the sink stays, so resume queries are still answered. Incoming session messages are
    // given to handleSessionMessage().
    bool start(const QString &localParticipantId, MessageSink sink);
    // Same, subscribed to a messaging client: its incoming messages are handled, answers are sent through it.
    bool start(const QString &localParticipantId, MessagingService *messaging);
    // Replaces the sink of outgoing session messages (and drops the subscription to a messaging client).
    void updateMessaging(MessageSink sink);
    // Replaces the subscription: listens to this client's messages and sends through it. The client must outlive
    // the subscription or be replaced first; a destroyed client is simply no longer used.
    void updateMessaging(MessagingService *messaging);
    // Closes the server; open connections are dropped (their receives end as broken off). May be started again.
    void stop();
    // stop(), drops the message subscription; no event is emitted afterwards.
    void dispose();

    [[nodiscard]] bool isListening() const;
    [[nodiscard]] quint16 serverPort() const;
    [[nodiscard]] QString errorString() const { return m_errorString; }
    [[nodiscard]] QString saveDir() const { return m_paths.resolveSaveDir(); }
    [[nodiscard]] QString resumeRegistryDir() const { return m_registry.resumeRegistryDir(); }

    // Handles one message of the session (resume queries and cancellations; everything else is ignored).
    void handleSessionMessage(const Json &message);

    // The HTTP upload route without HTTP: the request's transfer id (query key, else header) and offset header.
    // Either the answer to give at once (400, 404, 409, or 500 when the target cannot be opened), or the receive to
    // feed with the body's chunks.
    using UploadStart = std::variant<directtransfer::UploadAck, std::unique_ptr<HttpUploadReceive>>;
    [[nodiscard]] UploadStart beginHttpUpload(const QString &queryTransferId, const QByteArray &transferIdHeader,
                                              const QByteArray &offsetHeader);

Q_SIGNALS:
    // The incomingTransfers stream: one value per event of an incoming transfer. Not buffered for late listeners.
    void incomingTransfer(const velacast::FileTransfer &transfer);

private:
    friend class HttpUploadReceive;
    friend class WebSocketReceive;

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

    struct _PendingHttpUpload
    {
        ReceiveInfo info;
        qint64 received = 0;
        quint64 generation = 0; // tells a replaced upload from its successor
        bool receiving = false; // a POST is writing it
    };

    struct _CompletedReceive
    {
        QString savePath;
        QString fileName;
        std::optional<QString> relativePath;
        qint64 size = 0;
        std::optional<QString> hash;
        std::optional<qint64> sourceLastModifiedMs;
    };

    struct _FinalizeResult
    {
        bool ok = false;
        QString reason;
        qint64 received = 0;
    };

    struct FinalizeMode
    {
        bool webSocket = false;
        bool cancelled = false;
    };

    // Loads the persisted resume entries and binds.
    bool _startServing();
    bool _bind();
    void _sendMessage(const Json &message);
    void _handleResumeQueryMessage(const Json &message);
    void _handleCancelMessage(const Json &message);
    [[nodiscard]] std::optional<qint64> _completedTransferOffsetIfAny(const directtransfer::ResumeQuery &query);
    // nullopt and *failed false: blank transfer id; nullopt and *failed true: preparing failed (*error says why).
    [[nodiscard]] std::optional<_PendingHttpUpload> _preparePendingHttpUpload(const directtransfer::ResumeQuery &query,
                                                                             bool *failed, QString *error);
    void _sendResumeQueryResponse(const QString &transferId, const std::optional<QString> &toId, bool ok,
                                  qint64 offset, const QString &reason);
    QCoro::Task<> _handleHttpUploadRequest(QPointer<HttpExchange> exchange);
    static void _writeJsonResponse(HttpExchange *exchange, const directtransfer::UploadAck &ack);
    void _handleWebSocket(QWebSocket *socket);
    // Ends a pending HTTP upload after its POST: removes it (unless a newer query replaced it) and frees its name.
    void _endPendingHttpUpload(const QString &transferId, quint64 generation, const QString &savePath);

    _FinalizeResult _finalizeReceive(const ReceiveInfo &info, const TransferSpeedSnapshot &speed, bool ok,
                                     QString reason, qint64 received, FinalizeMode mode);
    void _keepResumeEntry(const ReceiveInfo &info);
    void _dropResumeEntry(const std::optional<QString> &transferId);
    void _discardUnusableResumeEntry(const QString &transferId, const PendingResume &entry);
    void _rememberCompletedTransfer(const QString &transferId, const _CompletedReceive &receive);

    [[nodiscard]] Participant _pendingRemoteParticipant(const directtransfer::TransferParties &parties) const;
    [[nodiscard]] FileTransfer _transferEvent(const ReceiveInfo &info, TransferStatus status, double progress,
                                              qint64 transferred, double currentSpeed, double averageSpeed) const;
    void _emitIncomingTransferStart(const ReceiveInfo &info, qint64 held);
    void _emitIncomingTransferProgress(const ReceiveInfo &info, qint64 received, const TransferSpeedSnapshot &speed);
    void _emitIncomingTransfer(const FileTransfer &transfer);
    void _sendProgressMessage(const ReceiveInfo &info, qint64 received);

    [[nodiscard]] static bool _verifyCompletedWindows(const QString &path, const QList<QString> &windowHashes,
                                                      qint64 expectedSize, qint64 currentLength, qint64 windowSize);
    [[nodiscard]] static bool _verifyIntegrityWindow(const QString &path, const QString &expectedHash,
                                                     qint64 expectedSize, qint64 windowIndex, qint64 windowSize);

    quint16 m_port;
    ReceivePaths m_paths;
    ResumeRegistry m_registry;
    HttpServer *_server = nullptr;
    bool m_listening = false;
    bool m_disposed = false;
    QString m_errorString;
    std::optional<QString> m_localParticipantId;
    ParticipantCheck m_participantCheck;
    MessageSink m_sendMessage;
    QMetaObject::Connection _messagingSubscription;

    QHash<QString, QPointer<WebSocketReceive>> _activeReceives;
    QHash<QString, PendingResume> _pendingResumes;
    QHash<QString, _PendingHttpUpload> _pendingHttpUploads;
    QHash<QString, _CompletedReceive> _completedReceives;
    QList<QString> m_completedOrder; // oldest first
    quint64 m_nextGeneration = 1;

public:
    static constexpr int kMaxCompletedReceives = 512;
};

} // namespace velacast
