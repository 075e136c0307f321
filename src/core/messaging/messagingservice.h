#pragma once

#include "model/json.h"

#include <QCoroTask>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>

Q_DECLARE_METATYPE(velacast::Json)

namespace velacast {

// The connection of this instance to the hub of its current session.
class MessagingService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~MessagingService() override = default;

    // Opens the connection unless one is open or being opened. Returns the error text of a failed attempt,
    // nothing on success (or when nothing had to be done).
    virtual QCoro::Task<std::optional<QString>> connectTo(QString host, int port) = 0;
    // Sends a JSON object; never fails towards the caller (undeliverable messages wait for the next connect).
    virtual void send(const Json &message) = 0;
    // Ends the service for good.
    virtual QCoro::Task<> close() = 0;

Q_SIGNALS:
    // Every JSON object received, and every message this instance sent (local echo).
    void messageReceived(const velacast::Json &message);
    // close() ran; nothing more will arrive.
    void closed();
};

} // namespace velacast
