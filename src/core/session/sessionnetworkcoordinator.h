#pragma once

#include "model/filetransfer.h"
#include "model/json.h"
#include "model/participant.h"
#include "model/session.h"
#include "protocol/limits.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>

class QTimer;

namespace velacast {

class MessagingService;
class ServiceRegistry;
class SessionController;
class WsFileTransferService;
class WsMessagingService;

// Binds the network side of the current session to its state. Once started it keeps the messaging client connected
// to the session's hub (the host's own hub at 127.0.0.1), announces this instance with `join` and keeps it alive with
// heartbeats, starts the direct receiver and gives it the messaging client, hands every session message to the
// controller, the sender or nobody, mirrors every transfer value of the receiver and of restored uploads into the
// state, and, on the host, keeps the participant list in step with the hub's connections and tells the guests.
//
// A `join` is not repeated for the same room code within `joinRepeatWindow`, except right after the connection to
// the hub was opened again: the hub forgets a dropped connection's participant and ignores its heartbeats, so a
// guest that reconnected joins again at once.
//
// Collaborators are read from the registry when needed; the coordinator owns only its timers and subscriptions.
// Everything runs on the thread of the registry.
class SessionNetworkCoordinator : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        std::chrono::milliseconds reconnectInterval = std::chrono::seconds(2);
        std::chrono::milliseconds heartbeatInterval = std::chrono::seconds(5);
        std::chrono::milliseconds hostSyncInterval = std::chrono::seconds(6);
        std::chrono::milliseconds joinRepeatWindow = std::chrono::seconds(5);
        // The port of this instance's direct receiver, announced to the others.
        int filePort = limits::directReceivePort;
    };

    SessionNetworkCoordinator(ServiceRegistry *registry, Options options, QObject *parent = nullptr);
    ~SessionNetworkCoordinator() override;

    // Starts (again) for the current session; returns at once while a start is under way. Timers and subscriptions
    // are made once; a repeated start repeats the connection attempt, the `join` (see above), the receiver set-up,
    // the host's list update and broadcast, and the request to resume unfinished uploads.
    QCoro::Task<> ensureStarted();
    // Stops every timer and subscription. Sends nothing.
    void dispose();

    // Merges one transfer value into the current session: an update of a transfer it holds, else a new transfer.
    // The screens pass the values of their sends through here too.
    void syncTransferIntoState(const FileTransfer &transfer);
    // Cancels a transfer of the current session on both ends: an upload is stopped by the sender, a download asks its
    // sender to stop (`file_transfer_cancel`); the state marks it cancelled at once.
    QCoro::Task<> cancelTransfer(QString transferId);

    // The names of a "participants" list in anonymous mode, by position (0 is this host).
    [[nodiscard]] static QString anonymousName(int position);

private:
    QCoro::Task<> _doEnsureStarted();
    void _setupMessagingListener(WsMessagingService *messaging);
    // Connects; true when this call opened a new connection.
    QCoro::Task<bool> _connect(WsMessagingService *messaging, QString address, int port);
    void _sendJoin(const Session &session, const Participant &local, bool force);
    QCoro::Task<> _startHostPart(Session session, WsMessagingService *messaging);
    void _broadcastParticipantsList(const Participant &local, MessagingService *messaging);
    void _reconcileHostParticipants();
    void _ensureTransferTracking();
    void _requestOutgoingResume();
    void _reconnectTick();
    void _heartbeatTick();
    void _handleMessage(const Json &message);
    void _replaceParticipantList(const Session &session, const Participant &local, const Json &message);
    // A participant went away: receives from it that did not end are failed, so none stays "in progress".
    void _removeParticipant(const QString &id);
    [[nodiscard]] WsFileTransferService *_realSender() const;
    [[nodiscard]] SessionController *_controller() const;
    [[nodiscard]] std::optional<Session> _currentSession() const;
    // "127.0.0.1" for the host, else the session's address; empty when unknown.
    [[nodiscard]] static QString _hubAddress(const Session &session);

    ServiceRegistry *m_registry;
    Options m_options;
    QTimer *_reconnectTimer = nullptr;
    QTimer *_hostSyncTimer = nullptr;
    QTimer *_heartbeatTimer = nullptr;
    QMetaObject::Connection _messagesSubscription;
    QMetaObject::Connection _participantDisconnectSubscription;
    QMetaObject::Connection _receiverTransfersSubscription;
    QMetaObject::Connection _senderTransfersSubscription;
    // The messaging client of the start: heartbeats and reconnects use it.
    QPointer<WsMessagingService> m_messaging;
    std::optional<QString> _lastJoinCode;
    QElapsedTimer _lastJoinSentAt;
    bool _directReceiverStarted = false;
    bool _isStarting = false;
    bool m_reconnecting = false;
    bool m_disposed = false;
    std::optional<QString> _lastParticipantsSignature;
};

} // namespace velacast
