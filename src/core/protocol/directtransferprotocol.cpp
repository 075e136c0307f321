/*
 * Builds and reads the JSON messages of the direct transfer protocol. Each message type has a
 * toJson that writes members under fixed keys. Where a peer's message is read, a fromJson fills
 * defaults for absent members and, depending on the type, fails on or falls back from wrongly
 * typed ones. Free builders cover the session messages. The HTTP upload acknowledgement is written
 * by UploadAck and read back by readUploadAck, and integrityWindow maps a window index to a byte
 * range.
 */
#include "protocol/directtransferprotocol.h"
#include "protocol/jsonparse.h"

#include <QStringDecoder>

#include <cmath>
#include <limits>

namespace velacast::directtransfer {

namespace {

QString latin1(const char *text)
{
    return QString::fromLatin1(text);
}

void setString(Json &object, const char *key, const QString &value)
{
    // QString::toStdString gives UTF-8, so non-ASCII names travel as UTF-8 JSON strings.
    object[key] = toStd(value);
}

// Takes the object by value and returns it, so callers move their message in and assign the result
// back; absent parties are written as null, not left out.
Json partiesInto(Json object, const TransferParties &parties)
{
    object["fromId"] = optionalToJson(parties.fromId);
    object["fromName"] = optionalToJson(parties.fromName);
    object["toId"] = optionalToJson(parties.toId);
    object["toName"] = optionalToJson(parties.toName);
    return object;
}

} // namespace

std::string toStd(const QString &text)
{
    return text.toStdString();
}

Json optionalToJson(const std::optional<QString> &text)
{
    return text ? Json(toStd(*text)) : Json(nullptr);
}

// Saturating reading: a missing or null member, or a non-object, is absent without touching *bad,
// while strings, booleans and other non-numbers set *bad. Example: 3.9 gives 3, -3.9 gives -3, and
// the unsigned 2^64 - 1 gives the qint64 maximum.
std::optional<qint64> optionalTruncatedInteger(const Json &object, const char *key, bool *bad)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value > std::uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                          : qint64(value);
    }
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    if (it->is_number_float()) {
        // trunc rounds toward zero; NaN cannot be ordered against the bounds, so it is refused
        // before them.
        const double value = std::trunc(it->get<double>());
        if (std::isnan(value)) {
            if (bad)
                *bad = true;
            return std::nullopt;
        }
        // 9.2233720368547758e18 is 2^63, the first double past the qint64 range; converting it or
        // anything larger, infinity included, to qint64 would be undefined, so it is clamped.
        if (value >= 9.2233720368547758e18)
            return std::numeric_limits<qint64>::max();
        if (value <= -9.2233720368547758e18)
            return std::numeric_limits<qint64>::min();
        return qint64(value);
    }
    if (bad)
        *bad = true;
    return std::nullopt;
}

// ResumeQuery ---------------------------------------------------------------------------------------------------------

Json ResumeQuery::toJson() const
{
    // Absent optional strings and sourceLastModifiedMs are written as null, while an absent hash
    // is left out.
    Json message = Json::object();
    message["type"] = messagetype::resumeQuery;
    setString(message, "transferId", transferId);
    setString(message, "batchId", batchId);
    setString(message, "fileName", fileName);
    message["relativePath"] = optionalToJson(relativePath);
    message["size"] = size;
    setString(message, "mimeType", mimeType);
    message["fromId"] = optionalToJson(fromId);
    message["fromName"] = optionalToJson(fromName);
    message["toId"] = optionalToJson(toId);
    message["toName"] = optionalToJson(toName);
    message["sourceLastModifiedMs"] = sourceLastModifiedMs ? Json(*sourceLastModifiedMs) : Json(nullptr);
    if (hash)
        setString(message, "hash", *hash);
    return message;
}

