/*
 * Keeps the records of unfinished uploads in two places: a hash keyed by transfer id, and one JSON
 * file per record under the support folder. During a restore it also turns a record back into
 * either an upload or a failure. persist and remove change memory first and disk second, so the
 * in-memory view stays right when a write fails. load reads the folder at most once per registry;
 * after that, or after any persist, remove or clear, the hash is taken as the truth.
 * prepareRestoredTransfer checks the source file and the session, then rebuilds the upload's
 * participants from the current session.
 */
#include "transfer/send/outgoingtransferregistry.h"
#include "protocol/jsonparse.h"

#include "transfer/transferrecordfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velacast {

namespace {

constexpr auto registryFolderName = "outgoing_transfer_registry";

void deleteQuietly(const QString &path)
{
    // The result of QFile::remove is not looked at; a file that cannot be deleted simply stays.
    QFile::remove(path);
}

} // namespace

OutgoingTransferRegistry::OutgoingTransferRegistry(QString applicationSupportDir)
    : m_applicationSupportDir(std::move(applicationSupportDir))
{
}

QString OutgoingTransferRegistry::outgoingRegistryDir() const
{
    if (m_applicationSupportDir.isEmpty()) {
        return {};
    }
    const QString dir = QDir(m_applicationSupportDir).filePath(QLatin1StringView(registryFolderName));
    // mkpath runs on every call, so a folder deleted while the program runs is made again before
    // the next write.
    QDir().mkpath(dir);
    return dir;
}

QString OutgoingTransferRegistry::recordPath(const QString &transferId) const
{
    const QString dir = outgoingRegistryDir();
    // Without a folder there is no path, and callers then skip the disk entirely.
    return dir.isEmpty() ? QString() : transferRecordFilePath(dir, transferId);
}

void OutgoingTransferRegistry::persist(const PendingOutgoingTransfer &record)
{
    // Marking the registry loaded here keeps a later load() from clearing the hash. Otherwise this
    // record would be dropped whenever its file could not be written.
    m_loaded = true;
    m_records.insert(record.transferId, record);
    const QString path = recordPath(record.transferId);
    if (path.isEmpty()) {
        return;
    }
    // A plain write without syncing to disk: one record per upload must stay cheap, and a record torn by a crash
    // is deleted at the next load (the folder is emptied at every start anyway).
    QFile file(path);
    // A failed open leaves the record in memory only.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(QByteArray::fromStdString(record.toJson().dump()));
    }
}

void OutgoingTransferRegistry::remove(const QString &transferId)
{
    // A blank id cannot name a record, so nothing is touched, not even the loaded flag.
    if (transferId.trimmed().isEmpty()) {
        return;
    }
    m_loaded = true;
    m_records.remove(transferId);
    const QString path = recordPath(transferId);
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        deleteQuietly(path);
    }
}

void OutgoingTransferRegistry::load()
{
    // Without this guard, a second call would wipe records persisted since the first one.
    if (m_loaded) {
        return;
    }
    m_loaded = true;
    m_records.clear();
    const QString dir = outgoingRegistryDir();
    if (dir.isEmpty()) {
        return;
    }
    // Sorting by name gives a fixed reading order. QDir::Hidden also picks up dot-files that end
    // in ".json".
    const QFileInfoList files = QDir(dir).entryInfoList({u"*.json"_s}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &info : files) {
        // Symbolic links are neither read nor deleted, so nothing outside the folder is opened
        // through them.
        if (info.isSymLink() || !info.isFile()) {
            continue;
        }
        QFile file(info.filePath());
        std::optional<PendingOutgoingTransfer> record;
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray text = file.readAll();
            file.close();
            const Json json = parseJson(text);
            if (!json.is_discarded()) {
                record = PendingOutgoingTransfer::fromJson(json);
            }
        }
        // Restores look up and use these three fields. A record without them could never be
        // restored, so its file is deleted.
        if (!record || record->transferId.trimmed().isEmpty() || record->sourcePath.trimmed().isEmpty()
            || record->sessionId.trimmed().isEmpty()) {
            deleteQuietly(info.filePath());
            continue;
        }
        // The key is the id inside the file, not the file name. When two files hold the same id,
        // the one later in name order replaces the earlier one.
        m_records.insert(record->transferId, *record);
    }
}

void OutgoingTransferRegistry::clear()
{
    m_records.clear();
    m_loaded = true;
    const QString dir = outgoingRegistryDir();
    if (dir.isEmpty()) {
        return;
    }
    const QFileInfoList files = QDir(dir).entryInfoList({u"*.json"_s}, QDir::Files | QDir::Hidden);
    for (const QFileInfo &info : files) {
        // The listing itself does not exclude links, so the check here keeps deletes to regular
        // files.
        if (info.isFile() && !info.isSymLink()) {
            deleteQuietly(info.filePath());
        }
    }
}

std::optional<PendingOutgoingTransfer> OutgoingTransferRegistry::record(const QString &transferId) const
{
    const auto it = m_records.constFind(transferId);
    // Returns a copy, so the caller's value does not follow later persist calls.
    return it == m_records.constEnd() ? std::nullopt : std::optional(*it);
}

