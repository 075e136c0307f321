#pragma once

#include "hub/connectedparticipant.h"
#include "model/json.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

namespace velacast {

class Session;

// The hub of the session this instance hosts: the WebSocket room that every participant talks through.
class TransportService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~TransportService() override = default;

    // Serves the session (starting the server when needed) and advertises it. Returns false, having done nothing
    // else, when the advertisement of an earlier, different session could not be withdrawn.
    virtual QCoro::Task<bool> advertiseSession(Session session) = 0;
    // Withdraws the advertisement; false when that failed.
    virtual QCoro::Task<bool> stopAdvertising() = 0;
    // Closes every session connection, forgets the session and stops the server.
    virtual QCoro::Task<> closeAll() = 0;
    // Registered participants whose connection is open, in order of registration.
    [[nodiscard]] virtual QList<ConnectedParticipant> getConnectedParticipantsSnapshot() const = 0;
    // Sends the message to every session connection.
    virtual void broadcastJson(const Json &message) = 0;

Q_SIGNALS:
    // A participant registered for the first time (not on a re-join from another connection).
    void participantJoined(const velacast::ConnectedParticipant &participant);
    // A participant left or its connection ended.
    void participantDisconnected(const QString &participantId);
};

} // namespace velacast