std::optional<ResumeQuery> ResumeQuery::fromJson(const Json &message, QString *error)
{
    if (!message.is_object()) {
        if (error)
            *error = QStringLiteral("file_resume_query: not a JSON object");
        return std::nullopt;
    }
    // All members share one flag and are read before a single check, so one wrongly typed member,
    // such as size given as a string, fails the whole query; absent members only take defaults.
    bool bad = false;
    ResumeQuery query;
    query.transferId = optionalString(message, "transferId", &bad).value_or(QString());
    query.batchId = optionalString(message, "batchId", &bad).value_or(QString());
    query.fileName = optionalString(message, "fileName", &bad).value_or(latin1(kDefaultFileName));
    query.relativePath = optionalString(message, "relativePath", &bad);
    query.size = optionalTruncatedInteger(message, "size", &bad).value_or(0);
    query.mimeType = optionalString(message, "mimeType", &bad).value_or(latin1(kDefaultMimeType));
    query.fromId = optionalString(message, "fromId", &bad);
    query.fromName = optionalString(message, "fromName", &bad);
    query.toId = optionalString(message, "toId", &bad);
    query.toName = optionalString(message, "toName", &bad);
    query.sourceLastModifiedMs = optionalTruncatedInteger(message, "sourceLastModifiedMs", &bad);
    query.hash = optionalString(message, "hash", &bad);
    if (bad) {
        if (error)
            *error = QStringLiteral("file_resume_query: a member has the wrong type");
        return std::nullopt;
    }
    return query;
}

// ResumeResponse ------------------------------------------------------------------------------------------------------

Json ResumeResponse::toJson() const
{
    Json message = Json::object();
    message["type"] = messagetype::resumeResponse;
    setString(message, "transferId", transferId);
    setString(message, "fromId", fromId);
    setString(message, "toId", toId);
    setString(message, "responderId", responderId);
    message["ok"] = ok;
    message["offset"] = offset;
    setString(message, "reason", reason);
    return message;
}

std::optional<ResumeResponse> ResumeResponse::fromJson(const Json &message)
{
    // No flag is passed, so wrongly typed members read as absent and take defaults instead of
    // failing; only the transfer id can reject the message. A blank id such as "  " is refused, a
    // non-blank one is kept untrimmed.
    const auto transferId = optionalString(message, "transferId");
    if (!transferId || transferId->trimmed().isEmpty())
        return std::nullopt;
    ResumeResponse response;
    response.transferId = *transferId;
    response.fromId = optionalString(message, "fromId").value_or(QString());
    response.toId = optionalString(message, "toId").value_or(QString());
    // Must come after fromId is stored, since the fallback reads it; a bare {"transferId":"t"}
    // reads as ok, offset 0, reason "ok", with empty ids.
    response.responderId = optionalString(message, "responderId").value_or(response.fromId);
    response.ok = optionalBool(message, "ok").value_or(true);
    response.offset = optionalTruncatedInteger(message, "offset").value_or(0);
    response.reason = optionalString(message, "reason").value_or(latin1(reason::ok));
    return response;
}

// Session messages ----------------------------------------------------------------------------------------------------

Json fileProgressMessage(const QString &transferId, const QString &fileName, qint64 received, qint64 size,
                         const TransferParties &parties)
{
    Json message = Json::object();
    message["type"] = messagetype::progress;
    setString(message, "transferId", transferId);
    setString(message, "fileName", fileName);
    message["received"] = received;
    message["size"] = size;
    return partiesInto(std::move(message), parties);
}

Json fileCompletedMessage(const QString &transferId, const QString &fileName, qint64 size,
                          const TransferParties &parties, const QString &savePath, double averageBytesPerSecond,
                          const std::optional<QString> &hash)
{
    Json message = Json::object();
    message["type"] = messagetype::completed;
    setString(message, "transferId", transferId);
    setString(message, "fileName", fileName);
    message["size"] = size;
    message = partiesInto(std::move(message), parties);
    setString(message, "savePath", savePath);
    message["averageBytesPerSecond"] = averageBytesPerSecond;
    if (hash)
        setString(message, "hash", *hash);
    return message;
}

Json receiverTransferErrorMessage(const QString &transferId, const QString &fileName, const TransferParties &parties,
                                  const QString &reason, qint64 received, qint64 expected, const QString &hashHeader,
                                  const QString &hashLocal, double averageBytesPerSecond)
{
    Json message = Json::object();
    message["type"] = messagetype::transferError;
    setString(message, "transferId", transferId);
    setString(message, "fileName", fileName);
    message = partiesInto(std::move(message), parties);
    setString(message, "reason", reason);
    message["received"] = received;
    message["expected"] = expected;
    // Exact comparison, so for every other reason both hash members are omitted and the hash
    // arguments are ignored.
    if (reason == QLatin1String(reason::hashMismatch)) {
        setString(message, "hashHeader", hashHeader);
        setString(message, "hashLocal", hashLocal);
    }
    message["averageBytesPerSecond"] = averageBytesPerSecond;
    return message;
}

