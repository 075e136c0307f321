/*
 * Decides where received files land. resolveTargetFile cleans the announced path, renames its root
 * folder once per batch when it would collide, and makes the folder. It then checks through
 * canonical paths that the folder lies inside the save folder, and picks a name free both on disk
 * and among the paths still reserved. A reserved path counts as taken until release(), so names
 * chosen back to back never collide.
 */
#include "files/receivepaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velacast {

namespace {

QString replaceSeparatorRuns(const QString &name)
{
    // Each run of slashes or backslashes becomes one underscore, so "a//b\c" gives "a_b_c" and a
    // name never adds a folder level.
    static const QRegularExpression separatorRun(u"[\\\\/]+"_s);
    QString result = name;
    result.replace(separatorRun, u"_"_s);
    return result;
}

QString joined(const QString &folder, const QString &name)
{
    return QDir::cleanPath(folder + u'/' + name);
}

bool isInside(const QString &path, const QString &folder)
{
    // The added slash keeps a sibling out: "/save2" is not inside "/save".
    return path == folder || path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

} // namespace

ReceivePaths::ReceivePaths(SaveFolderCandidates candidates) : m_candidates(std::move(candidates)) {}

std::optional<QString> ReceivePaths::sanitizeRelativePath(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString unified = *text;
    // A NUL would cut the path short wherever it meets the file system: it is dropped.
    unified.remove(QChar(u'\0'));
    unified.replace(u'\\', u'/');
    unified = unified.trimmed();
    // A path of only spaces ends here. One made only of separators, dots and spaces ends after the
    // loop, as " ./../ " keeps nothing.
    if (unified.isEmpty())
        return std::nullopt;
    QStringList kept;
    const QStringList segments = unified.split(u'/');
    for (const QString &raw : segments) {
        const QString segment = raw.trimmed();
        // ".." is dropped rather than resolved, so "a/../b" becomes "a/b".
        if (segment.isEmpty() || segment == u"."_s || segment == u".."_s)
            continue;
        kept.append(segment);
    }
    if (kept.isEmpty())
        return std::nullopt;
    return kept.join(u'/');
}

std::optional<QString> ReceivePaths::rootSegment(const std::optional<QString> &relativePath)
{
    if (!relativePath || relativePath->trimmed().isEmpty())
        return std::nullopt;
    QString unified = *relativePath;
    unified.replace(u'\\', u'/');
    QStringList segments;
    const QStringList parts = unified.split(u'/');
    for (const QString &part : parts)
        if (const QString trimmed = part.trimmed(); !trimmed.isEmpty())
            segments.append(trimmed);
    // "photos//a.jpg" has the root "photos"; "a.jpg" alone has none.
    if (segments.size() < 2)
        return std::nullopt;
    return segments.first();
}

std::optional<QString> ReceivePaths::ensureWritableDirectory(const std::optional<QString> &folder)
{
    if (!folder || folder->isEmpty())
        return std::nullopt;
    QDir dir(*folder);
    if (!dir.exists() && !QDir().mkpath(*folder))
        return std::nullopt;
    // The probe shows that a file can be both created and removed there.
    QFile probe(dir.filePath(u".velacast_write_test"_s));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::nullopt;
    probe.close();
    if (!probe.remove())
        return std::nullopt;
    return QDir::cleanPath(dir.absolutePath());
}

std::optional<QString> ReceivePaths::resolveWritableSaveDir() const
{
    // The chosen folder as it is, then downloads/VelaCast, then documents/Received; the first that
    // passes the write test wins.
    if (m_candidates.chosen && !m_candidates.chosen->isEmpty())
        if (const auto dir = ensureWritableDirectory(*m_candidates.chosen))
            return *dir;
    if (m_candidates.downloads && !m_candidates.downloads->isEmpty())
        if (const auto dir = ensureWritableDirectory(joined(*m_candidates.downloads, u"VelaCast"_s)))
            return *dir;
    if (!m_candidates.documents.isEmpty())
        if (const auto dir = ensureWritableDirectory(joined(m_candidates.documents, u"Received"_s)))
            return *dir;
    return std::nullopt;
}

QString ReceivePaths::resolveSaveDir() const
{
    // The temporary folder gets no write test, so some folder is returned even when every
    // candidate fails.
    return resolveWritableSaveDir().value_or(QDir::cleanPath(QDir(m_candidates.temporary).absolutePath()));
}

std::optional<ReceivePaths::Target> ReceivePaths::resolveTargetFile(const QString &batchId,
                                                                    const QString &fallbackName,
                                                                    const std::optional<QString> &relativePath,
                                                                    const QString &saveDir, QString *error)
{
    const auto cleaned = sanitizeRelativePath(relativePath);
    QStringList segments = cleaned ? cleaned->split(u'/') : QStringList();
    std::optional<QString> root;
    if (segments.size() >= 2) {
        root = segments.first();
        if (!batchId.isEmpty()) {
            // Without a batch id the root keeps its name. With one, every file of the batch shares
            // the name resolveBatchRootName chose.
            segments.first() = resolveBatchRootName(batchId, segments.first(), saveDir);
            root = segments.first();
        }
    }
    const QStringList folders = segments.size() >= 2 ? segments.mid(0, segments.size() - 1) : QStringList();

    QString name = segments.isEmpty() ? fallbackName : segments.last();
    name.replace(u'\\', u'/');
    name = name.mid(name.lastIndexOf(u'/') + 1);
    // A name that denotes no file of its own (the folder itself or its parent) gets the default name.
    if (name.isEmpty() || name == u"."_s || name == u".."_s)
        name = u"file.bin"_s;

    const QString base = QDir::cleanPath(QDir(saveDir).absolutePath());
    const QString targetFolder = folders.isEmpty() ? base : joined(base, folders.join(u'/'));
    // The folder must exist before the check, because canonicalFilePath() of a missing path is
    // empty.
    if (!QFileInfo(targetFolder).isDir() && !QDir().mkpath(targetFolder)) {
        if (error)
            *error = u"cannot create folder "_s + targetFolder;
        return std::nullopt;
    }
    // The cleaned path cannot climb out of the save folder, but a link inside it could lead elsewhere.
    const QString canonicalBase = QFileInfo(base).canonicalFilePath();
    const QString canonicalTarget = QFileInfo(targetFolder).canonicalFilePath();
    if (canonicalBase.isEmpty() || !isInside(canonicalTarget, canonicalBase)) {
        if (error)
            *error = u"target folder leaves the save folder: "_s + targetFolder;
        return std::nullopt;
    }

    // Reserved in the same call that chose it, so the next call already sees the path as taken.
    const QString path = uniqueTargetPath(targetFolder, name);
    m_reservedPaths.insert(path);
    return Target{path, root};
}

QString ReceivePaths::resolveBatchRootName(const QString &batchId, const QString &rootName, const QString &saveDir)
{
    if (const auto it = _batchRootNames.constFind(batchId); it != _batchRootNames.constEnd() && !it->isEmpty())
        return *it;
    QString name = rootName;
    // A second batch rooted at "album" goes into "album (1)" and does not mix with the first.
    if (isTaken(joined(saveDir, rootName)))
        name = uniqueDirectoryName(saveDir, rootName);
    _batchRootNames.insert(batchId, name);
    return name;
}

QString ReceivePaths::uniqueDirectoryName(const QString &folder, const QString &name) const
{
    const QString safe = replaceSeparatorRuns(name);
    if (!isTaken(joined(folder, safe)))
        return safe;
    for (qint64 n = 1;; ++n) {
        const QString candidate = safe + u" ("_s + QString::number(n) + u')';
        if (!isTaken(joined(folder, candidate)))
            return candidate;
    }
}

QString ReceivePaths::uniqueTargetPath(const QString &folder, const QString &name) const
{
    const QString safe = replaceSeparatorRuns(name);
    const QString first = joined(folder, safe);
    if (!isTaken(first))
        return first;
    // The number goes before the last dot: "report.tar.gz" gives "report.tar (1).gz", and
    // ".profile" gives ".profile (1)".
    const qsizetype dot = safe.lastIndexOf(u'.');
    const QString base = dot > 0 ? safe.left(dot) : safe;
    const QString extension = dot > 0 ? safe.mid(dot) : QString();
    for (qint64 n = 1;; ++n) {
        const QString candidate = joined(folder, base + u" ("_s + QString::number(n) + u')' + extension);
        if (!isTaken(candidate))
            return candidate;
    }
}

void ReceivePaths::release(const QString &path)
{
    m_reservedPaths.remove(path);
}

bool ReceivePaths::isReserved(const QString &path) const
{
    return m_reservedPaths.contains(QDir::cleanPath(path));
}

bool ReceivePaths::isTaken(const QString &path) const
{
    const QFileInfo info(path);
    // isSymLink() catches a dangling link, for which exists() is false.
    return info.exists() || info.isSymLink() || m_reservedPaths.contains(QDir::cleanPath(path));
}

} // namespace velacast
