/*
 * Maps participant enums to and from their JSON names, and builds, copies, writes and reads
 * Participant records. toJson writes every field, using null for absent optionals. fromJson reads
 * the fields back through a JsonReader: it maps unknown or missing enum names to defaults and
 * fails only on required strings or on members of the wrong type. The name lookups loop over
 * enumName, so each name is spelled in one place only.
 */
#include "model/participant.h"

#include "model/jsonreader.h"

using namespace Qt::StringLiterals;

namespace velacast {

QString enumName(ParticipantRole role)
{
    return role == ParticipantRole::host ? u"host"_s : u"guest"_s;
}

QString enumName(ParticipantStatus status)
{
    return status == ParticipantStatus::connected ? u"connected"_s : u"disconnected"_s;
}

// The enum has one value, so the parameter is unnamed and the name is constant.
QString enumName(SessionEndReason)
{
    return u"hostLeft"_s;
}

std::optional<ParticipantRole> participantRoleFromName(QStringView name)
{
    // Comparing against enumName keeps parsing in step with writing; the match is exact, so "Host"
    // matches nothing.
    for (const auto role : {ParticipantRole::host, ParticipantRole::guest}) {
        if (name == enumName(role))
            return role;
    }
    return std::nullopt;
}

std::optional<ParticipantStatus> participantStatusFromName(QStringView name)
{
    for (const auto status : {ParticipantStatus::connected, ParticipantStatus::disconnected}) {
        if (name == enumName(status))
            return status;
    }
    return std::nullopt;
}

QString toString(ParticipantRole role)
{
    return u"ParticipantRole."_s + enumName(role);
}

QString toString(ParticipantStatus status)
{
    return u"ParticipantStatus."_s + enumName(status);
}

QString toString(SessionEndReason reason)
{
    return u"SessionEndReason."_s + enumName(reason);
}

Participant::Participant(QString id, QString displayName, ParticipantRole role, ParticipantStatus status,
                         bool isLocalDevice, std::optional<QString> hostAddress, std::optional<int> filePort,
                         bool isReceiveOnly)
    : m_id(std::move(id))
    , m_displayName(std::move(displayName))
    , m_role(role)
    , m_status(status)
    , m_isLocalDevice(isLocalDevice)
    , m_hostAddress(std::move(hostAddress))
    , m_filePort(filePort)
    , m_isReceiveOnly(isReceiveOnly)
{
}

Participant Participant::copyWith(const Changes &changes) const
{
    Participant copy = *this;
    // Each present change replaces its field; hostAddress and filePort take the engaged optional
    // itself, so an optional can be set but never cleared.
    if (changes.displayName)
        copy.m_displayName = *changes.displayName;
    if (changes.hostAddress)
        copy.m_hostAddress = changes.hostAddress;
    if (changes.filePort)
        copy.m_filePort = changes.filePort;
    if (changes.isReceiveOnly)
        copy.m_isReceiveOnly = *changes.isReceiveOnly;
    return copy;
}

Json Participant::toJson() const
{
    Json json = Json::object();
    json["id"] = m_id.toStdString();
    json["displayName"] = m_displayName.toStdString();
    json["role"] = enumName(m_role).toStdString();
    json["status"] = enumName(m_status).toStdString();
    json["isLocalDevice"] = m_isLocalDevice;
    // Absent optionals are written as explicit null rather than omitted; fromJson's optional
    // readers read null back as absent.
    json["hostAddress"] = m_hostAddress ? Json(m_hostAddress->toStdString()) : Json(nullptr);
    json["filePort"] = m_filePort ? Json(*m_filePort) : Json(nullptr);
    json["isReceiveOnly"] = m_isReceiveOnly;
    return json;
}

std::optional<Participant> Participant::fromJson(const Json &json, QString *error)
{
    JsonReader reader(json, "Participant");
    // Starts from a default record, so fields hold harmless values while reading continues after a
    // failure.
    Participant p;
    p.m_id = reader.requireString("id");
    p.m_displayName = reader.requireString("displayName");
    // stringOrEmpty never fails, so a missing, mistyped or unknown role becomes guest; status
    // likewise becomes connected.
    p.m_role = participantRoleFromName(reader.stringOrEmpty("role")).value_or(ParticipantRole::guest);
    p.m_status = participantStatusFromName(reader.stringOrEmpty("status")).value_or(ParticipantStatus::connected);
    p.m_isLocalDevice = reader.boolOrFalse("isLocalDevice");
    p.m_hostAddress = reader.optionalString("hostAddress");
    p.m_filePort = reader.optionalTruncatedInt("filePort");
    p.m_isReceiveOnly = reader.boolOrFalse("isReceiveOnly");
    // Every member is read before this single check, and the error names only the first problem.
    if (!reader.report(error))
        return std::nullopt;
    return p;
}

QString Participant::toString() const
{
    // Host address, file port and the receive-only flag are left out of this text.
    return u"Participant(id: "_s + m_id + u", displayName: "_s + m_displayName + u", role: "_s
        + velacast::toString(m_role) + u", status: "_s + velacast::toString(m_status) + u", isLocalDevice: "_s
        + (m_isLocalDevice ? u"true"_s : u"false"_s) + u')';
}

} // namespace velacast
