#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace velacast {

// One file inside a picked folder.
struct FolderAccessEntry
{
    QString path;          // absolute path, trimmed
    QString relativePath;  // segments joined by "/", no empty segment, never starting with "/"

    friend bool operator==(const FolderAccessEntry &, const FolderAccessEntry &) = default;
};

// A picked folder: its own name (last component of its path) and its files in listing order (possibly none).
struct PickedFolderFiles
{
    QString folderName;
    QList<FolderAccessEntry> entries;
};

// What a folder pick gave: nothing (the user cancelled), a folder, or an error text (listing failed).
struct FolderPickResult
{
    std::optional<PickedFolderFiles> folder;
    QString error;

    [[nodiscard]] bool failed() const { return !error.isEmpty(); }
};

// Lists the regular files of a folder chosen by the user, with their paths relative to that folder. Stateless.
class FolderAccessService
{
public:
    // Asks the user for a folder; nothing when the user cancelled. Supplied by the user interface.
    using FolderPicker = std::function<QCoro::Task<std::optional<QString>>()>;

    // No folder when the picker gives nothing or a blank path; a folder that does not exist gives no entries.
    static QCoro::Task<FolderPickResult> pickFolderFiles(FolderPicker picker);

    // Every regular file below the folder, recursively, in name order, directories before descending into them.
    // Symbolic links are neither followed nor listed. A folder that does not exist gives an empty list. A folder
    // that cannot be read sets *error and ends the listing.
    [[nodiscard]] static QList<FolderAccessEntry> listFiles(const QString &folderPath, QString *error = nullptr);

    // Trims paths and normalises relative paths; drops entries with an empty path or relative path, and every
    // entry whose relative path equals that of an earlier kept entry.
    [[nodiscard]] static QList<FolderAccessEntry> _dedupeEntries(const QList<FolderAccessEntry> &entries);
    // "\" becomes "/", segments are trimmed, empty segments dropped; nothing when no segment remains.
    // "." and ".." are kept: the receiver cleans them.
    [[nodiscard]] static std::optional<QString> _normalizeRelativePath(const QString &text);
};

} // namespace velacast
