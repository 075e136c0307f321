/*
 * Turns a folder picked by the user into its regular files with slash-separated paths relative to
 * that folder. pickFolderFiles asks the picker, derives the folder name and calls listFiles, which
 * walks the tree and then passes what it found through _dedupeEntries and _normalizeRelativePath.
 * Failures are reported through an optional text pointer, not thrown; a walk that stops early
 * still hands back the entries gathered before it stopped.
 */
#include "transfer/folderaccessservice.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace velacast {

namespace {

// Depth-first walk in name order. Links are skipped before anything else looks at them, so a link to a folder is
// never entered and a link to a file is never listed.
bool walk(const QString &folder, const QDir &root, QList<FolderAccessEntry> &out, QString *error)
{
    const QFileInfo folderInfo(folder);
    // A folder must be readable and executable to list its entries; the false returned here
    // propagates up through every enclosing walk call, so one unreadable subfolder ends the whole
    // listing.
    if (!folderInfo.isReadable() || !folderInfo.isExecutable()) {
        if (error) {
            *error = u"Cannot list folder: "_s + folder;
        }
        return false;
    }
    const QDir dir(folder);
    const QFileInfoList children = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &child : children) {
        if (child.isSymLink()) {
            continue;
        }
        if (child.isDir()) {
            if (!walk(child.filePath(), root, out, error)) {
                return false;
            }
            continue;
        }
        // Regular files only: devices, pipes and sockets are not files one can send.
        if (!child.isFile()) {
            continue;
        }
        // Relative to the root, not to the current folder: root/a/b.txt gives "a/b.txt";
        // backslashes are turned into "/" so every platform yields the same form.
        const QString relative = root.relativeFilePath(child.filePath());
        if (!relative.trimmed().isEmpty()) {
            out.append({child.filePath(), QString(relative).replace(u'\\', u'/')});
        }
    }
    return true;
}

} // namespace

QCoro::Task<FolderPickResult> FolderAccessService::pickFolderFiles(FolderPicker picker)
{
    const std::optional<QString> picked = co_await picker();
    if (!picked || picked->trimmed().isEmpty()) {
        co_return FolderPickResult{};
    }
    const QString path = *picked;
    QString name = QDir::cleanPath(path);
    // cleanPath drops a trailing separator first, so "/home/u/Photos/" gives "Photos"; a path with
    // no "/" gives lastIndexOf -1 and so the whole string.
    name = name.mid(name.lastIndexOf(u'/') + 1);
    FolderPickResult result;
    result.folder = PickedFolderFiles{name, {}};
    // A picked path that is not a directory gives a folder with no entries and no error text.
    if (QFileInfo(path).isDir()) {
        result.folder->entries = listFiles(path, &result.error);
    }
    co_return result;
}

QList<FolderAccessEntry> FolderAccessService::listFiles(const QString &folderPath, QString *error)
{
    const QFileInfo info(folderPath);
    if (!info.exists() || !info.isDir()) {
        return {};
    }
    QList<FolderAccessEntry> found;
    walk(folderPath, QDir(folderPath), found, error);
    return _dedupeEntries(found);
}

QList<FolderAccessEntry> FolderAccessService::_dedupeEntries(const QList<FolderAccessEntry> &entries)
{
    QList<FolderAccessEntry> kept;
    QSet<QString> seen;
    for (const FolderAccessEntry &entry : entries) {
        const QString path = entry.path.trimmed();
        const std::optional<QString> relative = _normalizeRelativePath(entry.relativePath);
        // Example: "a\b.txt" and " a/ b.txt " both normalise to "a/b.txt", so only the first of
        // them is kept.
        if (path.isEmpty() || !relative || seen.contains(*relative)) {
            continue;
        }
        seen.insert(*relative);
        kept.append({path, *relative});
    }
    return kept;
}

std::optional<QString> FolderAccessService::_normalizeRelativePath(const QString &text)
{
    QStringList segments;
    const QStringList parts = QString(text).replace(u'\\', u'/').split(u'/');
    for (const QString &part : parts) {
        const QString segment = part.trimmed();
        if (!segment.isEmpty()) {
            segments.append(segment);
        }
    }
    if (segments.isEmpty()) {
        return std::nullopt;
    }
    return segments.join(u'/');
}

} // namespace velacast
