#pragma once

#include "model/datetime.h"
#include "model/participant.h"
#include "transfer/send/pendingoutgoingtransfer.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace velacast {

// One file for one recipient with everything its upload needs.
struct PreparedOutgoingTransfer
{
    QString sessionId;
    QString transferId;
    QString batchId;
    QString filePath;                 // the source file
    QString fileName;                 // the file's own name
    QString displayName;              // relative path when there is one, else the file name
    std::optional<QString> relativePath;
    qint64 size = 0;
    QString mimeType;
    Participant sender;
    Participant receiver;
    DateTime createdAt;
    std::optional<qint64> sourceLastModifiedMs;
    std::optional<QUrl> sourceUri;

    // The record kept while the upload is unfinished.
    [[nodiscard]] PendingOutgoingTransfer toPendingEntry(const QString &senderDisplayName) const;
};

} // namespace velacast
