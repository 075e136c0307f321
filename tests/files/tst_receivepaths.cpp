// Target paths of received files: cleaning of announced paths, batch root folders, names that never overwrite, the
// reservation of chosen names, and the choice of the save folder.
#include "files/receivepaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace velacast;
using namespace Qt::StringLiterals;

namespace {

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// Everything below `root`, relative, sorted: what a test expects to find on disk.
QStringList listTree(const QString &root)
{
    QStringList out;
    QDir base(root);
    // Hidden entries are listed too, so a leftover dot file, such as the save folder's write test
    // file, would show up in a comparison.
    const QFileInfoList all = QDir(root).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &info : all) {
        out.append(base.relativeFilePath(info.absoluteFilePath()));
        // Symlinked folders are listed but not entered, so a link leading out of the tree is not
        // walked. Each child path comes back relative to the child folder and is then joined and
        // made relative to root again: for root/Photos/sub the result holds "Photos" and
        // "Photos/sub".
        if (info.isDir() && !info.isSymLink())
            for (const QString &child : listTree(info.absoluteFilePath()))
                out.append(base.relativeFilePath(info.absoluteFilePath() + u'/' + child));
    }
    // Sorted so that the comparison does not depend on the order in which the file system lists
    // entries.
    out.sort();
    return out;
}

} // namespace

