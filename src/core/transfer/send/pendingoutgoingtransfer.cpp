/*
 * Converts a pending upload record to JSON and back. Writing stores every field. Reading goes
 * through a small reader that gathers any missing or mistyped member into one flag, and the
 * decision is made only after every member was read, so one bad member anywhere rejects the whole
 * record. Checks on the size, the port's range and the date come after that flag.
 */
#include "transfer/send/pendingoutgoingtransfer.h"

#include "protocol/directtransferprotocol.h"

namespace velacast {

namespace {

using directtransfer::optionalToJson;
using directtransfer::toStd;

// Reads members and remembers whether any of them was missing where required or had a wrong type.
class RecordReader
{
public:
    explicit RecordReader(const Json &json) : m_json(json) {}

    [[nodiscard]] bool ok() const { return !m_bad; }

    // A required member counts as bad when it is absent, in addition to whatever the helper flags
    // through the pointer.
    QString required(const char *key)
    {
        const std::optional<QString> value = directtransfer::optionalString(m_json, key, &m_bad);
        m_bad = m_bad || !value;
        return value.value_or(QString());
    }
    // An absent value is allowed here, so only the helper's own check can mark the record bad.
    std::optional<QString> optional(const char *key)
    {
        return directtransfer::optionalString(m_json, key, &m_bad);
    }
    std::optional<qint64> number(const char *key)
    {
        // A number member may be absent. The helper's flag covers a wrong type.
        return directtransfer::optionalTruncatedInteger(m_json, key, &m_bad);
    }

private:
    const Json &m_json;
    // In required() the flag is only ever OR-ed, so a failure stays recorded across the later
    // reads.
    bool m_bad = false;
};

} // namespace

Json PendingOutgoingTransfer::toJson() const
{
    Json json = Json::object();
    json["transferId"] = toStd(transferId);
    json["sessionId"] = toStd(sessionId);
    json["batchId"] = toStd(batchId);
    json["sourcePath"] = toStd(sourcePath);
    json["fileName"] = toStd(fileName);
    json["displayName"] = toStd(displayName);
    json["relativePath"] = optionalToJson(relativePath);
    json["size"] = size;
    json["mimeType"] = toStd(mimeType);
    json["fromId"] = toStd(fromId);
    json["fromName"] = toStd(fromName);
    json["toId"] = toStd(toId);
    json["toName"] = toStd(toName);
    json["senderDisplayName"] = toStd(senderDisplayName);
    json["receiverHostAddress"] = optionalToJson(receiverHostAddress);
    // Written as null instead of leaving the key out, so every record file has the same set of
    // keys.
    json["receiverFilePort"] = receiverFilePort ? Json(*receiverFilePort) : Json(nullptr);
    json["createdAt"] = toStd(createdAt.toIso8601());
    json["sourceLastModifiedMs"] = sourceLastModifiedMs ? Json(*sourceLastModifiedMs) : Json(nullptr);
    json["sourceUri"] = optionalToJson(sourceUri);
    return json;
}

std::optional<PendingOutgoingTransfer> PendingOutgoingTransfer::fromJson(const Json &json)
{
    if (!json.is_object()) {
        return std::nullopt;
    }
    RecordReader read(json);
    PendingOutgoingTransfer record;
    record.transferId = read.required("transferId");
    record.sessionId = read.required("sessionId");
    record.batchId = read.optional("batchId").value_or(QString());
    record.sourcePath = read.required("sourcePath");
    record.fileName = read.required("fileName");
    record.displayName = read.required("displayName");
    record.relativePath = read.optional("relativePath");
    const std::optional<qint64> size = read.number("size");
    record.mimeType = read.required("mimeType");
    record.fromId = read.required("fromId");
    record.fromName = read.required("fromName");
    record.toId = read.required("toId");
    record.toName = read.required("toName");
    // A missing senderDisplayName falls back to fromName, which was read just above.
    record.senderDisplayName = read.optional("senderDisplayName").value_or(record.fromName);
    record.receiverHostAddress = read.optional("receiverHostAddress");
    const std::optional<qint64> port = read.number("receiverFilePort");
    const QString createdAt = read.required("createdAt");
    record.sourceLastModifiedMs = read.number("sourceLastModifiedMs");
    record.sourceUri = read.optional("sourceUri");
    // This runs after all reads. size has no default, so its absence rejects the record even when
    // everything else is fine.
    if (!read.ok() || !size) {
        return std::nullopt;
    }
    record.size = *size;
    if (port) {
        // Example: a stored port of 4,294,967,296 lies outside int, so the record is rejected
        // rather than wrapped. Values within int but outside 1..65535 pass here; the upload checks
        // that range before connecting.
        if (*port < std::numeric_limits<int>::min() || *port > std::numeric_limits<int>::max()) {
            return std::nullopt;
        }
        record.receiverFilePort = int(*port);
    }
    // A createdAt that does not parse as ISO 8601 rejects the record.
    const std::optional<DateTime> created = DateTime::parseIso8601(createdAt);
    if (!created) {
        return std::nullopt;
    }
    record.createdAt = *created;
    return record;
}

} // namespace velacast
