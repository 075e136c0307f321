#pragma once

#include "model/filetransfer.h"
#include "model/session.h"
#include "transfer/send/pendingoutgoingtransfer.h"
#include "transfer/send/preparedoutgoingtransfer.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace velacast {

// The sender's records of unfinished uploads: in memory, and one JSON file per transfer in the folder
// "outgoing_transfer_registry" of the application support folder. Every file system failure is ignored; the
// in-memory records keep working for the running program.
class OutgoingTransferRegistry
{
public:
    // An empty folder path keeps the records in memory only.
    explicit OutgoingTransferRegistry(QString applicationSupportDir);

    // The registry folder, made with its parents when missing; empty without an application support folder.
    [[nodiscard]] QString outgoingRegistryDir() const;

    // Keeps the record (replacing one with the same id) and writes its file. Marks the registry loaded.
    void persist(const PendingOutgoingTransfer &record);
    // For a non-blank id: forgets the record and deletes its file. Marks the registry loaded.
    void remove(const QString &transferId);
    // Reads the folder unless the registry was loaded already, or a record was written or removed before in this
    // run. Unreadable records, and records with a blank transferId, sourcePath or sessionId, are deleted.
    void load();
    // Forgets every record and deletes every ".json" file of the folder.
    void clear();

    [[nodiscard]] bool isLoaded() const { return m_loaded; }
    [[nodiscard]] const QHash<QString, PendingOutgoingTransfer> &records() const { return m_records; }
    [[nodiscard]] std::optional<PendingOutgoingTransfer> record(const QString &transferId) const;
    // The records of one session, oldest createdAt first.
    [[nodiscard]] QList<PendingOutgoingTransfer> recordsOfSession(const QString &sessionId) const;

    // What a restore may do with a record.
    struct RestoreDecision
    {
        enum class Kind {
            upload,  // `prepared` holds the upload to run
            refuse,  // `reason` tells why; the record goes and a failed value is reported
            wait,    // the receiver is not reachable now; the record stays for a later try
        };
        Kind kind = Kind::wait;
        std::optional<PreparedOutgoingTransfer> prepared;
        QString reason;
    };
    // Checks, in order: the source file exists ("source_file_missing"), has the recorded size and (when both are
    // known) modification time ("source_file_changed"), the session's local participant is the record's sender
    // ("resume_context_changed"), and the receiver is in the session with an address and a port (else wait).
    [[nodiscard]] static RestoreDecision prepareRestoredTransfer(const PendingOutgoingTransfer &record,
                                                                 const Session &session);
    // The failed upload value reported for a refused record.
    [[nodiscard]] static FileTransfer failedTransferFromPendingEntry(const PendingOutgoingTransfer &record,
                                                                     const QString &reason);
    // Whole milliseconds since the epoch of the file's last modification (floor); nothing when it cannot be read.
    [[nodiscard]] static std::optional<qint64> safeLastModifiedMs(const QString &path);

private:
    [[nodiscard]] QString recordPath(const QString &transferId) const;

    QString m_applicationSupportDir;
    QHash<QString, PendingOutgoingTransfer> m_records;
    bool m_loaded = false;
};

} // namespace velacast