// Each test builds its own temporary folder and its own ReceivePaths, so reservations and batch
// roots never carry over from one test to the next.
class TestReceivePaths : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sanitizeRelativePath_data()
    {
        QTest::addColumn<QString>("input");
        // isNull tells an absent path (std::nullopt) apart from a present string. An expected null
        // QString means the result must be std::nullopt, so "blank" and "only dots" must give no
        // path at all rather than an empty one.
        QTest::addColumn<bool>("isNull");
        QTest::addColumn<QString>("expected");
        QTest::newRow("absent") << QString() << true << QString();
        QTest::newRow("blank") << u"   "_s << false << QString();
        QTest::newRow("nested") << u"Photos/2024/a.jpg"_s << false << u"Photos/2024/a.jpg"_s;
        // Parent segments are dropped, not resolved: "../../etc/passwd" keeps only "etc/passwd",
        // which stays below whatever folder it is later joined to.
        QTest::newRow("parent segments") << u"../../etc/passwd"_s << false << u"etc/passwd"_s;
        QTest::newRow("backslashes") << u"..\\..\\etc\\passwd"_s << false << u"etc/passwd"_s;
        QTest::newRow("absolute") << u"/home/user/.ssh/id"_s << false << u"home/user/.ssh/id"_s;
        // Each segment is trimmed, and "." and empty segments are dropped. The final ".." is
        // dropped as well instead of removing "b", which is why the result is "a/b".
        QTest::newRow("dots and blanks") << u" a / . /  / b /.. "_s << false << u"a/b"_s;
        QTest::newRow("only dots") << u"./../.."_s << false << QString();
        // Only the exact segments "." and ".." are special; a name that merely starts with a dot
        // stays.
        QTest::newRow("leading dot name kept") << u".config/x"_s << false << u".config/x"_s;
        // A peer may send NUL characters escaped in JSON ("\u0000"); they are dropped before the segments are read.
        const QChar nul(u'\0');
        QTest::newRow("NUL characters") << QString(u"Album/"_s + nul + u"/ph"_s + nul + u"oto.jpg"_s) << false
                                        << u"Album/photo.jpg"_s;
        // Removing the NUL first turns the leading part into "..", which is then dropped like any
        // parent segment, leaving "x".
        QTest::newRow("NUL inside dots") << QString(u"."_s + nul + u"./x"_s) << false << u"x"_s;
    }
    void sanitizeRelativePath()
    {
        QFETCH(QString, input);
        QFETCH(bool, isNull);
        QFETCH(QString, expected);
        const auto result = ReceivePaths::sanitizeRelativePath(isNull ? std::nullopt : std::optional(input));
        QCOMPARE(result.value_or(u"<none>"_s), expected.isNull() ? u"<none>"_s : expected);
    }

    // A root is the first segment of a path that has at least one separator, slash or backslash. A
    // bare file name or a blank path has none, which value_or turns into an empty string here.
    void rootSegment_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nested") << u"Photos/a.jpg"_s << u"Photos"_s;
        QTest::newRow("backslash") << u"Photos\\sub\\a.jpg"_s << u"Photos"_s;
        QTest::newRow("top level file") << u"a.jpg"_s << QString();
        QTest::newRow("blank") << u"  "_s << QString();
    }
    void rootSegment()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(ReceivePaths::rootSegment(input).value_or(QString()), expected);
    }

    void uniqueTargetPath_data()
    {
        // The suffix " (n)" goes before the last extension, and n counts up from 1 until the name
        // is free: with "report.pdf" and "report (1).pdf" taken the result is "report (2).pdf". An
        // existing number is not read back, so "report (1).pdf" becomes "report (1) (1).pdf".
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList() << u"report.pdf"_s << u"report.pdf"_s;
        QTest::newRow("chain") << QStringList{u"report.pdf"_s, u"report (1).pdf"_s} << u"report.pdf"_s
                               << u"report (2).pdf"_s;
        QTest::newRow("numbered name itself taken")
            << QStringList{u"report (1).pdf"_s} << u"report (1).pdf"_s << u"report (1) (1).pdf"_s;
        // A name whose only dot is its first character counts as having no extension, so the
        // suffix goes at the end.
        QTest::newRow("leading dot") << QStringList{u".profile"_s} << u".profile"_s << u".profile (1)"_s;
        QTest::newRow("last extension") << QStringList{u"notes.tar.gz"_s} << u"notes.tar.gz"_s
                                        << u"notes.tar (1).gz"_s;
        QTest::newRow("no extension") << QStringList{u"README"_s} << u"README"_s << u"README (1)"_s;
        // The source literal holds "a", two backslashes, a slash and "b". The whole run of
        // separators becomes one underscore, so the name cannot reach into a subfolder.
        QTest::newRow("separators") << QStringList() << u"a\\\\/b"_s << u"a_b"_s;
        // An existing folder takes a name just as a file does.
        QTest::newRow("folder in the way") << QStringList{u"data/inner"_s} << u"data"_s << u"data (1)"_s;
    }
    void uniqueTargetPath()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        for (const QString &path : existing)
            touch(dir.filePath(path));
        // No candidate save folders are given, because uniqueTargetPath and resolveTargetFile
        // receive the folder as an argument.
        ReceivePaths paths({});
        QCOMPARE(paths.uniqueTargetPath(dir.path(), name), dir.filePath(expected));
    }

    // The link points at a file that does not exist, so QFileInfo::exists reports false for it.
    // The name must still count as taken, because writing to "a.txt" would follow the link and
    // create "victim.txt" in the other folder.
    void danglingLinkCountsAsTaken()
    {
        QTemporaryDir dir, elsewhere;
        QVERIFY(QFile::link(elsewhere.filePath(u"victim.txt"_s), dir.filePath(u"a.txt"_s)));
        ReceivePaths paths({});
        QCOMPARE(paths.uniqueTargetPath(dir.path(), u"a.txt"_s), dir.filePath(u"a (1).txt"_s));
    }

    // Hostile and awkward announcements: every target lies inside the save folder, nothing existing is chosen.
    void resolveTargetFile_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("batchId");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("relativePath"); // null = none
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("expectedRoot");
        QTest::newRow("single file") << QStringList() << u"b"_s << u"a.txt"_s << QString() << u"a.txt"_s << QString();
        QTest::newRow("parent segments")
            << QStringList() << u"b"_s << u"passwd"_s << u"../../etc/passwd"_s << u"etc/passwd"_s << u"etc"_s;
        QTest::newRow("backslash path")
            << QStringList() << u"b"_s << u"passwd"_s << u"..\\..\\etc\\passwd"_s << u"etc/passwd"_s << u"etc"_s;
        // Without a relative path only the last segment of the file name is used
        // ("../../../tmp/evil.sh" gives "evil.sh"). A name with nothing usable left, such as "..",
        // becomes "file.bin".
        QTest::newRow("hostile file name") << QStringList() << u"b"_s << u"../../../tmp/evil.sh"_s << QString()
                                           << u"evil.sh"_s << QString();
        QTest::newRow("hostile backslash name")
            << QStringList() << u"b"_s << u"..\\..\\evil.sh"_s << QString() << u"evil.sh"_s << QString();
        QTest::newRow("file name is a parent") << QStringList() << u"b"_s << u".."_s << QString() << u"file.bin"_s
                                               << QString();
        // A relative path that is a single segment after cleaning has no root, so the file lands
        // directly in the save folder.
        QTest::newRow("single segment path")
            << QStringList() << u"b"_s << u"x"_s << u"../a.txt"_s << u"a.txt"_s << QString();
        QTest::newRow("existing name")
            << QStringList{u"report.pdf"_s, u"report (1).pdf"_s} << u"b"_s << u"report.pdf"_s << QString()
            << u"report (2).pdf"_s << QString();
        // With a batch id an existing root folder is not reused, and the batch gets "Photos (1)".
        // Without a batch (next row) files merge into the existing "Photos", and only the file
        // name is made unique.
        QTest::newRow("existing root folder")
            << QStringList{u"Photos/old.jpg"_s} << u"b"_s << u"a.jpg"_s << u"Photos/a.jpg"_s << u"Photos (1)/a.jpg"_s
            << u"Photos (1)"_s;
        QTest::newRow("no batch merges into existing root")
            << QStringList{u"Photos/a.jpg"_s} << QString() << u"a.jpg"_s << u"Photos/a.jpg"_s
            << u"Photos/a (1).jpg"_s << u"Photos"_s;
        // A plain file named like the root also takes the name, so the batch moves to "Photos
        // (1)".
        QTest::newRow("file where the root goes")
            << QStringList{u"Photos"_s} << u"b"_s << u"a.jpg"_s << u"Photos/a.jpg"_s << u"Photos (1)/a.jpg"_s
            << u"Photos (1)"_s;
    }
    void resolveTargetFile()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, batchId);
        QFETCH(QString, fileName);
        QFETCH(QString, relativePath);
        QFETCH(QString, expected);
        QFETCH(QString, expectedRoot);
        QTemporaryDir dir;
        for (const QString &path : existing)
            touch(dir.filePath(path));
        ReceivePaths paths({});
        QString error;
        const auto target = paths.resolveTargetFile(
            batchId, fileName, relativePath.isNull() ? std::nullopt : std::optional(relativePath), dir.path(), &error);
        QVERIFY2(target, qPrintable(error));
        QCOMPARE(target->path, dir.filePath(expected));
        QCOMPARE(target->rootName.value_or(QString()), expectedRoot);
        // The target is checked to be free on disk and reserved in the object, so a following call
        // cannot hand out the same path before the file is written.
        QVERIFY(!QFileInfo::exists(target->path));
        QVERIFY(paths.isReserved(target->path));
    }

    void linkedFolderLeadingOutsideIsRefused()
    {
        QTemporaryDir dir, outside;
        // The save folder holds "etc" as a link to another temporary folder.
        QVERIFY(QFile::link(outside.path(), dir.filePath(u"etc"_s)));
        ReceivePaths paths({});
        QString error;
        // Without a batch the root folder is not renamed, so the existing link would be followed.
        const auto target = paths.resolveTargetFile(QString(), u"x"_s, u"etc/passwd"_s, dir.path(), &error);
        QVERIFY(!target);
        QVERIFY(!error.isEmpty());
        // Nothing may have been created through the link in the outside folder, neither the file
        // nor any folder.
        QVERIFY(QDir(outside.path()).isEmpty());
    }

    // Two transfers prepared one after the other for the same free name, before either file exists.
    void concurrentPreparesGetDistinctPaths()
    {
        QTemporaryDir dir;
        ReceivePaths paths({});
        // Neither call creates the file; only the reservation of the first path makes the second
        // one "a (1).txt".
        const auto first = paths.resolveTargetFile(u"b1"_s, u"a.txt"_s, std::nullopt, dir.path());
        const auto second = paths.resolveTargetFile(u"b2"_s, u"a.txt"_s, std::nullopt, dir.path());
        QVERIFY(first && second);
        QCOMPARE(first->path, dir.filePath(u"a.txt"_s));
        QCOMPARE(second->path, dir.filePath(u"a (1).txt"_s));

        // Releasing a reservation frees the name again, since the file was never written.
        paths.release(first->path);
        const auto third = paths.resolveTargetFile(u"b3"_s, u"a.txt"_s, std::nullopt, dir.path());
        QCOMPARE(third->path, dir.filePath(u"a.txt"_s));
    }

    void twoBatchesWithTheSameFolder()
    {
        QTemporaryDir dir;
        touch(dir.filePath(u"Photos/old.jpg"_s));
        ReceivePaths paths({});
        const QString save = dir.path();
        // Each batch keeps its root once chosen: both paths of batch1 go below "Photos (1)" and
        // those of batch2 below "Photos (2)", while the old "Photos" stays untouched.
        for (const QString &rel : {u"Photos/a.jpg"_s, u"Photos/sub/b.jpg"_s})
            QVERIFY(paths.resolveTargetFile(u"batch1"_s, u"x"_s, rel, save));
        for (const QString &rel : {u"Photos/a.jpg"_s, u"Photos/sub/b.jpg"_s})
            QVERIFY(paths.resolveTargetFile(u"batch2"_s, u"x"_s, rel, save));
        QCOMPARE(paths.batchRootNames().value(u"batch1"_s), u"Photos (1)"_s);
        QCOMPARE(paths.batchRootNames().value(u"batch2"_s), u"Photos (2)"_s);
        // The tree shows that resolving creates the target folders, including "sub", but not the
        // files themselves.
        QCOMPARE(listTree(save), (QStringList{u"Photos"_s, u"Photos (1)"_s, u"Photos (1)/sub"_s, u"Photos (2)"_s,
                                              u"Photos (2)/sub"_s, u"Photos/old.jpg"_s}));
    }

    void saveFolderChoice()
    {
        QTemporaryDir dir;
        const QString downloads = dir.filePath(u"Downloads"_s);
        const QString documents = dir.filePath(u"Documents"_s);
        const QString temporary = dir.filePath(u"tmp"_s);
        // Only the temporary folder exists beforehand; Downloads is created by resolveSaveDir, as
        // the next lines check.
        QDir().mkpath(temporary);

        // Candidates come in the order Downloads, Documents, temporary folder, then an optional
        // chosen folder. Downloads gets a "VelaCast" subfolder and Documents a "Received" one,
        // while the temporary folder is used as it is.
        ReceivePaths preferred({downloads, documents, temporary});
        QCOMPARE(preferred.resolveSaveDir(), downloads + u"/VelaCast"_s);
        QVERIFY(QFileInfo(downloads + u"/VelaCast"_s).isDir());
        // The file written to probe the folder is removed afterwards.
        QVERIFY(!QFileInfo::exists(downloads + u"/VelaCast/.velacast_write_test"_s));

        // A file where the folder should be fails the write test; documents comes next, then temporary.
        const QString blocked = dir.filePath(u"blocked"_s);
        touch(blocked);
        ReceivePaths noDownloads({blocked, documents, temporary});
        QCOMPARE(noDownloads.resolveSaveDir(), documents + u"/Received"_s);
        ReceivePaths none({blocked, blocked, temporary});
        // With both named folders blocked, the temporary folder is the last candidate left.
        QCOMPARE(none.resolveSaveDir(), temporary);
        ReceivePaths platformWithoutDownloads({std::nullopt, documents, temporary});
        // A missing Downloads entry is skipped like a blocked one.
        QCOMPARE(platformWithoutDownloads.resolveSaveDir(), documents + u"/Received"_s);

        // A chosen folder comes first and is taken as it is; one that cannot be written falls back to the others.
        const QString chosen = dir.filePath(u"Inbox/today"_s);
        ReceivePaths withChoice({downloads, documents, temporary, chosen});
        QCOMPARE(withChoice.resolveSaveDir(), chosen);
        // "blocked/sub" cannot be created below a plain file, so the choice is dropped and
        // Downloads wins.
        ReceivePaths blockedChoice({downloads, documents, temporary, blocked + u"/sub"_s});
        QCOMPARE(blockedChoice.resolveSaveDir(), downloads + u"/VelaCast"_s);
    }
};

QTEST_GUILESS_MAIN(TestReceivePaths)
#include "tst_receivepaths.moc"
