#pragma once

#include "model/json.h"

#include <QHash>
#include <QString>

#include <optional>

namespace velacast {

// One resumable partial file of the receiver. The transfer id is the key under which it is kept.
struct PendingResume
{
    QString path;
    QString fileName = QStringLiteral("file.bin");
    std::optional<QString> relativePath;
    qint64 expectedSize = 0;
    std::optional<QString> hash;
    std::optional<QString> batchId;
    std::optional<QString> resolvedRootName;
    std::optional<qint64> sourceLastModifiedMs;

    // The record: transferId, path, fileName, relativePath, expectedSize, hash, batchId, resolvedRootName,
    // sourceLastModifiedMs, absent values as null.
    [[nodiscard]] Json toRecord(const QString &transferId) const;

    friend bool operator==(const PendingResume &, const PendingResume &) = default;
};

// The receiver's resume records on disk: one small JSON file per transfer id in "resume_registry" inside the
// application support folder, so that a partial file survives a restart of the program. Every failure to write or
// remove a record is ignored; the in-memory entry keeps working for the running program.
class ResumeRegistry
{
public:
    explicit ResumeRegistry(QString applicationSupportDir);

    // The registry folder, made with its parents when missing.
    [[nodiscard]] QString resumeRegistryDir() const;
    // The record file of a transfer id: every character other than ASCII letters, digits, "-" and "_" becomes "_".
    [[nodiscard]] static QString resumeMetadataPath(const QString &folder, const QString &transferId);

    void persistResumeEntry(const QString &transferId, const PendingResume &entry) const;
    void removePersistedResumeEntry(const QString &transferId) const;

    struct Loaded
    {
        QHash<QString, PendingResume> entries;
        QHash<QString, QString> batchRootNames;
    };
    // Reads every record. Records that cannot be understood, whose partial file is missing or empty, or whose partial
    // already holds the expected size are deleted (the partial file itself stays).
    [[nodiscard]] Loaded loadPersistedResumeEntries() const;

private:
    QString m_applicationSupportDir;
};

} // namespace velacast
