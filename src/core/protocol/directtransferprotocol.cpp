#include "protocol/directtransferprotocol.h"
#include "protocol/jsonparse.h"
#include "protocol/sessionmessages.h"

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
    object[key] = toStd(value);
}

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

std::optional<qint64> optionalInteger(const Json &object, const char *key, NumberPolicy policy, bool *bad)
{
    const Json *value = jsonmember::present(object, key);
    if (!value)
        return std::nullopt;
    const auto number = jsonnumber::toInt64(*value, policy);
    if (!number && bad)
        *bad = true;
    return number;
}

// ResumeQuery ---------------------------------------------------------------------------------------------------------

Json ResumeQuery::toJson() const
{
    return sessionmessages::FileResumeQueryMessage{transferId, batchId,  fileName, relativePath,
                                                   size,       mimeType, fromId,   fromName,
                                                   toId,       toName,   sourceLastModifiedMs, hash}
        .toJson();
}

std::optional<ResumeQuery> ResumeQuery::fromJson(const Json &message, QString *error)
{
    if (!message.is_object()) {
        if (error)
            *error = QStringLiteral("file_resume_query: not a JSON object");
        return std::nullopt;
    }
    const auto read = sessionmessages::FileResumeQueryMessage::read(message);
    if (!read) {
        if (error)
            *error = QStringLiteral("file_resume_query: a member has the wrong type");
        return std::nullopt;
    }
    ResumeQuery query;
    query.transferId = read->transferId.value_or(QString());
    query.batchId = read->batchId.value_or(QString());
    query.fileName = read->fileName.value_or(latin1(kDefaultFileName));
    query.relativePath = read->relativePath;
    query.size = read->size.value_or(0);
    query.mimeType = read->mimeType.value_or(latin1(kDefaultMimeType));
    query.fromId = read->fromId;
    query.fromName = read->fromName;
    query.toId = read->toId;
    query.toName = read->toName;
    query.sourceLastModifiedMs = read->sourceLastModifiedMs;
    query.hash = read->hash;
    return query;
}

// ResumeResponse ------------------------------------------------------------------------------------------------------

Json ResumeResponse::toJson() const
{
    return sessionmessages::FileResumeResponseMessage{transferId, fromId, toId, responderId, ok, offset, reason}
        .toJson();
}

std::optional<ResumeResponse> ResumeResponse::fromJson(const Json &message)
{
    const auto read = sessionmessages::FileResumeResponseMessage::read(message);
    if (!read || !read->transferId || read->transferId->trimmed().isEmpty())
        return std::nullopt;
    ResumeResponse response;
    response.transferId = *read->transferId;
    response.fromId = read->fromId.value_or(QString());
    response.toId = read->toId.value_or(QString());
    response.responderId = read->responderId.value_or(response.fromId);
    response.ok = read->ok.value_or(true);
    response.offset = read->offset.value_or(0);
    response.reason = read->reason.value_or(latin1(reason::ok));
    return response;
}

// Session messages ----------------------------------------------------------------------------------------------------

Json fileProgressMessage(const QString &transferId, const QString &fileName, qint64 received, qint64 size,
                         const TransferParties &parties)
{
    return sessionmessages::FileProgressMessage{transferId,       fileName,          received,      size,
                                                parties.fromId,   parties.fromName,  parties.toId,  parties.toName}
        .toJson();
}

Json fileCompletedMessage(const QString &transferId, const QString &fileName, qint64 size,
                          const TransferParties &parties, const QString &savePath, double averageBytesPerSecond,
                          const std::optional<QString> &hash)
{
    return sessionmessages::FileCompletedMessage{transferId,   fileName,         size,         parties.fromId,
                                                 parties.fromName, parties.toId, parties.toName, savePath,
                                                 averageBytesPerSecond, hash}
        .toJson();
}

