/*
 * Tests FileTransfer: how its transferred byte count is derived from size and progress, how
 * copyWith replaces only the named fields, and how toJson and fromJson write and read the record.
 * Two fixtures feed most cases. transfer builds a record without speeds, completion time, error or
 * save path, optionally with transferred bytes. fullTransfer sets every one of these. readsMember
 * swaps one member in the full record's JSON and checks either the member as written back or that
 * the error names it. The enum name helpers and TransferFileInput::filePathOrNull are checked
 * last.
 */
#include "model/filetransfer.h"

#include "support/fixedtimezone.h"
#include "support/jsonpatch.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace velacast;
using namespace Qt::StringLiterals;

namespace {
const QByteArray kMissing; // a null QByteArray removes the member
// Bounds at which a derived transferredBytes saturates.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// Host fixture with an address and port set, so its JSON carries those members.
Participant alice()
{
    return {u"dev-a"_s, u"A"_s, ParticipantRole::host, ParticipantStatus::connected, true, u"10.0.0.1"_s, 49495};
}

// Guest fixture that leaves address and port unset.
Participant bob()
{
    return {u"dev-b"_s, u"B"_s, ParticipantRole::guest, ParticipantStatus::connected, false};
}

// Leaving transferred empty makes transferredBytes derive from size × progress. A given value is
// kept as is.
FileTransfer transfer(qint64 size, double progress, std::optional<qint64> transferred = {})
{
    return {u"t-1"_s, u"photos/a b.jpg"_s, size, u"image/jpeg"_s, alice(), {bob()},
            TransferDirection::upload, TransferStatus::inProgress, progress,
            DateTime::fromMsSinceEpoch(1'705'311'000'042, true), transferred};
}

// Sets every optional member: 600 transferred bytes, both speeds, completedAt, errorMessage and
// savePath. createdAt is local with microseconds, and completedAt is UTC.
FileTransfer fullTransfer()
{
    return {u"t-2"_s, u"report.pdf"_s, 2048, u"application/pdf"_s, alice(), {bob(), alice()},
            TransferDirection::download, TransferStatus::failed, 0.25,
            DateTime::fromMicrosecondsSinceEpoch(1'705'311'000'042'517), 600, 1024.5, 900.0,
            DateTime::fromMsSinceEpoch(1'705'311'060'000, true), u"hash_mismatch"_s, u"/home/u/Downloads/report.pdf"_s};
}
} // namespace

class TestFileTransfer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The local createdAt of fullTransfer is written in this zone, which gives the 10:30 expected
    // in writesMembersInOrder.
    void initTestCase() { test::useCentralEuropeanLocalTime(); }

