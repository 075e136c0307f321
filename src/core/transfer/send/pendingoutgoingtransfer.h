#pragma once

#include "model/datetime.h"
#include "model/json.h"

#include <QString>

#include <optional>

namespace velacast {

// The record of one upload that started and has not finished yet, kept so that it can be continued later in the
// same run of the program (restore). Stored as one JSON file per transfer.
struct PendingOutgoingTransfer
{
    QString transferId;
    QString sessionId;
    QString batchId;                                // "" for none
    QString sourcePath;                             // absolute path of the file being sent
    QString fileName;                               // the file's own name
    QString displayName;                            // relative path, else file name
    std::optional<QString> relativePath;
    qint64 size = 0;                                // bytes, when the upload started
    QString mimeType;
    QString fromId;
    QString fromName;                               // the sender participant's displayName
    QString toId;
    QString toName;
    QString senderDisplayName;                      // as announced to the receiver
    std::optional<QString> receiverHostAddress;
    std::optional<int> receiverFilePort;
    DateTime createdAt;                             // local time
    std::optional<qint64> sourceLastModifiedMs;
    std::optional<QString> sourceUri;               // text form of the input's URI

    // Keys in the order of the fields; absent values as null; createdAt without zone designator.
    [[nodiscard]] Json toJson() const;
    // Nothing when a required member is missing or of the wrong type, or an optional member has a wrong type.
    // Numbers are truncated to integers; a missing/null batchId reads as "", senderDisplayName as fromName.
    [[nodiscard]] static std::optional<PendingOutgoingTransfer> fromJson(const Json &json);

    friend bool operator==(const PendingOutgoingTransfer &, const PendingOutgoingTransfer &) = default;
};

} // namespace velacast
