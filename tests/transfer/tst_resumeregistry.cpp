// The receiver's resume records on disk: their form, and what a load keeps and cleans up.
#include "transfer/receive/resumeregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace velacast;
using namespace Qt::StringLiterals;

namespace {

// Creates the parent folders first, so a record can be written before the registry has made its
// folder. Truncate replaces any earlier content.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Returns an empty array when the file cannot be opened, so a missing record never equals the
// expected text.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestResumeRegistry : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Worked example of the file name: each of '/', '.', '.', '/', 'é' and ' ' in "id/../é x"
    // becomes '_', giving "id" plus six underscores plus "x". A UUID keeps its form.
    void recordFormAndFileName()
    {
        QTemporaryDir support;
        ResumeRegistry registry(support.path());
        PendingResume entry;
        entry.path = u"/x/a.bin"_s;
        entry.fileName = u"a.bin"_s;
        entry.expectedSize = 10;
        entry.batchId = u"b"_s;
        entry.sourceLastModifiedMs = 1700000000123;
        registry.persistResumeEntry(u"id/../é x"_s, entry);

        const QString dir = support.filePath(u"resume_registry"_s);
        QCOMPARE(registry.resumeRegistryDir(), dir);
        const QString recordPath = dir + u"/id______x.json"_s;
        QCOMPARE(ResumeRegistry::resumeMetadataPath(dir, u"id/../é x"_s), recordPath);
        QCOMPARE(ResumeRegistry::resumeMetadataPath(dir, u"3f2b1c4d-0000-4000-8000-00000000abcd"_s),
                 dir + u"/3f2b1c4d-0000-4000-8000-00000000abcd.json"_s);
        // Exact bytes: compact JSON with keys in this fixed order and unset optional fields
        // written as null. The transferId inside keeps the original, unreplaced id.
        QCOMPARE(readFile(recordPath),
                 QByteArray(R"({"transferId":"id/../é x","path":"/x/a.bin","fileName":"a.bin","relativePath":null,)"
                            R"("expectedSize":10,"hash":null,"batchId":"b","resolvedRootName":null,)"
                            R"("sourceLastModifiedMs":1700000000123})"));

        registry.removePersistedResumeEntry(u"id/../é x"_s);
        QVERIFY(!QFileInfo::exists(recordPath));
    }

    void loadRoundTrip()
    {
        QTemporaryDir support, save;
        ResumeRegistry registry(support.path());
        const QString partial = save.filePath(u"Photos (1)/a.jpg"_s);
        writeFile(partial, QByteArray(5, 'x'));
        // The aggregate's field order matches the JSON key order above. The partial holds 5 of 10
        // bytes, so the load keeps it.
        PendingResume entry{partial, u"a.jpg"_s, u"Photos/a.jpg"_s, 10, u"ab"_s, u"batch"_s, u"Photos (1)"_s, 42};
        registry.persistResumeEntry(u"t1"_s, entry);

        // A fresh registry reads the entry from disk. batchRootNames maps each batchId to its
        // resolvedRootName.
        const auto loaded = ResumeRegistry(support.path()).loadPersistedResumeEntries();
        QCOMPARE(loaded.entries.size(), 1);
        QVERIFY(loaded.entries.value(u"t1"_s) == entry);
        QCOMPARE(loaded.batchRootNames.value(u"batch"_s), u"Photos (1)"_s);
    }

    // Each row is one record written by hand next to a partial of `partialLength` bytes (-1: no partial).
    void loadCleanUp_data()
    {
        QTest::addColumn<QByteArray>("record"); // %PATH% stands for the partial's path
        QTest::addColumn<int>("partialLength");
        QTest::addColumn<bool>("kept");
        // From the rows, a record is kept only when its partial exists with a length above zero
        // and below expectedSize (4 of 10 here). A missing size still keeps a 4-byte partial, and
        // 10.9 is truncated to 10.
        const QByteArray good = R"({"transferId":"t","path":"%PATH%","expectedSize":10})";
        QTest::newRow("good") << good << 4 << true;
        QTest::newRow("fractional size truncated")
            << QByteArray(R"({"transferId":"t","path":"%PATH%","expectedSize":10.9})") << 4 << true;
        QTest::newRow("unknown size") << QByteArray(R"({"transferId":"t","path":"%PATH%"})") << 4 << true;
        QTest::newRow("not json") << QByteArray("{nope") << 4 << false;
        QTest::newRow("not an object") << QByteArray("[1]") << 4 << false;
        QTest::newRow("no transfer id") << QByteArray(R"({"path":"%PATH%","expectedSize":10})") << 4 << false;
        QTest::newRow("blank transfer id")
            << QByteArray(R"({"transferId":"  ","path":"%PATH%","expectedSize":10})") << 4 << false;
        QTest::newRow("transfer id not text")
            << QByteArray(R"({"transferId":7,"path":"%PATH%","expectedSize":10})") << 4 << false;
        QTest::newRow("size not a number")
            << QByteArray(R"({"transferId":"t","path":"%PATH%","expectedSize":"10"})") << 4 << false;
        QTest::newRow("partial missing") << good << -1 << false;
        QTest::newRow("partial empty") << good << 0 << false;
        QTest::newRow("partial complete") << good << 10 << false;
        QTest::newRow("partial too long") << good << 11 << false;
    }
    void loadCleanUp()
    {
        QFETCH(QByteArray, record);
        QFETCH(int, partialLength);
        QFETCH(bool, kept);
        QTemporaryDir support, save;
        ResumeRegistry registry(support.path());
        const QString partial = save.filePath(u"p.bin"_s);
        if (partialLength >= 0)
            writeFile(partial, QByteArray(partialLength, 'x'));
        const QString recordPath = registry.resumeRegistryDir() + u"/t.json"_s;
        // The placeholder is replaced with the partial's UTF-8 path before writing.
        writeFile(recordPath, QByteArray(record).replace("%PATH%", partial.toUtf8()));

        const auto loaded = registry.loadPersistedResumeEntries();
        QCOMPARE(loaded.entries.contains(u"t"_s), kept);
        // A record that is not kept also has its file deleted from the registry folder.
        QCOMPARE(QFileInfo::exists(recordPath), kept);
        // The partial file itself is never removed by a load.
        QCOMPARE(QFileInfo::exists(partial), partialLength >= 0);
    }
};

QTEST_GUILESS_MAIN(TestResumeRegistry)
#include "tst_resumeregistry.moc"