Json senderTransferErrorMessage(const QString &transferId, const QString &fileName, const TransferParties &parties,
                                const QString &details)
{
    Json message = Json::object();
    message["type"] = messagetype::transferError;
    setString(message, "transferId", transferId);
    setString(message, "fileName", fileName);
    message = partiesInto(std::move(message), parties);
    // The reason is fixed whatever details says; details carries the explanation.
    message["reason"] = reason::exception;
    setString(message, "details", details);
    return message;
}

Json fileTransferCancelMessage(const QString &transferId, const QString &reason)
{
    Json message = Json::object();
    message["type"] = messagetype::transferCancel;
    setString(message, "transferId", transferId);
    setString(message, "reason", reason);
    return message;
}

// UploadAck -----------------------------------------------------------------------------------------------------------

Json UploadAck::toJson() const
{
    // status is not written; it is the HTTP status sent with this body. Unset optionals are
    // omitted, so missingTransferId() gives {"ok":false,"reason":"missing_transfer_id"}.
    Json body = Json::object();
    body["ok"] = ok;
    if (transferId)
        setString(body, "transferId", *transferId);
    setString(body, "reason", reason);
    if (received)
        body["received"] = *received;
    if (expected)
        body["expected"] = *expected;
    return body;
}

QByteArray UploadAck::body() const
{
    return QByteArray::fromStdString(toJson().dump());
}

UploadAck UploadAck::missingTransferId()
{
    // Aggregate order: status, ok, transferId, reason, received, expected.
    return {400, false, std::nullopt, latin1(reason::missingTransferId), std::nullopt, std::nullopt};
}

UploadAck UploadAck::resumeQueryRequired(const QString &transferId)
{
    return {404, false, transferId, latin1(reason::resumeQueryRequired), std::nullopt, std::nullopt};
}

UploadAck UploadAck::offsetMismatch(const QString &transferId, qint64 received, qint64 expected)
{
    return {409, false, transferId, latin1(reason::offsetMismatch), received, expected};
}

UploadAck UploadAck::verdict(const QString &transferId, bool ok, const QString &reason, qint64 received,
                             qint64 expected)
{
    // A refused verdict shares 409 with offsetMismatch; the reason tells them apart.
    return {ok ? 200 : 409, ok, transferId, reason, received, expected};
}

UploadAck UploadAck::storeFailure(const QString &transferId, const QString &reason, qint64 received, qint64 expected)
{
    return {500, false, transferId, reason, received, expected};
}

AckReading readUploadAck(int status, const QByteArray &body, const QString &transferId, qint64 fileSize)
{
    const bool success = status >= 200 && status <= 299;
    // Strict UTF-8 decode of the whole body; invalid bytes read as ack_invalid even with a 2xx
    // status.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        return {false, latin1(reason::ackInvalid), fileSize};
    // An empty or whitespace-only body carries no verdict, so the status decides and received is
    // taken as the whole file: 204 reads {true, "ok", fileSize}, 500 reads {false, "ack_empty",
    // fileSize}.
    if (text.trimmed().isEmpty())
        return {success, latin1(success ? reason::ok : reason::ackEmpty), fileSize};

    const Json json = parseJson(body);
    // The body must name this transfer: an absent transferId (nullopt != id) or a different one
    // reads as ack_invalid; expecting "t1", {"transferId":"t2","ok":true} is refused.
    if (json.is_discarded() || !json.is_object() || optionalString(json, "transferId") != transferId)
        return {false, latin1(reason::ackInvalid), fileSize};
    AckReading reading;
    // Body members override the status: status 500 with "ok":true reads as ok. A missing reason
    // becomes "ok" or "ack_failed" by status, and a missing received becomes fileSize.
    reading.ok = optionalBool(json, "ok").value_or(success);
    reading.reason = optionalString(json, "reason").value_or(latin1(success ? reason::ok : reason::ackFailed));
    reading.received = optionalTruncatedInteger(json, "received").value_or(fileSize);
    return reading;
}

QString uploadUrlText(const QString &hostAddress, int port, const QString &transferId)
{
    const QString host = hostAddress.contains(u':') && !hostAddress.startsWith(u'[')
                             ? QLatin1Char('[') + hostAddress + QLatin1Char(']')
                             : hostAddress;
    return QStringLiteral("http://") + host + QLatin1Char(':') + QString::number(port) + latin1(kUploadPath)
           + QStringLiteral("?transferId=") + transferId;
}

// WebSocket route -----------------------------------------------------------------------------------------------------

