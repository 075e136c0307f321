/*
 * Serialises a Session to and from JSON, and builds and reads back its join link. fromJson pulls
 * each member through one JsonReader, and readList feeds the nested Participant and FileTransfer
 * readers into that same reader, so element failures end up in one report. A link goes out through
 * toUriString, which encodes each value with queryComponent. It comes back through parse, which
 * checks the text's shape, splits the query, decodes each value with decodeQueryValue and accepts
 * the host only when isLocalNetworkIpv4 does.
 */
#include "model/session.h"

#include "model/jsonreader.h"

#include <QHostAddress>

#include <algorithm>
#include <cctype>
#include <QStringDecoder>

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
    // The loop also tests reader.ok(), so no element is read once any failure has been recorded,
    // including one from a member read earlier; the list returned then is partial.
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

// Encodes a value from its UTF-8 bytes: unreserved bytes stay, a space becomes "+", and every
// other byte becomes %XX in upper-case hex. For example "a b/é" gives "a+b%2F%C3%A9".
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
            // The high nibble picks the first digit and the low nibble the second: "/" is 0x2F,
            // giving "%2F".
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
    // Starts from a full copy, so fields that Changes cannot name, such as id, code and createdAt,
    // always carry over. An empty optional means keep, so copyWith cannot set hostAddress back to
    // nothing.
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
    // Every member is always written, with null for an absent optional, so the object always
    // carries the same eleven keys.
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
    // An absent port is written as null rather than 49494, so a session read back keeps hostPort
    // empty and only hostPortOrDefault supplies the default.
    json["hostPort"] = m_hostPort ? Json(*m_hostPort) : Json(nullptr);
    return json;
}

std::optional<Session> Session::fromJson(const Json &json, QString *error)
{
    // Every member is read in turn, whatever happened before; report decides at the end, from what
    // the reader recorded, whether a session is returned.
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
    // A blank address such as "  " counts as none; a non-blank one goes into the link untrimmed.
    if (!session.isHost() || !session.hostAddress() || session.hostAddress()->trimmed().isEmpty())
        return std::nullopt;
    return SessionJoinLink{session.id(), session.code(), *session.hostAddress(), session.hostPortOrDefault()};
}

QString SessionJoinLink::toUriString() const
{
    // After queryComponent every byte of the query is ASCII, so fromLatin1 keeps it exactly; the
    // port is written in plain decimal.
    const QByteArray query = "sessionId=" + queryComponent(sessionId) + "&code=" + queryComponent(code)
        + "&host=" + queryComponent(host) + "&port=" + QByteArray::number(port);
    return u"velacast://join?"_s + QString::fromLatin1(query);
}

QUrl SessionJoinLink::toUri() const
{
    // StrictMode refuses malformed encodings instead of correcting them.
    return QUrl::fromEncoded(toUriString().toLatin1(), QUrl::StrictMode);
}

namespace {

// One query value: "+" is a space, %XX a byte; the bytes must be UTF-8. Nothing on a bad escape or bad UTF-8.
std::optional<QString> decodeQueryValue(QByteArrayView encoded)
{
    QByteArray bytes;
    bytes.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '+') {
            bytes.append(' ');
        } else if (c == '%') {
            // An escape needs two hex digits after the "%", so a trailing "%4" or "%G1" gives
            // nothing.
            if (i + 2 >= encoded.size() || !std::isxdigit(static_cast<unsigned char>(encoded[i + 1]))
                || !std::isxdigit(static_cast<unsigned char>(encoded[i + 2])))
                return std::nullopt;
            // The two digits are read as one base-16 byte and i skips past them; "%41" appends
            // "A".
            bytes.append(char(encoded.sliced(i + 1, 2).toByteArray().toInt(nullptr, 16)));
            i += 2;
        } else {
            bytes.append(c);
        }
    }
    // Stateless makes the decoder report an incomplete sequence at the end as an error, so a lone
    // "%C3" is refused as well as invalid bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    // Control characters are refused after decoding, including a NUL from "%00" and a newline from
    // "%0A".
    for (const QChar ch : std::as_const(text))
        if (ch.category() == QChar::Other_Control)
            return std::nullopt;
    return text;
}