Json receiverTransferErrorMessage(const QString &transferId, const QString &fileName, const TransferParties &parties,
                                  const QString &reason, qint64 received, qint64 expected, const QString &hashHeader,
                                  const QString &hashLocal, double averageBytesPerSecond)
{
    sessionmessages::FileTransferErrorMessage message;
    message.transferId = transferId;
    message.fileName = fileName;
    message.fromId = parties.fromId;
    message.fromName = parties.fromName;
    message.toId = parties.toId;
    message.toName = parties.toName;
    message.reason = reason;
    message.received = received;
    message.expected = expected;
    if (reason == QLatin1String(reason::hashMismatch)) {
        message.hashHeader = hashHeader;
        message.hashLocal = hashLocal;
    }
    message.averageBytesPerSecond = averageBytesPerSecond;
    return message.toJson();
}

Json senderTransferErrorMessage(const QString &transferId, const QString &fileName, const TransferParties &parties,
                                const QString &details)
{
    sessionmessages::FileTransferErrorMessage message;
    message.transferId = transferId;
    message.fileName = fileName;
    message.fromId = parties.fromId;
    message.fromName = parties.fromName;
    message.toId = parties.toId;
    message.toName = parties.toName;
    message.reason = latin1(reason::exception);
    message.details = details;
    return message.toJson();
}

Json fileTransferCancelMessage(const QString &transferId, const QString &reason)
{
    return sessionmessages::FileTransferCancelMessage{transferId, reason}.toJson();
}

// UploadAck -----------------------------------------------------------------------------------------------------------

Json UploadAck::toJson() const
{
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
    return {ok ? 200 : 409, ok, transferId, reason, received, expected};
}

UploadAck UploadAck::storeFailure(const QString &transferId, const QString &reason, qint64 received, qint64 expected)
{
    return {500, false, transferId, reason, received, expected};
}

AckReading readUploadAck(int status, const QByteArray &body, const QString &transferId, qint64 fileSize)
{
    const bool success = status >= 200 && status <= 299;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        return {false, latin1(reason::ackInvalid), fileSize};
    if (text.trimmed().isEmpty())
        return {success, latin1(success ? reason::ok : reason::ackEmpty), fileSize};

    const Json json = parseJson(body);
    if (json.is_discarded() || !json.is_object() || optionalString(json, "transferId") != transferId)
        return {false, latin1(reason::ackInvalid), fileSize};
    AckReading reading;
    reading.ok = optionalBool(json, "ok").value_or(success);
    reading.reason = optionalString(json, "reason").value_or(latin1(success ? reason::ok : reason::ackFailed));
    reading.received = optionalInteger(json, "received", NumberPolicy::Saturate).value_or(fileSize);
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
    MessageReader r(message);
    WsUploadHeader header;
    header.transferId = r.string("transferId");
    header.fileName = r.string("fileName").value_or(latin1(kDefaultFileName));
    header.size = r.integer("size", NumberPolicy::Saturate).value_or(0);
    header.parties.fromId = r.string("fromId");
    header.parties.fromName = r.string("fromName");
    header.parties.toId = r.string("toId");
    header.parties.toName = r.string("toName");
    header.batchId = r.string("batchId");
    header.relativePath = r.string("relativePath");
    header.mimeType = r.string("mimeType").value_or(latin1(kDefaultMimeType));
    header.hash = r.string("hash");
    header.integrityWindowSize = r.integer("integrityWindowSize", NumberPolicy::Saturate).value_or(0);
    header.windowHashes = r.strings("windowHashes").value_or(QStringList());
    if (!r.ok()) {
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
    // The size is checked first: expectedSize - 1 would overflow for the lowest size.
    if (expectedSize < 1 || index > (expectedSize - 1) / windowSize)
        return std::nullopt;
    const qint64 offset = index * windowSize;
    return ByteRange{offset, std::min(windowSize, expectedSize - offset)};
}

} // namespace velacast::directtransfer
