#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace velacast {

// Folders the receiver may save into, in order of preference. The first two are used only when they pass a write
// test; the temporary folder is taken without one.
struct SaveFolderCandidates
{
    // The platform's downloads folder, when it has one ("VelaCast" is appended).
    std::optional<QString> downloads;
    // The application documents folder ("Received" is appended).
    QString documents;
    QString temporary;
    // A folder the user chose: tried before all others, taken as it is ("VelaCast" is not appended) when it passes
    // the write test.
    std::optional<QString> chosen;
};

// Where received files go: the save folder, the cleaning of announced relative paths, one root folder per batch and
// file names that never overwrite anything.
//
// Names are chosen synchronously, and a chosen file path stays reserved until release() is called for it: a name that
// is reserved counts as taken, so two transfers prepared at the same time for the same free name get different paths
// even though neither file exists yet.
class ReceivePaths
{
public:
    explicit ReceivePaths(SaveFolderCandidates candidates);

    // "\" becomes "/", segments are trimmed, empty, "." and ".." segments are dropped. The result joined to a folder
    // always names a place inside it; nullopt when nothing is left.
    [[nodiscard]] static std::optional<QString> sanitizeRelativePath(const std::optional<QString> &text);
    // First segment of a relative path with two or more segments; nullopt for a file at top level.
    [[nodiscard]] static std::optional<QString> rootSegment(const std::optional<QString> &relativePath);
    // The folder, made with its parents when missing, when a file can be written into it and removed again.
    [[nodiscard]] static std::optional<QString> ensureWritableDirectory(const std::optional<QString> &folder);

    // Evaluated anew on every call: a folder that became (un)writable is noticed at the next transfer.
    [[nodiscard]] QString resolveSaveDir() const;
    // The downloads or documents candidate that passes the write test; nullopt when neither does.
    [[nodiscard]] std::optional<QString> resolveWritableSaveDir() const;

    struct Target
    {
        QString path;
        std::optional<QString> rootName;
    };
    // Chooses and reserves the target path of a received file, making its folder. The file itself is not created.
    // nullopt with *error when the folder cannot be made or would lie outside the save folder (a link in the way).
    [[nodiscard]] std::optional<Target> resolveTargetFile(const QString &batchId, const QString &fallbackName,
                                                          const std::optional<QString> &relativePath,
                                                          const QString &saveDir, QString *error = nullptr);
    // The folder name that stands for the batch's root; all nested files of one batch share it.
    [[nodiscard]] QString resolveBatchRootName(const QString &batchId, const QString &rootName, const QString &saveDir);
    [[nodiscard]] QString uniqueDirectoryName(const QString &folder, const QString &name) const;
    [[nodiscard]] QString uniqueTargetPath(const QString &folder, const QString &name) const;

    // Ends the reservation of a path chosen by resolveTargetFile (no effect for other paths).
    void release(const QString &path);
    [[nodiscard]] bool isReserved(const QString &path) const;

    [[nodiscard]] const QHash<QString, QString> &batchRootNames() const { return _batchRootNames; }
    void setBatchRootName(const QString &batchId, const QString &rootName) { _batchRootNames.insert(batchId, rootName); }
    void replaceBatchRootNames(QHash<QString, QString> names) { _batchRootNames = std::move(names); }

private:
    // Something (file, folder, link, even a dangling one) is at the path, or the path is reserved.
    [[nodiscard]] bool isTaken(const QString &path) const;

    SaveFolderCandidates m_candidates;
    QHash<QString, QString> _batchRootNames;
    QSet<QString> m_reservedPaths;
};

} // namespace velacast