bool isLocalNetworkIpv4(const QString &text)
{
    // Dotted quad only: QHostAddress also takes forms such as "10.1" or "0x7f.1".
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.startsWith(u'0')))
            return false;
        for (const QChar ch : part)
            if (ch < u'0' || ch > u'9')
                return false;
        if (part.toInt() > 255)
            return false;
    }
    const QHostAddress address(text);
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    static const std::pair<QHostAddress, int> ranges[] = {
        {QHostAddress(u"10.0.0.0"_s), 8},   {QHostAddress(u"172.16.0.0"_s), 12}, {QHostAddress(u"192.168.0.0"_s), 16},
        {QHostAddress(u"169.254.0.0"_s), 16}, {QHostAddress(u"127.0.0.0"_s), 8},
    };
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [&address](const auto &range) { return address.isInSubnet(range.first, range.second); });
}

} // namespace

std::optional<SessionJoinLink> SessionJoinLink::parse(const QString &text, QString *error)
{
    // Each failure stores its reason in *error when a pointer is given and returns nothing.
    const auto fail = [error](const QString &reason) -> std::optional<SessionJoinLink> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    const QString trimmed = text.trimmed();
    // The limit applies after trimming, so whitespace around the link does not count toward the
    // 2048 characters.
    if (trimmed.size() > 2048)
        return fail(u"the link is too long"_s);
    // Only printable ASCII 0x21 to 0x7E is allowed, so spaces and any non-ASCII character are
    // refused and the toLatin1 below loses nothing.
    for (const QChar ch : trimmed)
        if (ch.unicode() < 0x21 || ch.unicode() > 0x7e)
            return fail(u"the link holds characters that a link cannot hold"_s);
    const QByteArray latin = trimmed.toLatin1();
    const qsizetype schemeEnd = latin.indexOf("://");
    if (schemeEnd < 0 || latin.left(schemeEnd).toLower() != "velacast")
        return fail(u"not a VelaCast link (it must start with velacast://join?)"_s);
    QByteArrayView rest = QByteArrayView(latin).sliced(schemeEnd + 3);
    const qsizetype queryStart = rest.indexOf('?');
    if (queryStart < 0)
        return fail(u"the link has no session data"_s);
    const QByteArrayView authority = rest.first(queryStart);
    // The whole authority must be "join" or "join/" in any case, which keeps out a user, a port of
    // its own or a longer path.
    if (authority.toByteArray().toLower() != "join" && authority.toByteArray().toLower() != "join/")
        return fail(u"not a join link (it must start with velacast://join?)"_s);
    const QByteArrayView query = rest.sliced(queryStart + 1);
    if (query.contains('#'))
        return fail(u"the link has a fragment"_s);

    std::optional<QString> values[4];
    static constexpr QByteArrayView names[4] = {"sessionId", "code", "host", "port"};
    // Items are split on "&". A name matches only exactly and case-sensitively, so "SessionId" or
    // the empty item from "&&" is ignored like any unknown member.
    const QList<QByteArray> items = query.toByteArray().split('&');
    for (const QByteArray &item : items) {
        const qsizetype equals = item.indexOf('=');
        const QByteArray name = equals < 0 ? item : item.left(equals);
        for (int i = 0; i < 4; ++i) {
            if (name != names[i])
                continue;
            // A repeated name fails even when both values agree.
            if (values[i])
                return fail(u"the link names %1 twice"_s.arg(QString::fromLatin1(name)));
            const std::optional<QString> value =
                decodeQueryValue(equals < 0 ? QByteArrayView() : QByteArrayView(item).sliced(equals + 1));
            if (!value)
                return fail(u"the link's %1 is not readable"_s.arg(QString::fromLatin1(name)));
            values[i] = *value;
        }
    }
    for (int i = 0; i < 4; ++i)
        if (!values[i])
            return fail(u"the link has no %1"_s.arg(QString::fromLatin1(names[i].toByteArray())));

    SessionJoinLink link;
    link.sessionId = *values[0];
    link.code = *values[1];
    link.host = *values[2];
    if (link.sessionId.trimmed().isEmpty() || link.sessionId.size() > 256)
        return fail(u"the link's sessionId is empty or too long"_s);
    if (link.code.size() > 32)
        return fail(u"the link's code is too long"_s);
    if (!isLocalNetworkIpv4(link.host))
        return fail(u"the link's host is not an IPv4 address of a local network"_s);
    const QString &portText = *values[3];
    // The port must be one to five ASCII digits, and leading zeros are allowed, so "00080" reads
    // as 80. "8a" becomes 0 and "65536" exceeds the range, and both fail.
    bool portOk = portText.size() <= 5 && !portText.isEmpty();
    for (const QChar ch : portText)
        portOk = portOk && ch >= u'0' && ch <= u'9';
    link.port = portOk ? portText.toInt() : 0;
    if (link.port < 1 || link.port > 65535)
        return fail(u"the link's port is not a port number"_s);
    return link;
}

} // namespace velacast
