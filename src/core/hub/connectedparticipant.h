#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace velacast {

// A participant registered at the hub whose connection is open, as the hub reports it.
struct ConnectedParticipant
{
    QString id;
    QString name;
    std::optional<QString> hostAddress;
    std::optional<int> filePort;
    bool isReceiveOnly = false;
    qint64 lastSeenMs = 0; // whole milliseconds since the Unix epoch, rounded down

    friend bool operator==(const ConnectedParticipant &, const ConnectedParticipant &) = default;
};

} // namespace velacast

Q_DECLARE_METATYPE(velacast::ConnectedParticipant)