    void computesTransferredBytes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<double>("progress");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("half of 1000") << qint64(1000) << 0.5 << qint64(500);
        QTest::newRow("size 0") << qint64(0) << 0.5 << qint64(0);
        // In these rows, a size of zero or below gives 0.
        QTest::newRow("negative size") << qint64(-10) << 0.5 << qint64(0);
        // Rounding is half away from zero: 3 × 0.5 = 1.5 gives 2, 5 × 0.5 = 2.5 gives 3, and 5 ×
        // -0.5 = -2.5 gives -3.
        QTest::newRow("half rounds up (1.5)") << qint64(3) << 0.5 << qint64(2);
        QTest::newRow("half rounds away from zero (2.5)") << qint64(5) << 0.5 << qint64(3);
        QTest::newRow("negative half away from zero") << qint64(5) << -0.5 << qint64(-3);
        QTest::newRow("below half rounds down") << qint64(1000) << 0.0004 << qint64(0);
        // NaN maps to 0. Infinities and products beyond qint64 saturate at kMax or kMin.
        QTest::newRow("NaN progress") << qint64(1000) << std::nan("") << qint64(0);
        QTest::newRow("infinite progress") << qint64(1000) << std::numeric_limits<double>::infinity() << kMax;
        QTest::newRow("negative infinite progress")
            << qint64(1000) << -std::numeric_limits<double>::infinity() << kMin;
        QTest::newRow("product beyond int64") << kMax << 2.0 << kMax;
    }
    void computesTransferredBytes()
    {
        QFETCH(qint64, size);
        QFETCH(double, progress);
        QFETCH(qint64, expected);
        QCOMPARE(transfer(size, progress).transferredBytes(), expected);
        QCOMPARE(transfer(size, progress, 7).transferredBytes(), qint64(7)); // given: kept as is
    }

    void copyWithKeepsTransferredBytes()
    {
        const FileTransfer t = transfer(1000, 0.5);
        // copyWith takes designated-initializer changes, and fields left out keep their values.
        const FileTransfer moved = t.copyWith({.status = TransferStatus::completed, .progress = 1.0});
        QCOMPARE(moved.progress(), 1.0);
        QCOMPARE(moved.transferredBytes(), qint64(500)); // not recomputed from progress
        QVERIFY(moved.status() == TransferStatus::completed);
        // An empty copyWith writes exactly the same JSON as the original.
        QCOMPARE(t.copyWith().toJson().dump(), t.toJson().dump());

        const FileTransfer f = fullTransfer();
        // Changing two fields must leave the other optional members, the id and both recipients
        // untouched.
        const FileTransfer g = f.copyWith({.currentSpeedBytesPerSecond = 1.0, .savePath = u"/tmp/x"_s});
        QCOMPARE(g.currentSpeedBytesPerSecond(), 1.0);
        QCOMPARE(g.averageSpeedBytesPerSecond(), f.averageSpeedBytesPerSecond());
        QCOMPARE(g.errorMessage(), f.errorMessage());
        QCOMPARE(g.completedAt(), f.completedAt());
        QCOMPARE(g.savePath(), u"/tmp/x"_s);
        QCOMPARE(g.id(), f.id());
        QCOMPARE(g.to().size(), 2);
    }

    void writesMembersInOrder()
    {
        // The writer keeps a fixed member order, with transferredBytes right after fileSizeBytes.
        // createdAt keeps its local form with microseconds, completedAt is written in UTC with Z,
        // and savePath does not appear.
        QCOMPARE(QByteArray::fromStdString(fullTransfer().toJson().dump()),
                 R"({"id":"t-2","fileName":"report.pdf","fileSizeBytes":2048,"transferredBytes":600,)"
                 R"("mimeType":"application/pdf","from":)" + QByteArray::fromStdString(alice().toJson().dump())
                     + R"(,"to":[)" + QByteArray::fromStdString(bob().toJson().dump()) + ","
                     + QByteArray::fromStdString(alice().toJson().dump())
                     + R"(],"direction":"download","status":"failed","progress":0.25,)"
                       R"("currentSpeedBytesPerSecond":1024.5,"averageSpeedBytesPerSecond":900.0,)"
                       R"("createdAt":"2024-01-15T10:30:00.042517","completedAt":"2024-01-15T09:31:00.000Z",)"
                       R"("errorMessage":"hash_mismatch"})");
        // In the minimal record, the unset optional members read as null.
        const Json bare = transfer(10, 1).toJson();
        QVERIFY(bare["currentSpeedBytesPerSecond"].is_null());
        QVERIFY(bare["completedAt"].is_null());
        QVERIFY(bare["errorMessage"].is_null());
        QVERIFY(bare["progress"].is_number_float()); // 1.0 stays a fractional number
    }

    void roundTripsWithoutSavePath()
    {
        // savePath is never written, so a read-back record has none. Both timestamps survive with
        // their zone flag.
        for (const FileTransfer &t : {fullTransfer(), transfer(0, 0)}) {
            const Json written = t.toJson();
            QString error;
            // Parsing the dumped text makes the reader see the record exactly as text would
            // deliver it.
            const auto back = FileTransfer::fromJson(Json::parse(written.dump()), &error);
            QVERIFY2(back, qPrintable(error));
            QCOMPARE(back->toJson().dump(), written.dump());
            QCOMPARE(back->savePath(), std::nullopt);
            QCOMPARE(back->createdAt(), t.createdAt());
            QCOMPARE(back->completedAt(), t.completedAt());
        }
    }

    // One member of a valid record replaced (or removed); on success the member as written back.
    void readsMember_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("written"); // null: the read must fail

        QTest::newRow("fileSizeBytes integer") << "fileSizeBytes"_ba << "1024"_ba << "1024"_ba;
        // fileSizeBytes takes only JSON integers. 1024.0 and 1e3 fail even though they equal 1024,
        // and one past int64 max fails.
        QTest::newRow("fileSizeBytes 1024.0 fails") << "fileSizeBytes"_ba << "1024.0"_ba << QByteArray();
        QTest::newRow("fileSizeBytes 1e3 fails") << "fileSizeBytes"_ba << "1e3"_ba << QByteArray();
        QTest::newRow("fileSizeBytes text fails") << "fileSizeBytes"_ba << R"("1024")"_ba << QByteArray();
        QTest::newRow("fileSizeBytes missing fails") << "fileSizeBytes"_ba << kMissing << QByteArray();
        QTest::newRow("fileSizeBytes int64 max") << "fileSizeBytes"_ba << "9223372036854775807"_ba
                                                 << "9223372036854775807"_ba;
        QTest::newRow("fileSizeBytes beyond int64 fails")
            << "fileSizeBytes"_ba << "9223372036854775808"_ba << QByteArray();
        // transferredBytes accepts fractions and truncates toward zero (512.9 gives 512, -3.7
        // gives -3). Text, or a value far past int64 such as 1e300, fails.
        QTest::newRow("transferredBytes 512.9 -> 512") << "transferredBytes"_ba << "512.9"_ba << "512"_ba;
        QTest::newRow("transferredBytes -3.7 -> -3") << "transferredBytes"_ba << "-3.7"_ba << "-3"_ba;
        // Without it, progress 0.25 of 2048 bytes.
        QTest::newRow("transferredBytes missing -> computed") << "transferredBytes"_ba << kMissing << "512"_ba;
        // null counts as missing, so the count is again 0.25 × 2048 = 512.
        QTest::newRow("transferredBytes null -> computed") << "transferredBytes"_ba << "null"_ba << "512"_ba;
        QTest::newRow("transferredBytes text fails") << "transferredBytes"_ba << R"("5")"_ba << QByteArray();
        QTest::newRow("transferredBytes 1e300 fails") << "transferredBytes"_ba << "1e300"_ba << QByteArray();
        QTest::newRow("direction download") << "direction"_ba << R"("download")"_ba << R"("download")"_ba;
        // Unknown or missing names fall back: direction to upload, and status to pending even when
        // it is a number.
        QTest::newRow("direction unknown -> upload") << "direction"_ba << R"("sideways")"_ba << R"("upload")"_ba;
        QTest::newRow("direction missing -> upload") << "direction"_ba << kMissing << R"("upload")"_ba;
        QTest::newRow("status inProgress") << "status"_ba << R"("inProgress")"_ba << R"("inProgress")"_ba;
        QTest::newRow("status unknown -> pending") << "status"_ba << R"("paused")"_ba << R"("pending")"_ba;
        QTest::newRow("status number -> pending") << "status"_ba << "2"_ba << R"("pending")"_ba;
        // Progress and speeds are always written as floats, so integer 1 comes back as 1.0 and 100
        // as 100.0.
        QTest::newRow("progress integer") << "progress"_ba << "1"_ba << "1.0"_ba;
        QTest::newRow("progress text fails") << "progress"_ba << R"("0.5")"_ba << QByteArray();
        QTest::newRow("progress null fails") << "progress"_ba << "null"_ba << QByteArray();
        QTest::newRow("progress missing fails") << "progress"_ba << kMissing << QByteArray();
        QTest::newRow("speed integer") << "currentSpeedBytesPerSecond"_ba << "100"_ba << "100.0"_ba;
        QTest::newRow("speed null") << "averageSpeedBytesPerSecond"_ba << "null"_ba << "null"_ba;
        QTest::newRow("speed text fails") << "currentSpeedBytesPerSecond"_ba << R"("fast")"_ba << QByteArray();
        // An offset makes createdAt UTC: 10:30 at +01:00 is written back as 09:30 with Z.
        QTest::newRow("createdAt with offset") << "createdAt"_ba << R"("2024-01-15T10:30:00.042+01:00")"_ba
                                               << R"("2024-01-15T09:30:00.042Z")"_ba;
        QTest::newRow("createdAt unparsable fails") << "createdAt"_ba << R"("soon")"_ba << QByteArray();
        QTest::newRow("createdAt missing fails") << "createdAt"_ba << kMissing << QByteArray();
        // A missing completedAt writes back as null. A number or unparsable text fails.
        QTest::newRow("completedAt missing") << "completedAt"_ba << kMissing << "null"_ba;
        QTest::newRow("completedAt unparsable fails") << "completedAt"_ba << R"("later")"_ba << QByteArray();
        QTest::newRow("completedAt number fails") << "completedAt"_ba << "0"_ba << QByteArray();
        QTest::newRow("errorMessage null") << "errorMessage"_ba << "null"_ba << "null"_ba;
        QTest::newRow("errorMessage number fails") << "errorMessage"_ba << "5"_ba << QByteArray();
        QTest::newRow("id missing fails") << "id"_ba << kMissing << QByteArray();
        QTest::newRow("mimeType null fails") << "mimeType"_ba << "null"_ba << QByteArray();
        QTest::newRow("fileName number fails") << "fileName"_ba << "1"_ba << QByteArray();
        QTest::newRow("from missing fails") << "from"_ba << kMissing << QByteArray();
        // Each participant needs an id. to must be an array, and one bad element fails the whole
        // read.
        QTest::newRow("from without id fails") << "from"_ba << R"({"displayName":"A"})"_ba << QByteArray();
        QTest::newRow("to object fails") << "to"_ba << R"({"id":"b","displayName":"B"})"_ba << QByteArray();
        QTest::newRow("to with a bad element fails") << "to"_ba << R"([{"id":"b","displayName":"B"},3])"_ba
                                                     << QByteArray();
        QTest::newRow("to empty") << "to"_ba << "[]"_ba << "[]"_ba;
        // An unknown role falls back to guest, and every participant member that was not given is
        // written with the value shown.
        QTest::newRow("to unknown role -> guest")
            << "to"_ba << R"([{"id":"b","displayName":"B","role":"boss"}])"_ba
            << R"([{"id":"b","displayName":"B","role":"guest","status":"connected","isLocalDevice":false,)"
               R"("hostAddress":null,"filePort":null,"isReceiveOnly":false}])"_ba;
    }
    void readsMember()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, written);
        Json input = test::withMember(fullTransfer().toJson(), key, value);
        // Rows for other keys pin transferredBytes to 600, so the derived count never enters their
        // result.
        if (key != "transferredBytes")
            input["transferredBytes"] = 600;
        QString error;
        const auto read = FileTransfer::fromJson(input, &error);
        if (written.isNull()) {
            QVERIFY(!read);
            // A failed read must report an error that names the edited key.
            QVERIFY2(error.contains(QString::fromLatin1(key)), qPrintable(error));
            return;
        }
        QVERIFY2(read, qPrintable(error));
        // Only the edited member is compared, as its JSON text after writing back.
        QCOMPARE(QByteArray::fromStdString(read->toJson()[key.toStdString()].dump()), written);
    }

    void rejectsNonObjects()
    {
        // A top-level null, array or number is refused with a non-empty error.
        for (const char *text : {"null", "[]", "1"}) {
            QString error;
            QVERIFY(!FileTransfer::fromJson(test::parseJson(text), &error));
            QVERIFY(!error.isEmpty());
        }
    }

    void enumNames()
    {
        for (const auto status : {TransferStatus::pending, TransferStatus::inProgress, TransferStatus::completed,
                                  TransferStatus::failed, TransferStatus::cancelled}) {
            QVERIFY(transferStatusFromName(enumName(status)) == status);
            // isTerminal holds for completed, failed and cancelled, but not for pending or
            // inProgress.
            QCOMPARE(isTerminal(status), status != TransferStatus::pending && status != TransferStatus::inProgress);
        }
        // toString prefixes the enum type name. The FromName readers take the bare name, as the
        // download check shows.
        QCOMPARE(toString(TransferStatus::inProgress), u"TransferStatus.inProgress"_s);
        QCOMPARE(toString(TransferDirection::download), u"TransferDirection.download"_s);
        QVERIFY(transferDirectionFromName(u"download") == TransferDirection::download);
    }

    void filePathOrNull_data()
    {
        // A local path with non-blank text wins. Otherwise only a scheme-less path, or a file URI
        // with no host, query or fragment, yields a path.
        QTest::addColumn<QString>("localPath"); // null: none
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("expected"); // null: nothing
        QTest::newRow("local path wins") << u"/home/u/a.txt"_s << u"content://media/1"_s << u"/home/u/a.txt"_s;
        // Blank or empty local paths count as absent, so the URI decides.
        QTest::newRow("blank local path -> file URI") << u"   "_s << u"file:///tmp/a.txt"_s << u"/tmp/a.txt"_s;
        QTest::newRow("empty local path -> file URI") << u""_s << u"file:///tmp/a.txt"_s << u"/tmp/a.txt"_s;
        // Percent escapes are decoded, including multi-byte UTF-8 sequences.
        QTest::newRow("encoded space") << QString() << u"file:///tmp/a%20b.txt"_s << u"/tmp/a b.txt"_s;
        QTest::newRow("encoded UTF-8") << QString() << u"file:///tmp/%C3%A9t%C3%A9.txt"_s << u"/tmp/été.txt"_s;
        QTest::newRow("no scheme") << QString() << u"/var/data/x.bin"_s << u"/var/data/x.bin"_s;
        QTest::newRow("content URI") << QString() << u"content://media/1"_s << QString();
        QTest::newRow("https URI") << QString() << u"https://example.org/a.txt"_s << QString();
        // Escapes that decode to a slash, a NUL or invalid UTF-8 give nothing, so an escaped
        // separator cannot add path segments.
        QTest::newRow("encoded slash") << QString() << u"file:///tmp/..%2F..%2Fetc%2Fpasswd"_s << QString();
        QTest::newRow("encoded NUL") << QString() << u"file:///tmp/a%00.txt"_s << QString();
        QTest::newRow("invalid UTF-8") << QString() << u"file:///tmp/%FF.txt"_s << QString();
        QTest::newRow("host") << QString() << u"file://server/share/a.txt"_s << QString();
        QTest::newRow("query") << QString() << u"file:///tmp/a.txt?x=1"_s << QString();
        QTest::newRow("fragment") << QString() << u"file:///tmp/a.txt#top"_s << QString();
        QTest::newRow("empty path") << QString() << u"file://"_s << QString();
    }
    void filePathOrNull()
    {
        QFETCH(QString, localPath);
        QFETCH(QString, uri);
        QFETCH(QString, expected);
        TransferFileInput input;
        input.uri = QUrl(uri);
        // A null localPath column leaves the field unset, which differs from the empty-string row.
        if (!localPath.isNull())
            input.localPath = localPath;
        const auto path = input.filePathOrNull();
        if (expected.isNull())
            QCOMPARE(path, std::nullopt);
        else
            QCOMPARE(path, expected);
    }
};

QTEST_GUILESS_MAIN(TestFileTransfer)
#include "tst_filetransfer.moc"
