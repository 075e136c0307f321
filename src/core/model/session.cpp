#include "model/session.h"

#include "model/jsonreader.h"

using namespace Qt::StringLiterals;

namespace velacast {

namespace {

// Reads an array member element by element; the first unreadable element fails the whole read.
template<typename T>
QList<T> readList(JsonReader &reader, const char *key)
{
    QList<T> result;
    const Json *array = reader.find(key);
    if (!array || !array->is_array()) {
        reader.failMember(key, array ? u"must be an array"_s : u"is missing"_s);
        return result;
    }
    for (std::size_t i = 0; i < array->size() && reader.ok(); ++i) {
        QString nested;
        if (auto item = T::fromJson((*array)[i], &nested))
            result.append(std::move(*item));
        else
            reader.fail(u"Session: \""_s + QString::fromLatin1(key) + u"\"["_s + QString::number(i) + u"]: "_s
                        + nested);
    }
    return result;
}

QByteArray queryComponent(const QString &value)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : value.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out.append(char(byte));
        } else if (byte == ' ') {
            out.append('+');
        } else {
            out.append('%').append(hex[byte >> 4]).append(hex[byte & 0xF]);
        }
    }
    return out;
}

} // namespace

Session::Session(QString id, QString code, std::optional<QString> name, bool isHost, bool isAnonymousMode,
                 QList<Participant> participants, QList<FileTransfer> transfers, DateTime createdAt,
                 std::optional<DateTime> endedAt, std::optional<QString> hostAddress, std::optional<int> hostPort)
    : m_id(std::move(id))
    , m_code(std::move(code))
    , m_name(std::move(name))
    , m_isHost(isHost)
    , m_isAnonymousMode(isAnonymousMode)
    , m_participants(std::move(participants))
    , m_transfers(std::move(transfers))
    , m_createdAt(createdAt)
    , m_endedAt(endedAt)
    , m_hostAddress(std::move(hostAddress))
    , m_hostPort(hostPort)
{
}

Session Session::copyWith(const Changes &changes) const
{
    Session copy = *this;
    if (changes.hostAddress)
        copy.m_hostAddress = changes.hostAddress;
    if (changes.isAnonymousMode)
        copy.m_isAnonymousMode = *changes.isAnonymousMode;
    if (changes.participants)
        copy.m_participants = *changes.participants;
    if (changes.transfers)
        copy.m_transfers = *changes.transfers;
    return copy;
}

Json Session::toJson() const
{
    Json json = Json::object();
    json["id"] = m_id.toStdString();
    json["code"] = m_code.toStdString();
    json["name"] = m_name ? Json(m_name->toStdString()) : Json(nullptr);
    json["isHost"] = m_isHost;
    json["isAnonymousMode"] = m_isAnonymousMode;
    Json participants = Json::array();
    for (const Participant &p : m_participants)
        participants.push_back(p.toJson());
    json["participants"] = std::move(participants);
    Json transfers = Json::array();
    for (const FileTransfer &t : m_transfers)
        transfers.push_back(t.toJson());
    json["transfers"] = std::move(transfers);
    json["createdAt"] = m_createdAt.toIso8601().toStdString();
    json["endedAt"] = m_endedAt ? Json(m_endedAt->toIso8601().toStdString()) : Json(nullptr);
    json["hostAddress"] = m_hostAddress ? Json(m_hostAddress->toStdString()) : Json(nullptr);
    json["hostPort"] = m_hostPort ? Json(*m_hostPort) : Json(nullptr);
    return json;
}

std::optional<Session> Session::fromJson(const Json &json, QString *error)
{
    JsonReader reader(json, "Session");
    Session s;
    s.m_id = reader.requireString("id");
    s.m_code = reader.requireString("code");
    s.m_name = reader.optionalString("name");
    s.m_isHost = reader.boolOrFalse("isHost");
    s.m_isAnonymousMode = reader.boolOrFalse("isAnonymousMode");
    s.m_participants = readList<Participant>(reader, "participants");
    s.m_transfers = readList<FileTransfer>(reader, "transfers");
    s.m_createdAt = reader.requireDateTime("createdAt");
    s.m_endedAt = reader.optionalDateTime("endedAt");
    s.m_hostAddress = reader.optionalString("hostAddress");
    s.m_hostPort = reader.optionalStrictInt("hostPort");
    if (!reader.report(error))
        return std::nullopt;
    return s;
}

std::optional<SessionJoinLink> SessionJoinLink::forSession(const Session &session)
{
    if (!session.isHost() || !session.hostAddress() || session.hostAddress()->trimmed().isEmpty())
        return std::nullopt;
    return SessionJoinLink{session.id(), session.code(), *session.hostAddress(), session.hostPortOrDefault()};
}

QString SessionJoinLink::toUriString() const
{
    const QByteArray query = "sessionId=" + queryComponent(sessionId) + "&code=" + queryComponent(code)
        + "&host=" + queryComponent(host) + "&port=" + QByteArray::number(port);
    return u"velacast://join?"_s + QString::fromLatin1(query);
}

QUrl SessionJoinLink::toUri() const
{
    return QUrl::fromEncoded(toUriString().toLatin1(), QUrl::StrictMode);
}

} // namespace velacast
