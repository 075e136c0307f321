/*
 * Converts each session message struct to and from JSON. toJson() starts from header()'s "type"
 * member and writes unset optionals as JSON null through the value() overloads. read() takes every
 * field through a local Fields reader, and result() then returns nothing if any member had the
 * wrong type. Nested entries such as participants, offered files and candidates are read by their
 * own read(), and one bad entry rejects the whole message. messageType() and offerAddressedTo()
 * inspect a raw message without a full read.
 */
#include "protocol/sessionmessages.h"

#include <cmath>
#include <limits>

namespace velacast::sessionmessages {

namespace {

// Reads members of one message object. The first member of a wrong type spoils the whole read.
class Fields
{
public:
    // A non-object starts the reader spoiled, so every read of it then gives nothing and result()
    // refuses the message.
    explicit Fields(const Json &object)
        : m_object(object)
        , m_ok(object.is_object())
    {
    }

    [[nodiscard]] bool ok() const { return m_ok; }

    // Once the reader is spoiled, every read built on present() comes back absent, which is how
    // one bad member blanks all later reads.
    [[nodiscard]] const Json *present(const char *key) const { return m_ok ? jsonmember::present(m_object, key) : nullptr; }

    std::optional<QString> string(const char *key)
    {
        // The jsonmember helper gets m_wrongType by address. checked() turns a set flag into a
        // spoiled read instead of passing the value on.
        return m_ok ? checked(jsonmember::optionalString(m_object, key, &m_wrongType)) : std::nullopt;
    }

    std::optional<bool> boolean(const char *key)
    {
        return m_ok ? checked(jsonmember::optionalBool(m_object, key, &m_wrongType)) : std::nullopt;
    }