QList<PendingOutgoingTransfer> OutgoingTransferRegistry::recordsOfSession(const QString &sessionId) const
{
    QList<PendingOutgoingTransfer> found;
    for (const PendingOutgoingTransfer &record : m_records) {
        if (record.sessionId == sessionId) {
            found.append(record);
        }
    }
    // Records are ordered by createdAt in microseconds, and ties are broken by transferId. Records
    // made in the same microsecond still come out in a fixed order.
    std::sort(found.begin(), found.end(), [](const PendingOutgoingTransfer &a, const PendingOutgoingTransfer &b) {
        if (a.createdAt.microsecondsSinceEpoch() != b.createdAt.microsecondsSinceEpoch()) {
            return a.createdAt.microsecondsSinceEpoch() < b.createdAt.microsecondsSinceEpoch();
        }
        return a.transferId < b.transferId;
    });
    return found;
}

OutgoingTransferRegistry::RestoreDecision
OutgoingTransferRegistry::prepareRestoredTransfer(const PendingOutgoingTransfer &record, const Session &session)
{
    using Kind = RestoreDecision::Kind;
    const QFileInfo source(record.sourcePath);
    // Each refusal is final for the record; the caller removes it and reports a failure.
    if (!source.exists() || !source.isFile()) {
        return {Kind::refuse, std::nullopt, u"source_file_missing"_s};
    }
    // Example: a record of 10,000 bytes whose file now has 10,240 bytes is refused as
    // source_file_changed.
    if (source.size() != record.size) {
        return {Kind::refuse, std::nullopt, u"source_file_changed"_s};
    }
    // When the record has no time, or the file's time cannot be read, this check is skipped.
    if (record.sourceLastModifiedMs) {
        const std::optional<qint64> now = safeLastModifiedMs(record.sourcePath);
        if (now && *now != *record.sourceLastModifiedMs) {
            return {Kind::refuse, std::nullopt, u"source_file_changed"_s};
        }
    }

    const QList<Participant> &participants = session.participants();
    const auto local = std::find_if(participants.cbegin(), participants.cend(),
                                    [](const Participant &p) { return p.isLocalDevice(); });
    // The restore must run as the same local participant id that recorded the upload. A session
    // without a local participant is refused as well.
    if (local == participants.cend() || local->id() != record.fromId) {
        return {Kind::refuse, std::nullopt, u"resume_context_changed"_s};
    }

    const auto entry = std::find_if(participants.cbegin(), participants.cend(),
                                    [&](const Participant &p) { return p.id() == record.toId; });
    // A missing receiver, a blank address or a port that is not positive only means wait. The
    // record stays, and a later restore may find the receiver reachable.
    if (entry == participants.cend() || entry->hostAddress().value_or(QString()).trimmed().isEmpty()
        || entry->filePort().value_or(0) <= 0) {
        return {Kind::wait, std::nullopt, {}};
    }

    PreparedOutgoingTransfer prepared;
    prepared.sessionId = record.sessionId;
    prepared.transferId = record.transferId;
    prepared.batchId = record.batchId;
    prepared.filePath = record.sourcePath;
    prepared.fileName = record.fileName;
    prepared.displayName = record.displayName;
    prepared.relativePath = record.relativePath;
    prepared.size = record.size;
    prepared.mimeType = record.mimeType;
    prepared.createdAt = record.createdAt;
    prepared.sourceLastModifiedMs = record.sourceLastModifiedMs;
    if (record.sourceUri) {
        // A stored URI that does not parse strictly is dropped instead of refusing the restore.
        // The upload reads the file path, not the URI.
        const QUrl uri(*record.sourceUri, QUrl::StrictMode);
        if (uri.isValid()) {
            prepared.sourceUri = uri;
        }
    }
    // The sender keeps the recorded id but takes its name, role, status and endpoint from the
    // current session. The true argument marks it as the local device.
    prepared.sender = Participant(record.fromId, local->displayName(), local->role(), local->status(), true,
                                  local->hostAddress(), local->filePort(), local->isReceiveOnly());
    // The receiver's endpoint comes from the session. The recorded name is used only when the
    // session holds an empty display name.
    prepared.receiver = Participant(record.toId,
                                    entry->displayName().isEmpty() ? record.toName : entry->displayName(),
                                    entry->role(), entry->status(), false, entry->hostAddress(), entry->filePort(),
                                    entry->isReceiveOnly());
    return {Kind::upload, prepared, {}};
}

FileTransfer OutgoingTransferRegistry::failedTransferFromPendingEntry(const PendingOutgoingTransfer &record,
                                                                      const QString &reason)
{
    // Built from the record alone, with a fixed guest role and connected status, so no session
    // lookup is needed for a refused record.
    const Participant from(record.fromId, record.fromName, ParticipantRole::guest, ParticipantStatus::connected,
                           true);
    const Participant to(record.toId, record.toName, ParticipantRole::guest, ParticipantStatus::connected, false,
                         record.receiverHostAddress, record.receiverFilePort);
    return FileTransfer(record.transferId, record.displayName, record.size, record.mimeType, from, {to},
                        TransferDirection::upload, TransferStatus::failed, 0.0, record.createdAt, qint64(0), {}, {},
                        DateTime::now(), reason);
}

std::optional<qint64> OutgoingTransferRegistry::safeLastModifiedMs(const QString &path)
{
    struct stat info {};
    // stat() is called directly to get the nanosecond part. The path is encoded with
    // QFile::encodeName. Any failure gives nothing rather than an error.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    // Floor division keeps times before 1970 on the millisecond that contains them.
    const qint64 seconds = info.st_mtim.tv_sec;
    const qint64 nanoseconds = info.st_mtim.tv_nsec;
    // Example: 1,700,000,000 s and 999,999,999 ns give 1,700,000,000,999 ms. The sub-millisecond
    // rest is cut off.
    return seconds * 1000 + nanoseconds / 1'000'000;
}

} // namespace velacast
