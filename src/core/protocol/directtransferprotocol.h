#pragma once

#include "model/json.h"
#include "protocol/limits.h"
#include "protocol/messagereader.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

// Wire forms of the direct transfer protocol, shared by the receiver and the sender: routes, headers, reason codes,
// the HTTP acknowledgement, the WebSocket upload route and its integrity windows. The session messages that steer an
// upload are those of sessionmessages.h; the types and builders below only fill in their defaults.
namespace velacast::directtransfer {

inline constexpr quint16 kReceiverPort = limits::directReceivePort;

inline constexpr char kUploadPath[] = "/receive/upload";
inline constexpr char kWebSocketPath[] = "/receive";
inline constexpr char kTransferIdQueryKey[] = "transferId";
inline constexpr char kTransferIdHeader[] = "x-velacast-transfer-id";
inline constexpr char kOffsetHeader[] = "x-velacast-offset";
inline constexpr char kBatchIdHeader[] = "x-velacast-batch-id";
inline constexpr char kLivenessBody[] = "VelaCast direct receiver alive";
inline constexpr char kDefaultFileName[] = "file.bin";
inline constexpr char kDefaultMimeType[] = "application/octet-stream";

// Names kept for the receiver's code; the values are those of limits.h.
inline constexpr qint64 kProgressByteStep = limits::progressByteStep;
inline constexpr std::chrono::milliseconds kReceiverEventInterval = limits::progressEventInterval;
inline constexpr std::chrono::milliseconds kReceiverMessageInterval = limits::receiverMessageInterval;
inline constexpr std::chrono::milliseconds kSenderMessageInterval = limits::senderMessageInterval;
inline constexpr std::chrono::milliseconds kResumeQueryTimeout = limits::resumeQueryTimeout;
inline constexpr std::chrono::milliseconds kHttpConnectTimeout = limits::httpConnectTimeout;
inline constexpr std::chrono::milliseconds kHttpAckTimeout = limits::httpAckTimeout;

namespace messagetype {
inline constexpr char resumeQuery[] = "file_resume_query";
inline constexpr char resumeResponse[] = "file_resume_response";
inline constexpr char progress[] = "file_progress";
inline constexpr char completed[] = "file_completed";
inline constexpr char transferError[] = "file_transfer_error";
inline constexpr char transferCancel[] = "file_transfer_cancel";
// WebSocket upload route
inline constexpr char resume[] = "resume";
inline constexpr char transferComplete[] = "transfer_complete";
inline constexpr char transferAck[] = "transfer_ack";
} // namespace messagetype

namespace reason {
inline constexpr char ok[] = "ok";
// resume answers
inline constexpr char alreadyComplete[] = "already_complete";
inline constexpr char receiverNotReady[] = "receiver_not_ready";
inline constexpr char receiverPrepareFailed[] = "receiver_prepare_failed";
// sender-side resume outcomes that never travel
inline constexpr char resumeTimeout[] = "resume_timeout";
inline constexpr char resumeOffsetInvalid[] = "resume_offset_invalid";
// HTTP acknowledgement
inline constexpr char missingTransferId[] = "missing_transfer_id";
inline constexpr char resumeQueryRequired[] = "resume_query_required";
inline constexpr char offsetMismatch[] = "offset_mismatch";
// receiver verdicts
inline constexpr char incomplete[] = "incomplete";
inline constexpr char hashMismatch[] = "hash_mismatch";
inline constexpr char exception[] = "exception";
// Storing failed because the receiver's disk has no room left for the rest of the file; resumable like "exception".
inline constexpr char storageFull[] = "storage_full";
inline constexpr char cancelled[] = "cancelled";
inline constexpr char userCancelled[] = "user_cancelled";
inline constexpr char alreadyFinalized[] = "already_finalized";
// sender-side acknowledgement readings
inline constexpr char ackEmpty[] = "ack_empty";
inline constexpr char ackFailed[] = "ack_failed";
inline constexpr char ackInvalid[] = "ack_invalid";
} // namespace reason

// Lenient readers of incoming JSON members (see jsonmember): a member of the wrong JSON type sets *bad (when given)
// and reads as absent; null reads as absent.
using jsonmember::optionalBool;
using jsonmember::optionalString;
// Any JSON number under `policy`; a refused number sets *bad (when given) and reads as absent.
[[nodiscard]] std::optional<qint64> optionalInteger(const Json &object, const char *key, NumberPolicy policy,
                                                    bool *bad = nullptr);
// optionalInteger() with NumberPolicy::Saturate, the reading of the record files.
[[nodiscard]] inline std::optional<qint64> optionalTruncatedInteger(const Json &object, const char *key,
                                                                    bool *bad = nullptr)
{
    return optionalInteger(object, key, NumberPolicy::Saturate, bad);
}
[[nodiscard]] std::string toStd(const QString &text);
[[nodiscard]] Json optionalToJson(const std::optional<QString> &text);

// `file_resume_query`, sender to receiver before every upload attempt.
struct ResumeQuery
{
    QString transferId;
    QString batchId;
    QString fileName = QString::fromLatin1(kDefaultFileName);
    std::optional<QString> relativePath;
    qint64 size = 0;
    QString mimeType = QString::fromLatin1(kDefaultMimeType);
    std::optional<QString> fromId;
    std::optional<QString> fromName;
    std::optional<QString> toId;
    std::optional<QString> toName;
    std::optional<qint64> sourceLastModifiedMs;
    // Whole-file SHA-256 announced in advance; read when present, never written by this system's sender.
    std::optional<QString> hash;

