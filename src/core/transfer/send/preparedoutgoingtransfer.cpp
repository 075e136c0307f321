/*
 * Copies a prepared upload into its pending record, flattening the sender and receiver into ids,
 * names and the receiver's endpoint.
 */
#include "transfer/send/preparedoutgoingtransfer.h"

namespace velacast {

PendingOutgoingTransfer PreparedOutgoingTransfer::toPendingEntry(const QString &senderDisplayName) const
{
    PendingOutgoingTransfer record;
    record.transferId = transferId;
    record.sessionId = sessionId;
    record.batchId = batchId;
    record.sourcePath = filePath;
    record.fileName = fileName;
    record.displayName = displayName;
    record.relativePath = relativePath;
    record.size = size;
    record.mimeType = mimeType;
    record.fromId = sender.id();
    record.fromName = sender.displayName();
    record.toId = receiver.id();
    record.toName = receiver.displayName();
    record.senderDisplayName = senderDisplayName;
    record.receiverHostAddress = receiver.hostAddress();
    record.receiverFilePort = receiver.filePort();
    record.createdAt = createdAt;
    record.sourceLastModifiedMs = sourceLastModifiedMs;
    if (sourceUri) {
        // The fully encoded text is what a restore later parses back with QUrl::StrictMode.
        record.sourceUri = sourceUri->toString(QUrl::FullyEncoded);
    }
    return record;
}

} // namespace velacast
