#pragma once

#include "files/receivepaths.h"
#include "http/httpserver.h"
#include "model/filetransfer.h"
#include "model/json.h"
#include "protocol/directtransferprotocol.h"
#include "transfer/receive/receivehost.h"
#include "transfer/receive/resumeregistry.h"
#include "transfer/receivemetricstracker.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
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
class HttpUploadReceive;
class MessagingService;

// The receiving end of direct transfers. It answers `file_resume_query` messages from the session, serves
// POST "/receive/upload" (and the WebSocket route "/receive") on its own HTTP server, stores the bytes into files of
// the save folder, verifies finished files, keeps partial files resumable across restarts of the program, and reports
// every incoming transfer as a stream of FileTransfer values (direction download).
//
// One exchange at a time writes a transfer's file: a newer query, POST or WebSocket header for the same transfer id
// ends the older exchange first (its connection is closed and it writes, deletes and reports nothing more). A name
// reserved for a prepared upload that no POST takes up within `preparedUploadLifetime` is given back, and a cancelled
// transfer gives back its name, its resume record and its partial file.
//
// Everything runs on the thread that owns the service. The service owns its server, the open connections' state and
// the files being written; dispose() or the destructor release them.
class DirectFileReceiverService : public ReceiveHost
{
    Q_OBJECT
public:
    struct Options
    {
        HttpServer::Options http;
        // A prepared upload that no POST took up after this long gives back its name (and its resume record when
        // no byte of it is held).
        std::chrono::milliseconds preparedUploadLifetime{std::chrono::minutes(5)};
    };

    // Sends one session message (through the session's messaging client); failures are the sink's business.
    using MessageSink = std::function<void(const Json &message)>;
    // Tells whether a participant id belongs to the current session (the WebSocket route accepts only those).
    using ParticipantCheck = std::function<bool(const QString &participantId)>;

    // `port` 0 picks a free port (tests); the product uses 49495.
    explicit DirectFileReceiverService(const platform::PlatformFolders &folders,
                                       quint16 port = directtransfer::kReceiverPort, QObject *parent = nullptr);
    DirectFileReceiverService(const platform::PlatformFolders &folders, quint16 port, const Options &options,
                              QObject *parent = nullptr);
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
    struct _PendingHttpUpload
    {
        ReceiveInfo info;
        qint64 received = 0;
        quint64 generation = 0; // tells a replaced upload from its successor
        bool receiving = false; // a POST is writing it
        qint64 expiresAtMs = 0; // on m_clock; the name is given back when no POST took it up by then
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

    // ReceiveHost: what the upload handlers report.
    void claimTransfer(const QString &transferId, ActiveReceive *receive) override;
    void releaseTransfer(const QString &transferId, ActiveReceive *receive) override;
    void reportStart(const ReceiveInfo &info, qint64 held) override;
    void reportProgress(const ReceiveInfo &info, qint64 received, ReceiveProgressPacer::Due due,
                        const TransferSpeedSnapshot &speed) override;
    ReceiveVerdict finishReceive(const ReceiveInfo &info, const TransferSpeedSnapshot &speed, bool ok, QString reason,
                                 qint64 received, FinishMode mode) override;
    void httpUploadEnded(const QString &transferId, quint64 generation, const QString &savePath) override;
    [[nodiscard]] bool isSessionParticipant(const QString &participantId) const override;
    std::optional<WebSocketTarget> prepareWebSocketTarget(ReceiveInfo &info, qint64 windowSize,
                                                          const QList<QString> &windowHashes, QString *error) override;
    void targetCreated(const QString &path) override;
    void keepResumeEntry(const ReceiveInfo &info) override;

    // Loads the persisted resume entries and binds.
    bool _startServing();
    bool _bind();
    void _sendMessage(const Json &message);
    void _handleResumeQueryMessage(const Json &message);
    void _handleCancelMessage(const Json &message);
    // Ends the running receive of the transfer, if any, without a verdict: a newer exchange takes over.
    void _supersedeRunningReceive(const QString &transferId);
    [[nodiscard]] std::optional<qint64> _completedTransferOffsetIfAny(const directtransfer::ResumeQuery &query);
    // nullopt and *failed false: blank transfer id; nullopt and *failed true: preparing failed (*error says why).
    [[nodiscard]] std::optional<_PendingHttpUpload> _preparePendingHttpUpload(const directtransfer::ResumeQuery &query,
                                                                             bool *failed, QString *error);
    void _sendResumeQueryResponse(const QString &transferId, const std::optional<QString> &toId, bool ok,
                                  qint64 offset, const QString &reason);
    QCoro::Task<> _handleHttpUploadRequest(QPointer<HttpExchange> exchange);
    static void _writeJsonResponse(HttpExchange *exchange, const directtransfer::UploadAck &ack);
    void _handleWebSocket(QWebSocket *socket);
    // Gives back the names of prepared uploads that no POST took up in time.
    void _expirePreparedUploads();
    void _scheduleExpiry();

    void _dropResumeEntry(const std::optional<QString> &transferId);
    void _discardUnusableResumeEntry(const QString &transferId, const PendingResume &entry);
    void _rememberCompletedTransfer(const QString &transferId, const _CompletedReceive &receive);

    [[nodiscard]] Participant _pendingRemoteParticipant(const directtransfer::TransferParties &parties) const;
    [[nodiscard]] FileTransfer _transferEvent(const ReceiveInfo &info, TransferStatus status, double progress,
                                              qint64 transferred, double currentSpeed, double averageSpeed) const;
    void _emitIncomingTransfer(const FileTransfer &transfer);
    void _sendProgressMessage(const ReceiveInfo &info, qint64 received);

    [[nodiscard]] static bool _verifyCompletedWindows(const QString &path, const QList<QString> &windowHashes,
                                                      qint64 expectedSize, qint64 currentLength, qint64 windowSize);
    [[nodiscard]] static bool _verifyIntegrityWindow(const QString &path, const QString &expectedHash,
                                                     qint64 expectedSize, qint64 windowIndex, qint64 windowSize);

    quint16 m_port;
    Options m_options;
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

    // The one running receive per transfer id (HTTP POST or WebSocket); each removes itself when it ends.
    QHash<QString, ActiveReceive *> _activeReceives;
    QHash<QString, PendingResume> _pendingResumes;
    QHash<QString, _PendingHttpUpload> _pendingHttpUploads;
    QHash<QString, _CompletedReceive> _completedReceives;
    QList<QString> m_completedOrder; // oldest first
    quint64 m_nextGeneration = 1;
    QElapsedTimer m_clock;
    QTimer m_expiryTimer;

public:
    static constexpr int kMaxCompletedReceives = 512;
};

} // namespace velacast
