/*
 * Tests for FolderAccessService, which lists the files beneath a folder, normalizes relative
 * paths, drops duplicate entries and builds a folder pick from an asynchronous answer. Each test
 * builds its tree inside a QTemporaryDir, so the tree is removed when the test ends. The helpers
 * create parent folders before writing a file, reduce entry lists to their relative paths for
 * comparison, and block on a coroutine with QCoro::waitFor so that the slots can stay synchronous.
 */
#include "transfer/folderaccessservice.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velacast;

namespace {

void writeFile(const QString &path, const QByteArray &content = "x")
{
    // QFile::open does not create missing folders, so the parent path must exist first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // QVERIFY in a helper returns only from the helper; the calling test keeps running but is
    // already marked failed.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QStringList relativePaths(const QList<FolderAccessEntry> &entries)
{
    QStringList paths;
    for (const FolderAccessEntry &entry : entries) {
        paths.append(entry.relativePath);
    }
    return paths;
}

template<typename T>
T runSync(QCoro::Task<T> task)
{
    // Runs an event loop until the task finishes, then hands back its result.
    return QCoro::waitFor(std::move(task));
}

} // namespace

class TestFolderAccess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The expected order puts ".hidden" first because '.' sorts before letters, and "a/deep/y.bin"
    // before "a/z.bin"; empty folders and both links are absent.
    void listsNestedFilesInNameOrderWithoutLinks()
    {
        QTemporaryDir root;
        const QString base = root.path() + u"/Photos"_s;
        writeFile(base + u"/b.txt"_s);
        writeFile(base + u"/a/z.bin"_s);
        writeFile(base + u"/a/deep/y.bin"_s);
        writeFile(base + u"/.hidden"_s);
        QDir().mkpath(base + u"/emptydir"_s);
        // A link to a folder outside and a link to a file inside: neither is followed nor listed.
        writeFile(root.path() + u"/outside/secret.txt"_s);
        QVERIFY(QFile::link(root.path() + u"/outside"_s, base + u"/linkdir"_s));
        QVERIFY(QFile::link(base + u"/b.txt"_s, base + u"/linkfile"_s));

        QString error;
        const QList<FolderAccessEntry> entries = FolderAccessService::listFiles(base, &error);
        QVERIFY(error.isEmpty());
        QCOMPARE(relativePaths(entries),
                 (QStringList{u".hidden"_s, u"a/deep/y.bin"_s, u"a/z.bin"_s, u"b.txt"_s}));
        // Each entry's path is the listed folder joined with its relative path.
        QCOMPARE(entries.at(3).path, base + u"/b.txt"_s);
    }

    void missingFolderGivesNothing()
    {
        QTemporaryDir root;
        QString error;
        QVERIFY(FolderAccessService::listFiles(root.path() + u"/nope"_s, &error).isEmpty());
        // A missing folder is not an error: the list and the error string both stay empty, unlike
        // the unreadable case below.
        QVERIFY(error.isEmpty());
    }

    void unreadableSubfolderIsAnError()
    {
        // Root bypasses permission bits, so the listing could not fail here.
        if (geteuid() == 0) {
            QSKIP("root reads every folder");
        }
        QTemporaryDir root;
        writeFile(root.path() + u"/locked/f"_s);
        // Keeping only WriteOwner removes read and search rights, so the walk cannot enter the
        // folder.
        QFile::setPermissions(root.path() + u"/locked"_s, QFileDevice::WriteOwner);
        QString error;
        const auto entries = FolderAccessService::listFiles(root.path(), &error);
        // Permissions are restored before any check, so QTemporaryDir can still delete the folder
        // even when a QVERIFY below returns early.
        QFile::setPermissions(root.path() + u"/locked"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                | QFileDevice::ExeOwner);
        QVERIFY(!error.isEmpty());
        QVERIFY(entries.isEmpty());
    }

    void normalizeRelativePath_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected"); // "<none>" for nothing
        QTest::newRow("plain") << u"a/b.txt"_s << u"a/b.txt"_s;
        QTest::newRow("backslashes") << u"a\\b\\c.txt"_s << u"a/b/c.txt"_s;
        QTest::newRow("spaces around segments") << u" a / b.txt "_s << u"a/b.txt"_s;
        QTest::newRow("leading and doubled slashes") << u"//a///b"_s << u"a/b"_s;
        // "." and ".." segments are kept as written; only separators and the spaces around
        // segments change.
        QTest::newRow("dots kept") << u"./a/../b"_s << u"./a/../b"_s;
        QTest::newRow("only separators") << u" / \\ "_s << u"<none>"_s;
        QTest::newRow("empty") << QString() << u"<none>"_s;
    }

    void normalizeRelativePath()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(FolderAccessService::_normalizeRelativePath(input).value_or(u"<none>"_s), expected);
    }

    void dedupeKeepsFirstOfEqualRelativePaths()
    {
        // Traced: the first entry is kept with its path trimmed; the second normalizes to the same
        // "dir/a b.txt" and is dropped; the blank path and the all-separator relative path are
        // dropped; "dir\\e" becomes "dir/e". That leaves 2 entries.
        const QList<FolderAccessEntry> entries = FolderAccessService::_dedupeEntries({
            {u" /x/a b.txt "_s, u"dir/a b.txt"_s},
            {u"/x/other"_s, u" dir / a b.txt"_s},
            {u"   "_s, u"dir/c"_s},
            {u"/x/d"_s, u"///"_s},
            {u"/x/e"_s, u"dir\\e"_s},
        });
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0), (FolderAccessEntry{u"/x/a b.txt"_s, u"dir/a b.txt"_s}));
        QCOMPARE(entries.at(1), (FolderAccessEntry{u"/x/e"_s, u"dir/e"_s}));
    }

    void pickFolder()
    {
        QTemporaryDir root;
        writeFile(root.path() + u"/Music/sub/song.mp3"_s);
        QDir().mkpath(root.path() + u"/OnlyFolders/a/b"_s);

        // Each pick wraps the given answer in a coroutine that returns it at once, so no dialog is
        // needed.
        const auto pick = [](std::optional<QString> answer) {
            return runSync(FolderAccessService::pickFolderFiles(
                [answer]() -> QCoro::Task<std::optional<QString>> { co_return answer; }));
        };

        // Both a missing answer and a blank one give no folder.
        QVERIFY(!pick(std::nullopt).folder);
        QVERIFY(!pick(u"  "_s).folder);

        // The trailing slash does not affect the folder name.
        const FolderPickResult music = pick(root.path() + u"/Music/"_s);
        QVERIFY(music.folder && !music.failed());
        QCOMPARE(music.folder->folderName, u"Music"_s);
        QCOMPARE(relativePaths(music.folder->entries), QStringList{u"sub/song.mp3"_s});

        const FolderPickResult onlyFolders = pick(root.path() + u"/OnlyFolders"_s);
        QVERIFY(onlyFolders.folder);
        QVERIFY(onlyFolders.folder->entries.isEmpty());

        // A folder that does not exist still yields a named result with no entries, in line with
        // listFiles on a missing path.
        const FolderPickResult gone = pick(root.path() + u"/Gone"_s);
        QVERIFY(gone.folder);
        QCOMPARE(gone.folder->folderName, u"Gone"_s);
        QVERIFY(gone.folder->entries.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFolderAccess)
#include "tst_folderaccess.moc"
