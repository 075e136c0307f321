#pragma once

#include "model/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Session messages: one JSON object per WebSocket text frame, named by its string member "type".
//
// Every message type has a struct here. toJson() builds the message with its members in the order senders use;
// a member whose value is absent is written as null, except the members marked "omitted when absent". read() takes
// a received object: a missing member and a null member both read as absent; where an integer is expected any JSON
// number is accepted and truncated toward zero; a member of the wrong JSON type makes read() return nothing, and the
// receiver then drops the message.
namespace velacast::sessionmessages {

namespace type {
inline constexpr const char *join = "join";
inline constexpr const char *sessionError = "session_error";
inline constexpr const char *participants = "participants";
inline constexpr const char *heartbeat = "heartbeat";
inline constexpr const char *participantUpdate = "participant_update";
inline constexpr const char *leave = "leave";
inline constexpr const char *sessionClosed = "session_closed";
inline constexpr const char *fileOfferBatch = "file_offer_batch";
inline constexpr const char *fileOffer = "file_offer";
inline constexpr const char *fileOfferResponse = "file_offer_response";
inline constexpr const char *fileOfferBatchResponse = "file_offer_batch_response";
inline constexpr const char *fileResumeQuery = "file_resume_query";
inline constexpr const char *fileResumeResponse = "file_resume_response";
inline constexpr const char *fileProgress = "file_progress";
inline constexpr const char *fileCompleted = "file_completed";
inline constexpr const char *fileTransferError = "file_transfer_error";
inline constexpr const char *fileTransferCancel = "file_transfer_cancel";
inline constexpr const char *screenShareOffer = "screen_share_offer";
inline constexpr const char *webrtcOffer = "webrtc_offer";
inline constexpr const char *webrtcAnswer = "webrtc_answer";
inline constexpr const char *webrtcCandidate = "webrtc_candidate";
inline constexpr const char *webrtcStop = "webrtc_stop";
inline constexpr const char *fileHostPublish = "file_host_publish";
} // namespace type

inline constexpr const char *sessionMismatch = "session_mismatch";
inline constexpr int directReceivePort = 49495;
inline constexpr int maxFilesPerOffer = 12;

// The `type` of a received message; nothing when it is no object or its type is no string.
[[nodiscard]] std::optional<QString> messageType(const Json &message);

// Whether an offer (`file_offer`, `file_offer_batch`) concerns the participant localId: it does not when `toId` is a
// non-empty string other than localId, or `toIds` is a non-empty array whose string members lack localId. A
// malformed `toId` or `toIds` does not exclude anybody.
[[nodiscard]] bool offerAddressedTo(const Json &offer, const QString &localId);

struct ParticipantEntry
{
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> hostAddress;
    std::optional<int> filePort;
    std::optional<QString> role;   // "host" or "guest"
    std::optional<QString> status; // "connected"
    std::optional<bool> isReceiveOnly;

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static std::optional<ParticipantEntry> read(const Json &entry);
};

struct JoinMessage
{
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> sessionId;
    std::optional<QString> sessionCode;
    std::optional<int> filePort;
    std::optional<bool> isReceiveOnly;
    std::optional<QString> hostAddress; // omitted when absent; filled in by the hub

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static std::optional<JoinMessage> read(const Json &message);
};

struct SessionErrorMessage
{
    std::optional<QString> reason;

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static std::optional<SessionErrorMessage> read(const Json &message);
};

struct ParticipantsMessage
{
    QList<ParticipantEntry> list; // a missing list reads as empty

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static std::optional<ParticipantsMessage> read(const Json &message);
};

struct HeartbeatMessage
{
    std::optional<QString> id;

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static std::optional<HeartbeatMessage> read(const Json &message);
};

struct ParticipantUpdateMessage
{
    std::optional<QString> id;
    std::optional<bool> isReceiveOnly;

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static std::optional<ParticipantUpdateMessage> read(const Json &message);
};

struct LeaveMessage
{
    std::optional<QString> id;

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static std::optional<LeaveMessage> read(const Json &message);
};

struct SessionClosedMessage
{
    [[nodiscard]] Json toJson() const;
};

struct OfferedFile
{
    std::optional<QString> transferId;
    std::optional<QString> fileName;
    std::optional<QString> relativePath;
    std::optional<qint64> size;
    std::optional<QString> mimeType;

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static std::optional<OfferedFile> read(const Json &file);
};

// `file_offer_batch`; also read for `file_offer` (single file: transferId, fileName, size, fromName).
struct FileOfferMessage
{
    std::optional<QString> batchId;
    std::optional<QString> fromId;
    std::optional<QString> fromName;
    std::optional<QString> toId;
    std::optional<QString> toName;
    std::optional<QStringList> toIds;
    std::optional<qint64> fileCount;
    std::optional<qint64> totalSize;
    QList<OfferedFile> files; // at most maxFilesPerOffer are written
    // Single-file offers only (omitted when absent).
    std::optional<QString> transferId;
    std::optional<QString> fileName;
    std::optional<qint64> size;