    [[nodiscard]] Json toJson() const;
    // Missing members take the defaults above; members of a wrong type fail the read (nullopt, *error set).
    [[nodiscard]] static std::optional<ResumeQuery> fromJson(const Json &message, QString *error = nullptr);
};

// `file_resume_response`, receiver to sender.
struct ResumeResponse
{
    QString transferId;
    QString fromId;
    QString toId;
    QString responderId;
    bool ok = true;
    qint64 offset = 0;
    QString reason = QString::fromLatin1(reason::ok);

    [[nodiscard]] Json toJson() const;
    // The sender's reading: `ok` absent is true, `offset` absent 0, `reason` absent "ok"; `responderId` absent falls
    // back to `fromId` (empty when both are absent). A missing or blank transfer id gives nullopt.
    [[nodiscard]] static std::optional<ResumeResponse> fromJson(const Json &message);
};

// Sender and recipient as announced by the sender; absent members are written as null.
struct TransferParties
{
    std::optional<QString> fromId;
    std::optional<QString> fromName;
    std::optional<QString> toId;
    std::optional<QString> toName;
};

[[nodiscard]] Json fileProgressMessage(const QString &transferId, const QString &fileName, qint64 received, qint64 size,
                                       const TransferParties &parties);
// `hash` is written only when given.
[[nodiscard]] Json fileCompletedMessage(const QString &transferId, const QString &fileName, qint64 size,
                                        const TransferParties &parties, const QString &savePath,
                                        double averageBytesPerSecond, const std::optional<QString> &hash);
// Receiver form. `hashHeader` and `hashLocal` are written only for "hash_mismatch".
[[nodiscard]] Json receiverTransferErrorMessage(const QString &transferId, const QString &fileName,
                                                const TransferParties &parties, const QString &reason, qint64 received,
                                                qint64 expected, const QString &hashHeader, const QString &hashLocal,
                                                double averageBytesPerSecond);
// Sender form, after the last attempt failed: reason "exception".
[[nodiscard]] Json senderTransferErrorMessage(const QString &transferId, const QString &fileName,
                                              const TransferParties &parties, const QString &details);
[[nodiscard]] Json fileTransferCancelMessage(const QString &transferId,
                                             const QString &reason = QString::fromLatin1(reason::userCancelled));

// JSON acknowledgement of POST /receive/upload. Members that are not set are left out, in the order of the fields.
struct UploadAck
{
    int status = 200;
    bool ok = false;
    std::optional<QString> transferId;
    QString reason;
    std::optional<qint64> received;
    std::optional<qint64> expected;

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] QByteArray body() const;

    [[nodiscard]] static UploadAck missingTransferId();
    [[nodiscard]] static UploadAck resumeQueryRequired(const QString &transferId);
    [[nodiscard]] static UploadAck offsetMismatch(const QString &transferId, qint64 received, qint64 expected);
    // 200 when ok, 409 otherwise.
    [[nodiscard]] static UploadAck verdict(const QString &transferId, bool ok, const QString &reason, qint64 received,
                                           qint64 expected);
    // 500: storing the body failed.
    [[nodiscard]] static UploadAck storeFailure(const QString &transferId, const QString &reason, qint64 received,
                                                qint64 expected);
};

// The sender's reading of an acknowledgement (status and the whole response body).
struct AckReading
{
    bool ok = false;
    QString reason;
    qint64 received = 0;
};
[[nodiscard]] AckReading readUploadAck(int status, const QByteArray &body, const QString &transferId, qint64 fileSize);

// "http://host:port/receive/upload?transferId=<id>"; an IPv6 host is put between brackets, the id is not encoded.
[[nodiscard]] QString uploadUrlText(const QString &hostAddress, int port, const QString &transferId);

// WebSocket route: the client's header.
struct WsUploadHeader
{
    std::optional<QString> transferId;
    QString fileName = QString::fromLatin1(kDefaultFileName);
    qint64 size = 0;
    TransferParties parties;
    std::optional<QString> batchId;
    std::optional<QString> relativePath;
    QString mimeType = QString::fromLatin1(kDefaultMimeType);
    std::optional<QString> hash;
    qint64 integrityWindowSize = 0;
    QList<QString> windowHashes;

    [[nodiscard]] Json toJson() const;
    // nullopt (with *error) when the text is not a JSON object or a member has the wrong type.
    [[nodiscard]] static std::optional<WsUploadHeader> fromJson(const Json &message, QString *error = nullptr);
};
[[nodiscard]] Json wsResumeMessage(const std::optional<QString> &transferId, qint64 offset);
[[nodiscard]] Json wsTransferCompleteMessage(const std::optional<QString> &transferId);
[[nodiscard]] Json wsTransferAckMessage(const std::optional<QString> &transferId, bool ok, const QString &reason,
                                        qint64 received, qint64 expected);

// Integrity window i of a file of `expectedSize` bytes with windows of `windowSize` bytes: the byte range from
// i * windowSize up to the smaller of (i + 1) * windowSize and expectedSize. nullopt when the window starts at or
// beyond expectedSize, or windowSize < 1.
struct ByteRange
{
    qint64 offset = 0;
    qint64 length = 0;
};
[[nodiscard]] std::optional<ByteRange> integrityWindow(qint64 index, qint64 windowSize, qint64 expectedSize);

} // namespace velacast::directtransfer
