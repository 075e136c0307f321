#pragma once

#include "model/datetime.h"
#include "model/filetransfer.h"
#include "model/json.h"
#include "model/participant.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <optional>

namespace velacast {

// The session this instance is in. Immutable; it has no equality of its own.
class Session
{
public:
    // Fields that copyWith may replace; a field left empty keeps the current value.
    struct Changes
    {
        std::optional<QString> hostAddress;
        std::optional<bool> isAnonymousMode;
        std::optional<QList<Participant>> participants;
        std::optional<QList<FileTransfer>> transfers;
    };

    // The hub's port when a reader finds none.
    static constexpr int kDefaultHostPort = 49494;

    // An empty session; exists for containers and the meta-type system.
    Session() = default;
    Session(QString id, QString code, std::optional<QString> name, bool isHost, bool isAnonymousMode,
            QList<Participant> participants, QList<FileTransfer> transfers, DateTime createdAt,
            std::optional<DateTime> endedAt = {}, std::optional<QString> hostAddress = {},
            std::optional<int> hostPort = {});

    [[nodiscard]] const QString &id() const { return m_id; }
    [[nodiscard]] const QString &code() const { return m_code; }
    [[nodiscard]] const std::optional<QString> &name() const { return m_name; }
    [[nodiscard]] bool isHost() const { return m_isHost; }
    [[nodiscard]] bool isAnonymousMode() const { return m_isAnonymousMode; }
    [[nodiscard]] const QList<Participant> &participants() const { return m_participants; }
    [[nodiscard]] const QList<FileTransfer> &transfers() const { return m_transfers; }
    [[nodiscard]] const DateTime &createdAt() const { return m_createdAt; }
    [[nodiscard]] const std::optional<DateTime> &endedAt() const { return m_endedAt; }
    [[nodiscard]] const std::optional<QString> &hostAddress() const { return m_hostAddress; }
    [[nodiscard]] std::optional<int> hostPort() const { return m_hostPort; }
    // The hub's port as readers of the session use it: hostPort, or 49494 when absent.
    [[nodiscard]] int hostPortOrDefault() const { return m_hostPort.value_or(kDefaultHostPort); }

    [[nodiscard]] Session copyWith(const Changes &changes = {}) const;

    // {"id", "code", "name", "isHost", "isAnonymousMode", "participants", "transfers", "createdAt", "endedAt",
    //  "hostAddress", "hostPort"}; absent values are null.
    [[nodiscard]] Json toJson() const;
    // Fails (nullopt, *error set) when id/code are no strings, participants/transfers are no arrays or hold an
    // unreadable element, createdAt is missing or unparsable, or a member has a wrong type.
    [[nodiscard]] static std::optional<Session> fromJson(const Json &json, QString *error = nullptr);

private:
    QString m_id;
    QString m_code;
    std::optional<QString> m_name;
    bool m_isHost = false;
    bool m_isAnonymousMode = false;
    QList<Participant> m_participants;
    QList<FileTransfer> m_transfers;
    DateTime m_createdAt;
    std::optional<DateTime> m_endedAt;
    std::optional<QString> m_hostAddress;
    std::optional<int> m_hostPort;
};

// The data of a join link, shown as text and as a QR code.
struct SessionJoinLink
{
    QString sessionId;
    QString code;
    QString host;
    int port = Session::kDefaultHostPort;

    // The link of a session this instance hosts and whose hostAddress is set and not blank; port is the session's
    // hostPort, or 49494. Nothing for any other session.
    [[nodiscard]] static std::optional<SessionJoinLink> forSession(const Session &session);

    // "velacast://join?sessionId=..&code=..&host=..&port=..": each value as a URI query component (UTF-8, every
    // byte outside A-Z a-z 0-9 - . _ ~ percent-encoded, a space as "+").
    [[nodiscard]] QString toUriString() const;
    // The same link as a QUrl; its toString(QUrl::FullyEncoded) equals toUriString().
    [[nodiscard]] QUrl toUri() const;

    // Reads a link back (as pasted, scanned from the QR code or handed over by the desktop). Strict: scheme
    // "velacast" and host "join" (any case), no user, path, fragment or port of its own; sessionId, code, host and
    // port each exactly once (other members are ignored); a non-empty session id; a code of at most 32 characters; host
    // an IPv4 address of a local network (private, link-local or loopback ranges: a link never sends this program to
    // the internet); port 1 to 65535 in decimal; values in valid UTF-8 without control characters; at most 2048
    // characters in all. Nothing otherwise, with the reason in *error.
    [[nodiscard]] static std::optional<SessionJoinLink> parse(const QString &text, QString *error = nullptr);

    friend bool operator==(const SessionJoinLink &, const SessionJoinLink &) = default;
};

} // namespace velacast

Q_DECLARE_METATYPE(velacast::Session)
Q_DECLARE_METATYPE(velacast::SessionJoinLink)