    // A `file_offer_batch` message.
    [[nodiscard]] Json toJson() const;
    // Reads either offer type. toId/toIds are only read loosely (see offerAddressedTo) and never fail the read.
    [[nodiscard]] static std::optional<FileOfferMessage> read(const Json &message);
};

struct FileOfferResponseMessage
{
    std::optional<QString> transferId;
    std::optional<bool> accepted;
    std::optional<QString> responderId;
    std::optional<QString> hostAddress; // accept only
    std::optional<int> filePort;        // accept only

    [[nodiscard]] static FileOfferResponseMessage accept(QString transferId, QString responderId,
                                                         std::optional<QString> hostAddress,
                                                         std::optional<int> filePort);
    [[nodiscard]] static FileOfferResponseMessage decline(QString transferId, QString responderId);
    // An accept carries hostAddress and filePort (49495 when absent); a decline does not.
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static std::optional<FileOfferResponseMessage> read(const Json &message);
};

struct FileOfferBatchResponseMessage
{
    std::optional<QString> batchId;
    std::optional<bool> accepted;
    std::optional<QString> responderId;

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static std::optional<FileOfferBatchResponseMessage> read(const Json &message);
};

struct FileResumeQueryMessage
{
    std::optional<QString> transferId;
    std::optional<QString> batchId;
    std::optional<QString> fileName;
    std::optional<QString> relativePath;
    std::optional<qint64> size;
    std::optional<QString> mimeType;
    std::optional<QString> fromId;
    std::optional<QString> fromName;
    std::optional<QString> toId;
    std::optional<QString> toName;
    std::optional<qint64> sourceLastModifiedMs;
    std::optional<QString> hash; // omitted when absent

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static std::optional<FileResumeQueryMessage> read(const Json &message);
};

struct FileResumeResponseMessage
{
    std::optional<QString> transferId;
    std::optional<QString> fromId;
    std::optional<QString> toId;
    std::optional<QString> responderId;
    std::optional<bool> ok;
    std::optional<qint64> offset;
    std::optional<QString> reason;

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static std::optional<FileResumeResponseMessage> read(const Json &message);
};

struct FileProgressMessage
{
    std::optional<QString> transferId;
    std::optional<QString> fileName;
    std::optional<qint64> received;
    std::optional<qint64> size;
    std::optional<QString> fromId;
    std::optional<QString> fromName;
    std::optional<QString> toId;
    std::optional<QString> toName;

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static std::optional<FileProgressMessage> read(const Json &message);
};

struct FileCompletedMessage
{
    std::optional<QString> transferId;
    std::optional<QString> fileName;
    std::optional<qint64> size;
    std::optional<QString> fromId;
    std::optional<QString> fromName;
    std::optional<QString> toId;
    std::optional<QString> toName;
    std::optional<QString> savePath;
    std::optional<double> averageBytesPerSecond;
    std::optional<QString> hash; // omitted when absent

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static std::optional<FileCompletedMessage> read(const Json &message);
};

struct FileTransferErrorMessage
{
    std::optional<QString> transferId;
    std::optional<QString> fileName;
    std::optional<QString> fromId;
    std::optional<QString> fromName;
    std::optional<QString> toId;
    std::optional<QString> toName;
    std::optional<QString> reason;
    // From the file sender (omitted when absent).
    std::optional<QString> details;
    // From the direct receiver (omitted when absent); hashHeader/hashLocal for "hash_mismatch" only.
    std::optional<qint64> received;
    std::optional<qint64> expected;
    std::optional<QString> hashHeader;
    std::optional<QString> hashLocal;
    std::optional<double> averageBytesPerSecond;

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static std::optional<FileTransferErrorMessage> read(const Json &message);
};

struct FileTransferCancelMessage
{
    std::optional<QString> transferId;
    std::optional<QString> reason;

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static std::optional<FileTransferCancelMessage> read(const Json &message);
};

struct ScreenShareOfferMessage
{
    std::optional<QString> offerId;
    std::optional<QString> fromId;
    std::optional<QString> fromName;
    std::optional<QString> hostAddress;
    std::optional<int> port;
    std::optional<int> viewerRefreshMs;
    std::optional<int> width;
    std::optional<int> height;

    [[nodiscard]] static std::optional<ScreenShareOfferMessage> read(const Json &message);
};

struct WebrtcOfferMessage
{
    std::optional<QString> sdp;

    // fromId is always written as null.
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static std::optional<WebrtcOfferMessage> read(const Json &message);
};

struct WebrtcAnswerMessage
{
    std::optional<QString> sdp;

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static std::optional<WebrtcAnswerMessage> read(const Json &message);
};

struct WebrtcCandidateMessage
{
    std::optional<QString> candidate;
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;

    [[nodiscard]] Json toJson() const;
    // A missing `candidate` object reads as all absent.
    [[nodiscard]] static std::optional<WebrtcCandidateMessage> read(const Json &message);
};

struct WebrtcStopMessage
{
    [[nodiscard]] Json toJson() const;
};

struct FileHostPublishMessage
{
    std::optional<QString> transferId;
    std::optional<QString> path;
    std::optional<QString> fileName;
    std::optional<double> size;

    [[nodiscard]] static std::optional<FileHostPublishMessage> read(const Json &message);
};

} // namespace velacast::sessionmessages