    // Any number, truncated toward zero; out of range of qint64 counts as a wrong value.
    std::optional<qint64> integer(const char *key)
    {
        const Json *value = present(key);
        if (!value)
            return std::nullopt;
        // Signed integers always fit qint64. Unsigned ones above its maximum, for example 2^63,
        // spoil the read.
        if (value->is_number_integer()) {
            if (value->is_number_unsigned()
                && value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
                return fail<qint64>();
            return value->get<qint64>();
        }
        if (value->is_number_float()) {
            // Floats are truncated toward zero, so 2.9 gives 2 and -2.9 gives -2. The ±9.2e18
            // bounds sit just inside qint64's range of about ±9.22e18, so the cast cannot
            // overflow. NaN and the infinities fail isfinite().
            const double number = std::trunc(value->get<double>());
            if (!std::isfinite(number) || number < -9.2e18 || number > 9.2e18)
                return fail<qint64>();
            return qint64(number);
        }
        // Strings, booleans, arrays and objects are wrong values for an integer member.
        return fail<qint64>();
    }

    std::optional<int> smallInteger(const char *key)
    {
        const auto value = integer(key);
        if (!value)
            return std::nullopt;
        // Unlike MessageReader there is no saturation here: a port of 3000000000 spoils the whole
        // message.
        if (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
            return fail<int>();
        return int(*value);
    }

    std::optional<double> number(const char *key)
    {
        const Json *value = present(key);
        if (!value)
            return std::nullopt;
        if (!value->is_number())
            return fail<double>();
        // Integer members convert to double too, so a value beyond 2^53 can lose precision.
        return value->get<double>();
    }

    // A member that must be an object or an array; nullptr when absent.
    const Json *nested(const char *key, bool wantArray)
    {
        const Json *value = present(key);
        if (!value)
            return nullptr;
        // An absent member gives nullptr and leaves the reader ok. Only the wrong kind of
        // container spoils it.
        if (wantArray ? !value->is_array() : !value->is_object()) {
            m_ok = false;
            return nullptr;
        }
        return value;
    }

    void spoil() { m_ok = false; }

private:
    template<typename T>
    std::optional<T> fail()
    {
        m_ok = false;
        return std::nullopt;
    }

    template<typename T>
    std::optional<T> checked(std::optional<T> value)
    {
        // m_wrongType is never cleared, so after one mismatch this and every later string or
        // boolean read fail.
        return m_wrongType ? fail<T>() : value;
    }

    const Json &m_object;
    // Shared by the string and boolean reads; it is separate from m_ok because the jsonmember
    // helpers report through a pointer.
    bool m_wrongType = false;
    bool m_ok;
};

// The message struct is built from all its reads before this runs, so this single ok() check
// covers every member.
template<typename T>
std::optional<T> result(const Fields &fields, T value)
{
    if (!fields.ok())
        return std::nullopt;
    return value;
}

Json value(const std::optional<QString> &text)
{
    // An unset optional still writes its key, with null as the value, so a peer sees every member
    // of the message.
    return text ? Json(text->toStdString()) : Json(nullptr);
}

template<typename T>
Json value(const std::optional<T> &number)
{
    // Serves the bool, int, qint64 and double members alike. Example: filePort unset gives
    // "filePort": null, and 49495 gives 49495.
    return number ? Json(*number) : Json(nullptr);
}

Json header(const char *messageType)
{
    Json message = Json::object();
    message["type"] = messageType;
    return message;
}

} // namespace

// Lets a dispatcher choose the message kind first. A non-object, a missing "type" or a non-string
// "type" gives nothing.
std::optional<QString> messageType(const Json &message)
{
    if (!message.is_object())
        return std::nullopt;
    const auto it = message.find("type");
    if (it == message.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

bool offerAddressedTo(const Json &offer, const QString &localId)
{
    if (!offer.is_object())
        return false;
    // An offer counts as addressed to localId unless a non-empty string "toId" names someone else,
    // or a non-empty "toIds" array lacks localId. When both members are present, both tests must
    // pass.
    const std::string local = localId.toStdString();
    if (const auto it = offer.find("toId"); it != offer.end() && it->is_string()) {
        const auto &toId = it->get_ref<const std::string &>();
        if (!toId.empty() && toId != local)
            return false;
    }
    // Example: toId "" with toIds ["a","b"] and localId "c" gives false, and an offer with neither
    // member gives true. An empty toIds array is ignored.
    if (const auto it = offer.find("toIds"); it != offer.end() && it->is_array() && !it->empty()) {
        bool listed = false;
        // Non-string entries never match. The loop keeps going after a match, but the result stays
        // the same.
        for (const Json &member : *it) {
            if (member.is_string() && member.get_ref<const std::string &>() == local)
                listed = true;
        }
        if (!listed)
            return false;
    }
    return true;
}

Json ParticipantEntry::toJson() const
{
    return Json{{"id", value(id)},
                {"name", value(name)},
                {"hostAddress", value(hostAddress)},
                {"filePort", value(filePort)},
                {"role", value(role)},
                {"status", value(status)},
                {"isReceiveOnly", value(isReceiveOnly)}};
}

std::optional<ParticipantEntry> ParticipantEntry::read(const Json &entry)
{
    Fields f(entry);
    // A braced initializer evaluates its reads left to right, so every field is read before
    // result() checks the reader.
    ParticipantEntry e{f.string("id"), f.string("name"), f.string("hostAddress"), f.smallInteger("filePort"),
                       f.string("role"), f.string("status"), f.boolean("isReceiveOnly")};
    return result(f, std::move(e));
}

Json JoinMessage::toJson() const
{
    Json m = header(type::join);
    m["id"] = value(id);
    m["name"] = value(name);
    m["sessionId"] = value(sessionId);
    m["sessionCode"] = value(sessionCode);
    m["filePort"] = value(filePort);
    m["isReceiveOnly"] = value(isReceiveOnly);
    // hostAddress is written only when set, while the other members go out as null when unset.
    if (hostAddress)
        m["hostAddress"] = value(hostAddress);
    return m;
}

std::optional<JoinMessage> JoinMessage::read(const Json &message)
{
    Fields f(message);
    JoinMessage m{f.string("id"), f.string("name"), f.string("sessionId"), f.string("sessionCode"),
                  f.smallInteger("filePort"), f.boolean("isReceiveOnly"), f.string("hostAddress")};
    return result(f, std::move(m));
}

Json SessionErrorMessage::toJson() const
{
    Json m = header(type::sessionError);
    m["reason"] = value(reason);
    return m;
}

std::optional<SessionErrorMessage> SessionErrorMessage::read(const Json &message)
{
    Fields f(message);
    SessionErrorMessage m{f.string("reason")};
    return result(f, std::move(m));
}

Json ParticipantsMessage::toJson() const
{
    Json m = header(type::participants);
    Json entries = Json::array();
    for (const ParticipantEntry &entry : list)
        entries.push_back(entry.toJson());
    m["list"] = std::move(entries);
    return m;
}

std::optional<ParticipantsMessage> ParticipantsMessage::read(const Json &message)
{
    Fields f(message);
    ParticipantsMessage m;
    // A missing "list" leaves the list empty, and a "list" that is not an array spoils the read.
    // An entry that fails ParticipantEntry::read, such as a non-object or a numeric "name",
    // rejects the whole message at once.
    if (const Json *entries = f.nested("list", true)) {
        for (const Json &entry : *entries) {
            auto read = ParticipantEntry::read(entry);
            if (!read)
                return std::nullopt;
            m.list.append(std::move(*read));
        }
    }
    return result(f, std::move(m));
}

Json HeartbeatMessage::toJson() const
{
    Json m = header(type::heartbeat);
    m["id"] = value(id);
    return m;
}

std::optional<HeartbeatMessage> HeartbeatMessage::read(const Json &message)
{
    Fields f(message);
    HeartbeatMessage m{f.string("id")};
    return result(f, std::move(m));
}

Json ParticipantUpdateMessage::toJson() const
{
    Json m = header(type::participantUpdate);
    m["id"] = value(id);
    m["isReceiveOnly"] = value(isReceiveOnly);
    return m;
}

std::optional<ParticipantUpdateMessage> ParticipantUpdateMessage::read(const Json &message)
{
    Fields f(message);
    ParticipantUpdateMessage m{f.string("id"), f.boolean("isReceiveOnly")};
    return result(f, std::move(m));
}

Json LeaveMessage::toJson() const
{
    Json m = header(type::leave);
    m["id"] = value(id);
    return m;
}

std::optional<LeaveMessage> LeaveMessage::read(const Json &message)
{
    Fields f(message);
    LeaveMessage m{f.string("id")};
    return result(f, std::move(m));
}

Json SessionClosedMessage::toJson() const
{
    // The message carries nothing beyond its type.
    return header(type::sessionClosed);
}

Json OfferedFile::toJson() const
{
    return Json{{"transferId", value(transferId)},
                {"fileName", value(fileName)},
                {"relativePath", value(relativePath)},
                {"size", value(size)},
                {"mimeType", value(mimeType)}};
}

std::optional<OfferedFile> OfferedFile::read(const Json &file)
{
    Fields f(file);
    OfferedFile o{f.string("transferId"), f.string("fileName"), f.string("relativePath"), f.integer("size"),
                  f.string("mimeType")};
    return result(f, std::move(o));
}

Json FileOfferMessage::toJson() const
{
    Json m = header(type::fileOfferBatch);
    m["batchId"] = value(batchId);
    m["fromId"] = value(fromId);
    m["fromName"] = value(fromName);
    m["toId"] = value(toId);
    m["toName"] = value(toName);
    // An unset toIds goes out as explicit null, and a set but empty list goes out as [].
    if (toIds) {
        Json ids = Json::array();
        for (const QString &id : *toIds)
            ids.push_back(id.toStdString());
        m["toIds"] = std::move(ids);
    } else {
        m["toIds"] = nullptr;
    }
    m["fileCount"] = value(fileCount);
    m["totalSize"] = value(totalSize);
    Json list = Json::array();
    // At most maxFilesPerOffer entries are written. With 15 files only the first 12 go out, while
    // fileCount and totalSize are written exactly as stored.
    for (qsizetype i = 0; i < files.size() && i < maxFilesPerOffer; ++i)
        list.push_back(files.at(i).toJson());
    m["files"] = std::move(list);
    // The single-file members are written only when set, so a batch offer leaves them out.
    if (transferId)
        m["transferId"] = value(transferId);
    if (fileName)
        m["fileName"] = value(fileName);
    if (size)
        m["size"] = value(size);
    return m;
}

std::optional<FileOfferMessage> FileOfferMessage::read(const Json &message)
{
    Fields f(message);
    FileOfferMessage m;
    m.batchId = f.string("batchId");
    m.fromId = f.string("fromId");
    m.fromName = f.string("fromName");
    m.toName = f.string("toName");
    m.fileCount = f.integer("fileCount");
    m.totalSize = f.integer("totalSize");
    m.transferId = f.string("transferId");
    m.fileName = f.string("fileName");
    m.size = f.integer("size");
    // toId and toIds are read leniently: a wrong type leaves them unset instead of spoiling the
    // read, and non-string ids are dropped.
    if (const Json *toId = f.present("toId"); toId && toId->is_string())
        m.toId = QString::fromStdString(toId->get<std::string>());
    if (const Json *toIds = f.present("toIds"); toIds && toIds->is_array()) {
        QStringList ids;
        for (const Json &id : *toIds) {
            if (id.is_string())
                ids.append(QString::fromStdString(id.get<std::string>()));
        }
        m.toIds = ids;
    }
    // A "files" member that is not an array spoils the read. A file entry that OfferedFile::read
    // refuses rejects the whole offer, even when the rest is fine.
    if (const Json *files = f.nested("files", true)) {
        for (const Json &file : *files) {
            auto read = OfferedFile::read(file);
            if (!read)
                return std::nullopt;
            m.files.append(std::move(*read));
        }
    }
    return result(f, std::move(m));
}

FileOfferResponseMessage FileOfferResponseMessage::accept(QString transferId, QString responderId,
                                                          std::optional<QString> hostAddress,
                                                          std::optional<int> filePort)
{
    // The port falls back to directReceivePort (49495) when the caller gives none. hostAddress
    // stays as given, which may be unset.
    return {std::move(transferId), true, std::move(responderId), std::move(hostAddress),
            filePort.value_or(directReceivePort)};
}

FileOfferResponseMessage FileOfferResponseMessage::decline(QString transferId, QString responderId)
{
    // A decline carries neither address nor port, and toJson() then leaves both out.
    return {std::move(transferId), false, std::move(responderId), std::nullopt, std::nullopt};
}

Json FileOfferResponseMessage::toJson() const
{
    Json m = header(type::fileOfferResponse);
    // A missing transferId goes out as an empty string rather than null, and a missing accepted
    // goes out as false.
    m["transferId"] = transferId ? Json(transferId->toStdString()) : Json("");
    m["accepted"] = accepted.value_or(false);
    m["responderId"] = value(responderId);
    // Address and port are sent only with an acceptance. The port falls back to directReceivePort
    // here as well, so an accepting message always names one.
    if (accepted.value_or(false)) {
        m["hostAddress"] = value(hostAddress);
        m["filePort"] = filePort.value_or(directReceivePort);
    }
    return m;
}

std::optional<FileOfferResponseMessage> FileOfferResponseMessage::read(const Json &message)
{
    Fields f(message);
    // Reading applies no defaults: a missing port or accepted flag stays unset for the caller to
    // handle.
    FileOfferResponseMessage m{f.string("transferId"), f.boolean("accepted"), f.string("responderId"),
                               f.string("hostAddress"), f.smallInteger("filePort")};
    return result(f, std::move(m));
}

Json FileOfferBatchResponseMessage::toJson() const
{
    Json m = header(type::fileOfferBatchResponse);
    // As in the single-file response, a missing batchId becomes an empty string and a missing
    // accepted becomes false.
    m["batchId"] = batchId ? Json(batchId->toStdString()) : Json("");
    m["accepted"] = accepted.value_or(false);
    m["responderId"] = value(responderId);
    return m;
}

std::optional<FileOfferBatchResponseMessage> FileOfferBatchResponseMessage::read(const Json &message)
{
    Fields f(message);
    FileOfferBatchResponseMessage m{f.string("batchId"), f.boolean("accepted"), f.string("responderId")};
    return result(f, std::move(m));
}

Json FileResumeQueryMessage::toJson() const
{
    Json m = header(type::fileResumeQuery);
    m["transferId"] = value(transferId);
    // batchId is the one member here written as an empty string instead of null when unset.
    m["batchId"] = batchId ? Json(batchId->toStdString()) : Json("");
    m["fileName"] = value(fileName);
    m["relativePath"] = value(relativePath);
    m["size"] = value(size);
    m["mimeType"] = value(mimeType);
    m["fromId"] = value(fromId);
    m["fromName"] = value(fromName);
    m["toId"] = value(toId);
    m["toName"] = value(toName);
    m["sourceLastModifiedMs"] = value(sourceLastModifiedMs);
    // The hash goes out only when known, so a query without one has no "hash" key at all.
    if (hash)
        m["hash"] = value(hash);
    return m;
}

std::optional<FileResumeQueryMessage> FileResumeQueryMessage::read(const Json &message)
{
    Fields f(message);
    // sourceLastModifiedMs and size go through integer(), so float values are truncated toward
    // zero before use.
    FileResumeQueryMessage m{f.string("transferId"), f.string("batchId"), f.string("fileName"),
                             f.string("relativePath"), f.integer("size"), f.string("mimeType"),
                             f.string("fromId"), f.string("fromName"), f.string("toId"),
                             f.string("toName"), f.integer("sourceLastModifiedMs"), f.string("hash")};
    return result(f, std::move(m));
}

Json FileResumeResponseMessage::toJson() const
{
    Json m = header(type::fileResumeResponse);
    m["transferId"] = value(transferId);
    m["fromId"] = value(fromId);
    m["toId"] = value(toId);
    m["responderId"] = value(responderId);
    // ok and offset go out as null when unset, like every other member of this response.
    m["ok"] = value(ok);
    m["offset"] = value(offset);
    m["reason"] = value(reason);
    return m;
}

std::optional<FileResumeResponseMessage> FileResumeResponseMessage::read(const Json &message)
{
    Fields f(message);
    FileResumeResponseMessage m{f.string("transferId"), f.string("fromId"), f.string("toId"),
                                f.string("responderId"), f.boolean("ok"), f.integer("offset"),
                                f.string("reason")};
    return result(f, std::move(m));
}

Json FileProgressMessage::toJson() const
{
    Json m = header(type::fileProgress);
    m["transferId"] = value(transferId);
    m["fileName"] = value(fileName);
    m["received"] = value(received);
    m["size"] = value(size);
    m["fromId"] = value(fromId);
    m["fromName"] = value(fromName);
    m["toId"] = value(toId);
    m["toName"] = value(toName);
    return m;
}

std::optional<FileProgressMessage> FileProgressMessage::read(const Json &message)
{
    Fields f(message);
    // received and size are integers, so a progress report of 1048576.7 reads as 1048576.
    FileProgressMessage m{f.string("transferId"), f.string("fileName"), f.integer("received"),
                          f.integer("size"), f.string("fromId"), f.string("fromName"),
                          f.string("toId"), f.string("toName")};
    return result(f, std::move(m));
}

Json FileCompletedMessage::toJson() const
{
    Json m = header(type::fileCompleted);
    m["transferId"] = value(transferId);
    m["fileName"] = value(fileName);
    m["size"] = value(size);
    m["fromId"] = value(fromId);
    m["fromName"] = value(fromName);
    m["toId"] = value(toId);
    m["toName"] = value(toName);
    m["savePath"] = value(savePath);
    m["averageBytesPerSecond"] = value(averageBytesPerSecond);
    if (hash)
        m["hash"] = value(hash);
    return m;
}

std::optional<FileCompletedMessage> FileCompletedMessage::read(const Json &message)
{
    Fields f(message);
    // averageBytesPerSecond goes through number(), so any JSON number is accepted and kept as a
    // double.
    FileCompletedMessage m{f.string("transferId"), f.string("fileName"), f.integer("size"),
                           f.string("fromId"), f.string("fromName"), f.string("toId"),
                           f.string("toName"), f.string("savePath"), f.number("averageBytesPerSecond"),
                           f.string("hash")};
    return result(f, std::move(m));
}

Json FileTransferErrorMessage::toJson() const
{
    Json m = header(type::fileTransferError);
    m["transferId"] = value(transferId);
    m["fileName"] = value(fileName);
    m["fromId"] = value(fromId);
    m["fromName"] = value(fromName);
    m["toId"] = value(toId);
    m["toName"] = value(toName);
    m["reason"] = value(reason);
    // The diagnostic members are written only when set, so a plain error carries just the seven
    // members above.
    if (details)
        m["details"] = value(details);
    if (received)
        m["received"] = value(received);
    if (expected)
        m["expected"] = value(expected);
    if (hashHeader)
        m["hashHeader"] = value(hashHeader);
    if (hashLocal)
        m["hashLocal"] = value(hashLocal);
    if (averageBytesPerSecond)
        m["averageBytesPerSecond"] = value(averageBytesPerSecond);
    return m;
}

std::optional<FileTransferErrorMessage> FileTransferErrorMessage::read(const Json &message)
{
    Fields f(message);
    // Every optional diagnostic member is still type-checked on read, so a string "received"
    // rejects the whole message.
    FileTransferErrorMessage m{f.string("transferId"), f.string("fileName"), f.string("fromId"),
                               f.string("fromName"), f.string("toId"), f.string("toName"),
                               f.string("reason"), f.string("details"), f.integer("received"),
                               f.integer("expected"), f.string("hashHeader"), f.string("hashLocal"),
                               f.number("averageBytesPerSecond")};
    return result(f, std::move(m));
}

Json FileTransferCancelMessage::toJson() const
{
    Json m = header(type::fileTransferCancel);
    m["transferId"] = value(transferId);
    m["reason"] = value(reason);
    return m;
}

std::optional<FileTransferCancelMessage> FileTransferCancelMessage::read(const Json &message)
{
    Fields f(message);
    FileTransferCancelMessage m{f.string("transferId"), f.string("reason")};
    return result(f, std::move(m));
}

std::optional<ScreenShareOfferMessage> ScreenShareOfferMessage::read(const Json &message)
{
    Fields f(message);
    // The port, refresh interval and dimensions must each fit an int, or the whole offer is
    // refused.
    ScreenShareOfferMessage m{f.string("offerId"), f.string("fromId"), f.string("fromName"),
                              f.string("hostAddress"), f.smallInteger("port"), f.smallInteger("viewerRefreshMs"),
                              f.smallInteger("width"), f.smallInteger("height")};
    return result(f, std::move(m));
}

Json WebrtcOfferMessage::toJson() const
{
    Json m = header(type::webrtcOffer);
    m["sdp"] = value(sdp);
    // fromId is always written as null, whatever the sender is.
    m["fromId"] = nullptr;
    return m;
}

std::optional<WebrtcOfferMessage> WebrtcOfferMessage::read(const Json &message)
{
    Fields f(message);
    WebrtcOfferMessage m{f.string("sdp")};
    return result(f, std::move(m));
}

Json WebrtcAnswerMessage::toJson() const
{
    Json m = header(type::webrtcAnswer);
    m["sdp"] = value(sdp);
    return m;
}

std::optional<WebrtcAnswerMessage> WebrtcAnswerMessage::read(const Json &message)
{
    Fields f(message);
    WebrtcAnswerMessage m{f.string("sdp")};
    return result(f, std::move(m));
}

Json WebrtcCandidateMessage::toJson() const
{
    Json m = header(type::webrtcCandidate);
    m["candidate"] = Json{{"candidate", value(candidate)},
                          {"sdpMid", value(sdpMid)},
                          {"sdpMLineIndex", value(sdpMLineIndex)}};
    return m;
}

std::optional<WebrtcCandidateMessage> WebrtcCandidateMessage::read(const Json &message)
{
    Fields f(message);
    WebrtcCandidateMessage m;
    // The candidate sits in a nested object read by a second reader. A non-object spoils the outer
    // read, and a wrong-typed member inside rejects the message through the inner reader's own
    // ok(). A missing "candidate" leaves all three members unset.
    if (const Json *candidate = f.nested("candidate", false)) {
        Fields c(*candidate);
        m = {c.string("candidate"), c.string("sdpMid"), c.smallInteger("sdpMLineIndex")};
        if (!c.ok())
            return std::nullopt;
    }
    return result(f, std::move(m));
}

Json WebrtcStopMessage::toJson() const
{
    Json m = header(type::webrtcStop);
    // The message always carries "_self": true next to its type.
    m["_self"] = true;
    return m;
}

std::optional<FileHostPublishMessage> FileHostPublishMessage::read(const Json &message)
{
    Fields f(message);
    // size is read with number(), not integer(), so it comes back as a double and fractional
    // values are kept.
    FileHostPublishMessage m{f.string("transferId"), f.string("path"), f.string("fileName"), f.number("size")};
    return result(f, std::move(m));
}

} // namespace velacast::sessionmessages
