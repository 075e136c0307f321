#pragma once

#include "model/json.h"

#include <QHashFunctions>
#include <QMetaType>
#include <QString>
#include <QStringView>

#include <optional>

namespace velacast {

enum class ParticipantRole { host, guest };
enum class ParticipantStatus { connected, disconnected };
// Why the joined session ended; held by the session state only, never written to JSON.
enum class SessionEndReason { hostLeft };

// The value's name ("host"), its JSON form.
[[nodiscard]] QString enumName(ParticipantRole role);
[[nodiscard]] QString enumName(ParticipantStatus status);
[[nodiscard]] QString enumName(SessionEndReason reason);
// The value whose name equals `name` exactly.
[[nodiscard]] std::optional<ParticipantRole> participantRoleFromName(QStringView name);
[[nodiscard]] std::optional<ParticipantStatus> participantStatusFromName(QStringView name);
// Diagnostic text: "ParticipantRole.host".
[[nodiscard]] QString toString(ParticipantRole role);
[[nodiscard]] QString toString(ParticipantStatus status);
[[nodiscard]] QString toString(SessionEndReason reason);

// One member of a session as this instance sees it. Immutable; identified by its id alone.
class Participant
{
public:
    // Fields that copyWith may replace; a field left empty keeps the current value.
    struct Changes
    {
        std::optional<QString> displayName;
        std::optional<QString> hostAddress;
        std::optional<int> filePort;
        std::optional<bool> isReceiveOnly;
    };

    // An empty guest entry; exists for containers and the meta-type system.
    Participant() = default;
    Participant(QString id, QString displayName, ParticipantRole role, ParticipantStatus status, bool isLocalDevice,
                std::optional<QString> hostAddress = {}, std::optional<int> filePort = {},
                bool isReceiveOnly = false);

    [[nodiscard]] const QString &id() const { return m_id; }
    [[nodiscard]] const QString &displayName() const { return m_displayName; }
    [[nodiscard]] ParticipantRole role() const { return m_role; }
    [[nodiscard]] ParticipantStatus status() const { return m_status; }
    [[nodiscard]] bool isLocalDevice() const { return m_isLocalDevice; }
    [[nodiscard]] const std::optional<QString> &hostAddress() const { return m_hostAddress; }
    [[nodiscard]] std::optional<int> filePort() const { return m_filePort; }
    [[nodiscard]] bool isReceiveOnly() const { return m_isReceiveOnly; }

    // id, role, status and isLocalDevice are always kept; no optional field can be cleared this way.
    [[nodiscard]] Participant copyWith(const Changes &changes = {}) const;

    // {"id", "displayName", "role", "status", "isLocalDevice", "hostAddress", "filePort", "isReceiveOnly"}.
    [[nodiscard]] Json toJson() const;
    // Fails (nullopt, *error set) when the value is no object, id/displayName are no strings, or another member has
    // a wrong type. Unknown role/status names read as guest/connected; a fractional filePort is truncated.
    [[nodiscard]] static std::optional<Participant> fromJson(const Json &json, QString *error = nullptr);

    // "Participant(id: a, displayName: b, role: ParticipantRole.host, status: ..., isLocalDevice: true)".
    [[nodiscard]] QString toString() const;

    friend bool operator==(const Participant &a, const Participant &b) { return a.m_id == b.m_id; }

private:
    QString m_id;
    QString m_displayName;
    ParticipantRole m_role = ParticipantRole::guest;
    ParticipantStatus m_status = ParticipantStatus::connected;
    bool m_isLocalDevice = false;
    std::optional<QString> m_hostAddress;
    std::optional<int> m_filePort;
    bool m_isReceiveOnly = false;
};

// Agrees with equality: only the id counts.
[[nodiscard]] inline size_t qHash(const Participant &participant, size_t seed = 0) noexcept
{
    return qHash(participant.id(), seed);
}

} // namespace velacast

Q_DECLARE_METATYPE(velacast::ParticipantRole)
Q_DECLARE_METATYPE(velacast::ParticipantStatus)
Q_DECLARE_METATYPE(velacast::SessionEndReason)
Q_DECLARE_METATYPE(velacast::Participant)
