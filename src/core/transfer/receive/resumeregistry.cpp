/*
 * Keeps one JSON record per transfer id in a "resume_registry" folder under the
 * application-support directory. A record is written to a ".part" file and renamed over the final
 * name. Loading reads every "*.json" record and deletes any that cannot be opened or parsed, or
 * that has no transfer id or a field its reader rejects. It also deletes records whose partial
 * file is missing, empty or already at its expected size. It returns the surviving entries and the
 * root names of their batches.
 */
#include "transfer/receive/resumeregistry.h"
#include "protocol/jsonparse.h"
#include "transfer/transferrecordfile.h"

#include "protocol/directtransferprotocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace velacast {

using directtransfer::optionalString;
using directtransfer::optionalToJson;
using directtransfer::optionalTruncatedInteger;
using directtransfer::toStd;

Json PendingResume::toRecord(const QString &transferId) const
{
    Json record = Json::object();
    // The keys written here are the ones loadPersistedResumeEntries() reads back.
    record["transferId"] = toStd(transferId);
    record["path"] = toStd(path);
    record["fileName"] = toStd(fileName);
    record["relativePath"] = optionalToJson(relativePath);
    record["expectedSize"] = expectedSize;
    record["hash"] = optionalToJson(hash);
    record["batchId"] = optionalToJson(batchId);
    record["resolvedRootName"] = optionalToJson(resolvedRootName);
    // An absent time is stored as null, and absent strings go through optionalToJson.
    record["sourceLastModifiedMs"] = sourceLastModifiedMs ? Json(*sourceLastModifiedMs) : Json(nullptr);
    return record;
}

ResumeRegistry::ResumeRegistry(QString applicationSupportDir)
    : m_applicationSupportDir(std::move(applicationSupportDir))
{
}

QString ResumeRegistry::resumeRegistryDir() const
{
    const QString dir = QDir(m_applicationSupportDir).filePath(u"resume_registry"_s);
    // The folder is created on every call, so callers can write into the returned path; a failed
    // mkpath is not reported.
    QDir().mkpath(dir);
    return dir;
}

QString ResumeRegistry::resumeMetadataPath(const QString &folder, const QString &transferId)
{
    return transferRecordFilePath(folder, transferId);
}

void ResumeRegistry::persistResumeEntry(const QString &transferId, const PendingResume &entry) const
{
    // Written beside its final name and renamed over it, so a reader never sees half a record. No disk sync:
    // a record lost to a power cut costs the resumability of one partial file, while syncing for every file of a
    // folder of thousands of small files would cost far more than that.
    const QString path = resumeMetadataPath(resumeRegistryDir(), transferId);
    const QString partPath = path + u".part"_s;
    QFile file(partPath);
    // When the part file cannot be opened, nothing is persisted and the previous record stays.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    const QByteArray bytes = QByteArray::fromStdString(entry.toRecord(transferId).dump());
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    // A short or failed write removes the part file, so no half record is left behind.
    if (!written || file.error() != QFileDevice::NoError) {
        QFile::remove(partPath);
        return;
    }
    // QFile::rename never replaces an existing file.
    if (QFile::exists(path))
        QFile::remove(path);
    // The old record is already gone here, so a failed rename leaves no record for this id at all.
    if (!QFile::rename(partPath, path))
        QFile::remove(partPath);
}

void ResumeRegistry::removePersistedResumeEntry(const QString &transferId) const
{
    // A blank id never touches the folder.
    if (transferId.trimmed().isEmpty())
        return;
    const QString path = resumeMetadataPath(resumeRegistryDir(), transferId);
    if (QFileInfo::exists(path))
        QFile::remove(path);
}

ResumeRegistry::Loaded ResumeRegistry::loadPersistedResumeEntries() const
{
    Loaded loaded;
    const QDir dir(resumeRegistryDir());
    // Only "*.json" files are read, so leftover ".part" files are never loaded; hidden files
    // count, symbolic links are skipped.
    const QFileInfoList files = dir.entryInfoList({u"*.json"_s}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &info : files) {
        if (!info.isFile())
            continue;
        const QString recordPath = info.absoluteFilePath();
        // Rejected records are deleted from disk, so they are not read again at the next start.
        auto drop = [&recordPath] { QFile::remove(recordPath); };

        QFile file(recordPath);
        if (!file.open(QIODevice::ReadOnly)) {
            drop();
            continue;
        }
        const QByteArray bytes = file.readAll();
        file.close();
        const Json record = parseJson(bytes);
        const auto transferId = optionalString(record, "transferId");
        // A parse failure shows as a discarded value.
        if (record.is_discarded() || !record.is_object() || !transferId || transferId->trimmed().isEmpty()) {
            drop();
            continue;
        }
        bool bad = false;
        PendingResume entry;
        entry.path = optionalString(record, "path", &bad).value_or(QString());
        // When the record has no file name, "file.bin" is used.
        entry.fileName = optionalString(record, "fileName", &bad).value_or(u"file.bin"_s);
        entry.relativePath = optionalString(record, "relativePath", &bad);
        // A missing expected size becomes 0, and 0 turns off the upper length check below.
        entry.expectedSize = optionalTruncatedInteger(record, "expectedSize", &bad).value_or(0);
        entry.hash = optionalString(record, "hash", &bad);
        entry.batchId = optionalString(record, "batchId", &bad);
        entry.resolvedRootName = optionalString(record, "resolvedRootName", &bad);
        entry.sourceLastModifiedMs = optionalTruncatedInteger(record, "sourceLastModifiedMs", &bad);
        if (bad) {
            drop();
            continue;
        }
        const QFileInfo partial(entry.path);
        if (entry.path.isEmpty() || !partial.exists() || !partial.isFile()) {
            drop();
            continue;
        }
        const qint64 length = partial.size();
        // For example, with expected size 1000, a partial of 1000 bytes or more is dropped, as is
        // an empty one; with expected size 0, any non-empty partial is kept.
        if (length < 1 || (entry.expectedSize > 0 && length >= entry.expectedSize)) {
            drop();
            continue;
        }
        // A batch's root name is collected only when both values are non-empty; a later record of
        // the same batch overwrites it.
        if (entry.batchId && !entry.batchId->isEmpty() && entry.resolvedRootName && !entry.resolvedRootName->isEmpty())
            loaded.batchRootNames.insert(*entry.batchId, *entry.resolvedRootName);
        loaded.entries.insert(*transferId, std::move(entry));
    }
    return loaded;
}

} // namespace velacast
