/*
 * Tests the SHA-256 helpers: the one-shot hashHex, the incremental Sha256 object and sha256OfFile.
 * Known digests cover empty input, one block and an input whose padding spills into a second
 * block. A large random file is compared with the sha256sum tool, and unreadable paths must give
 * nullopt.
 */
#include "platform/sha256.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velacast;

class TestSha256 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void knownVectors_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("hex");
        QTest::newRow("empty") << QByteArray() << u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s;
        QTest::newRow("abc") << QByteArray("abc") << u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s;
        // At 56 bytes, the first 64-byte block has no room left for the padding byte and the
        // 8-byte length, so the padding fills a second block.
        QTest::newRow("two blocks")
            << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
            << u"248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"_s;
    }
    void knownVectors()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, hex);
        QCOMPARE(platform::Sha256::hashHex(data), std::optional(hex));

        // Byte by byte gives the same digest, and the object starts afresh after finalHex().
        platform::Sha256 hash;
        // An unrelated digest is fed and finished first, so any of its state that leaked into the
        // next digest would change the result.
        hash.addData("left over from an earlier digest");
        (void)hash.finalHex();
        // Feeding one byte per call makes every block boundary fall inside the hasher's own
        // buffering.
        for (const char c : std::as_const(data))
            hash.addData(QByteArrayView(&c, 1));
        QCOMPARE(hash.finalHex(), std::optional(hex));

        QTemporaryDir dir;
        const QString path = dir.filePath(u"f"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(data);
        file.close();
        QCOMPARE(platform::sha256OfFile(path), std::optional(hex));
    }

    // A file of several read chunks plus an odd tail, checked against coreutils.
    void fileMatchesSha256sum()
    {
        const QString tool = QStandardPaths::findExecutable(u"sha256sum"_s);
        if (tool.isEmpty())
            QSKIP("sha256sum is not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(u"random.bin"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A fixed seed writes the same file on every run, so a failure repeats.
        QRandomGenerator random(20240601);
        QByteArray block(64 * 1024, Qt::Uninitialized);
        // 49 blocks of 65536 bytes plus a 12345-byte tail give 3,223,609 bytes, which is not a
        // multiple of 64.
        for (int i = 0; i < 3 * 16 + 1; ++i) {
            // 16384 four-byte words fill all 65536 bytes of the block.
            random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            file.write(block);
        }
        file.write(block.first(12345));
        file.close();

        QProcess process;
        process.start(tool, {path});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        // sha256sum prints the 64 hex digits first and the file name after them, so left(64) keeps
        // only the digest.
        const QString expected = QString::fromLatin1(process.readAllStandardOutput().left(64));

        QCOMPARE(platform::sha256OfFile(path), std::optional(expected));
    }

    void unreadablePaths()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QCOMPARE(platform::sha256OfFile(dir.filePath(u"missing"_s)), std::nullopt);
        // The folder exists but cannot be read as a file, and that must give nullopt as well.
        QCOMPARE(platform::sha256OfFile(dir.path()), std::nullopt);
        QCOMPARE(platform::sha256OfFile(QString()), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestSha256)
#include "tst_sha256.moc"
