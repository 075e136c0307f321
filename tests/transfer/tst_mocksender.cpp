/*
 * Tests MockFileTransferService by draining the async stream that sendFiles returns and checking
 * every FileTransfer value it yields. collect runs the generator to its end synchronously with
 * QCoro::waitFor. If the stream throws UnsupportedTransferInput, collect keeps the values received
 * so far plus the message. fileInput builds an input from a real local path, and the tests write
 * actual files in temporary folders because the reported size is checked against the file on disk.
 * A data-driven pair checks the static extension-to-MIME lookup on its own.
 */
#include "transfer/send/mockfiletransferservice.h"

#include <QCoroAsyncGenerator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velacast;

namespace {

// Fixed sender and receiver. Only `me` passes true as the last constructor argument, and `peer` is
// the list the tests expect back from to().
const Participant me(u"me"_s, u"Me"_s, ParticipantRole::host, ParticipantStatus::connected, true);
const Participant peer(u"peer"_s, u"Peer"_s, ParticipantRole::guest, ParticipantStatus::connected, false);

// Result of draining one stream. An empty error means the stream finished without throwing
// UnsupportedTransferInput.
struct Collected
{
    QList<FileTransfer> values;
    QString error;
};

Collected collect(QCoro::AsyncGenerator<FileTransfer> stream)
{
    // The generator is passed into the coroutine by value, so the coroutine frame owns it until
    // waitFor returns.
    return QCoro::waitFor([](QCoro::AsyncGenerator<FileTransfer> stream) -> QCoro::Task<Collected> {
        Collected out;
        try {
            // Both begin() and ++ are awaited because each step resumes the generator until it
            // yields or finishes. An exception thrown inside the generator surfaces at these
            // awaits.
            for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
                out.values.append(*it);
            }
        } catch (const UnsupportedTransferInput &error) {
            out.error = QString::fromStdString(error.what());
        }
        co_return out;
    }(std::move(stream)));
}

// displayName is the bare file name. relativePath stays empty unless a caller passes one.
TransferFileInput fileInput(const QString &path, std::optional<QString> relativePath = {})
{
    TransferFileInput input;
    input.uri = QUrl::fromLocalFile(path);
    input.displayName = QFileInfo(path).fileName();
    input.relativePath = relativePath;
    return input;
}

} // namespace

class TestMockSender : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Worked example for a 200000-byte file. Progress starts at 0, then rises in 65536-byte steps:
    // 65536, 131072 and 196608 bytes give 0.32768, 0.65536 and 0.98304. The next step would pass
    // the size, so 1.0 follows. 1.0 appears twice: first still inProgress, then completed. That
    // makes six values.
    void simulatesProgressInStepsOf64KiB()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/photo.JPG"_s;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(200'000, 'a'));
        file.close();

        MockFileTransferService service;
        const Collected out = collect(service.sendFiles({fileInput(path)}, me, u"s1"_s, {peer}));
        QVERIFY(out.error.isEmpty());
        const QList<double> expected{0.0, 65536 / 200000.0, 131072 / 200000.0, 196608 / 200000.0, 1.0, 1.0};
        QCOMPARE(out.values.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const FileTransfer &value = out.values.at(i);
            QCOMPARE(value.progress(), expected.at(i));
            // transferredBytes stays 0 in every value while progress moves, so the mock reports
            // progress only as a fraction.
            QCOMPARE(value.transferredBytes(), 0);
            // Every update carries the id of the first value, so a consumer can match updates to
            // one transfer.
            QCOMPARE(value.id(), out.values.first().id());
            // Only the final value is completed. All earlier ones, including the first 1.0, are
            // inProgress.
            QCOMPARE(enumName(value.status()),
                     enumName(i + 1 < expected.size() ? TransferStatus::inProgress : TransferStatus::completed));
        }
        const FileTransfer &last = out.values.last();
        QCOMPARE(last.fileName(), u"photo.JPG"_s);
        QCOMPARE(last.fileSizeBytes(), 200'000);
        // The extension match ignores case, so ".JPG" still gives image/jpeg.
        QCOMPARE(last.mimeType(), u"image/jpeg"_s);
        QCOMPARE(enumName(last.direction()), u"upload"_s);
        QCOMPARE(last.to(), QList<Participant>{peer});
        QVERIFY(last.completedAt().has_value());
    }

    // A zero-byte file has no 64 KiB steps: it yields a start value, progress 1.0, then completed.
    // The session id passed here is empty.
    void emptyFileAndRelativePathName()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/empty"_s;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        MockFileTransferService service;
        const Collected out = collect(service.sendFiles({fileInput(path, u"Folder/empty.pdf"_s)}, me, {}, {peer}));
        QCOMPARE(out.values.size(), 3);
        QCOMPARE(out.values.at(1).progress(), 1.0);
        QCOMPARE(enumName(out.values.at(2).status()), u"completed"_s);
        // The relative path replaces the on-disk name "empty" as the file name, and the MIME type
        // is guessed from it. "empty" alone has no ending and would give octet-stream.
        QCOMPARE(out.values.at(2).fileName(), u"Folder/empty.pdf"_s);
        QCOMPARE(out.values.at(2).mimeType(), u"application/pdf"_s);
    }

    void inputWithoutLocalFileEndsTheStream()
    {
        TransferFileInput input;
        input.uri = QUrl(u"content://media/external/1"_s);
        MockFileTransferService service;
        const Collected out = collect(service.sendFiles({input}, me, u"s1"_s, {peer}));
        QVERIFY(out.values.isEmpty());
        QVERIFY2(out.error.contains(u"content"_s), qPrintable(out.error));
    }

    // Rows show the rules: case is ignored, a directory prefix is allowed, a bare name such as
    // "zip" has no extension, and unknown endings fall back to application/octet-stream.
    void guessMime_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::newRow("jpeg") << u"a.JPEG"_s << u"image/jpeg"_s;
        QTest::newRow("png") << u"a.png"_s << u"image/png"_s;
        QTest::newRow("gif") << u"dir/a.gif"_s << u"image/gif"_s;
        QTest::newRow("mp4") << u"a.Mp4"_s << u"video/mp4"_s;
        QTest::newRow("zip") << u"a.zip"_s << u"application/zip"_s;
        QTest::newRow("no ending") << u"zip"_s << u"application/octet-stream"_s;
        QTest::newRow("other") << u"a.txt"_s << u"application/octet-stream"_s;
    }

    void guessMime()
    {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QCOMPARE(MockFileTransferService::_guessMime(name), mime);
    }
};

// Runs under QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestMockSender)
#include "tst_mocksender.moc"