Json WsUploadHeader::toJson() const
{
    // Absent optionals are written as null here, and windowHashes is always present, as an empty
    // array when there are none.
    Json message = Json::object();
    message["transferId"] = optionalToJson(transferId);
    setString(message, "fileName", fileName);
    message["size"] = size;
    message = partiesInto(std::move(message), parties);
    message["batchId"] = optionalToJson(batchId);
    message["relativePath"] = optionalToJson(relativePath);
    setString(message, "mimeType", mimeType);
    message["hash"] = optionalToJson(hash);
    message["integrityWindowSize"] = integrityWindowSize;
    Json hashes = Json::array();
    for (const QString &windowHash : windowHashes)
        hashes.push_back(toStd(windowHash));
    message["windowHashes"] = std::move(hashes);
    return message;
}

std::optional<WsUploadHeader> WsUploadHeader::fromJson(const Json &message, QString *error)
{
    if (!message.is_object()) {
        if (error)
            *error = QStringLiteral("header is not a JSON object");
        return std::nullopt;
    }
    bool bad = false;
    WsUploadHeader header;
    header.transferId = optionalString(message, "transferId", &bad);
    header.fileName = optionalString(message, "fileName", &bad).value_or(latin1(kDefaultFileName));
    header.size = optionalTruncatedInteger(message, "size", &bad).value_or(0);
    header.parties.fromId = optionalString(message, "fromId", &bad);
    header.parties.fromName = optionalString(message, "fromName", &bad);
    header.parties.toId = optionalString(message, "toId", &bad);
    header.parties.toName = optionalString(message, "toName", &bad);
    header.batchId = optionalString(message, "batchId", &bad);
    header.relativePath = optionalString(message, "relativePath", &bad);
    header.mimeType = optionalString(message, "mimeType", &bad).value_or(latin1(kDefaultMimeType));
    header.hash = optionalString(message, "hash", &bad);
    header.integrityWindowSize = optionalTruncatedInteger(message, "integrityWindowSize", &bad).value_or(0);
    // A windowHashes member that is not an array fails the header, but inside an array only
    // strings are kept: ["a",1,"b"] reads as ["a","b"], so the list can be shorter than the array.
    if (const auto it = message.find("windowHashes"); it != message.end() && !it->is_null()) {
        if (!it->is_array())
            bad = true;
        else
            for (const Json &entry : *it)
                if (entry.is_string())
                    header.windowHashes.append(QString::fromStdString(entry.get<std::string>()));
    }
    if (bad) {
        if (error)
            *error = QStringLiteral("header member has the wrong type");
        return std::nullopt;
    }
    return header;
}

Json wsResumeMessage(const std::optional<QString> &transferId, qint64 offset)
{
    Json message = Json::object();
    message["type"] = messagetype::resume;
    // The resume message writes a null id when absent; wsTransferCompleteMessage leaves the member
    // out instead.
    message["transferId"] = optionalToJson(transferId);
    message["offset"] = offset;
    return message;
}

Json wsTransferCompleteMessage(const std::optional<QString> &transferId)
{
    Json message = Json::object();
    message["type"] = messagetype::transferComplete;
    if (transferId)
        setString(message, "transferId", *transferId);
    return message;
}

Json wsTransferAckMessage(const std::optional<QString> &transferId, bool ok, const QString &reason, qint64 received,
                          qint64 expected)
{
    Json message = Json::object();
    message["type"] = messagetype::transferAck;
    message["transferId"] = optionalToJson(transferId);
    message["ok"] = ok;
    setString(message, "reason", reason);
    message["received"] = received;
    message["expected"] = expected;
    return message;
}

std::optional<ByteRange> integrityWindow(qint64 index, qint64 windowSize, qint64 expectedSize)
{
    if (windowSize < 1 || index < 0)
        return std::nullopt;
    // Example: windowSize 4, expectedSize 10 allows indexes up to (10 - 1) / 4 = 2; window 2 is
    // offset 8, length min(4, 2) = 2, and index 3 is nullopt. For expectedSize 0, (-1) / 4
    // truncates to 0, so the second clause is what refuses index 0. The bound also keeps index *
    // windowSize at most expectedSize - 1, so it cannot overflow.
    if (index > (expectedSize - 1) / windowSize || expectedSize < 1)
        return std::nullopt;
    const qint64 offset = index * windowSize;
    return ByteRange{offset, std::min(windowSize, expectedSize - offset)};
}

} // namespace velacast::directtransfer
