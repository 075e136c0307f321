/*
 * Tests OutgoingTransferRegistry, which keeps PendingOutgoingTransfer records both in memory and
 * as one JSON file per transfer under outgoing_transfer_registry inside a support folder. The
 * tests pin the record's JSON form and which fields a read requires. They also cover how persist
 * and remove name and delete files, and how load keeps valid records, deletes the rest and reads
 * the folder only once per registry. prepareRestoredTransfer is checked for each case where a
 * saved record can be uploaded again, must wait for the receiver, or is refused with a reason.
 * File times are set through utime and utimensat so the modification checks give fixed results.
 */
#include "transfer/send/outgoingtransferregistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

using namespace Qt::StringLiterals;
using namespace velacast;

namespace {

// The file is not closed explicitly; QFile's destructor flushes and closes it when the helper
// returns. Only an existing folder can be written into.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Sets both access and modification time to the given whole seconds since the epoch.
void setModified(const QString &path, qint64 seconds)
{
    const utimbuf times{seconds, seconds};
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// Every field is filled so that round trips compare the whole record. size 5 matches the "hello"
// written by the restore tests. sessionId defaults to the session built by sessionWith.
PendingOutgoingTransfer sampleRecord(const QString &transferId, const QString &sourcePath,
                                     const QString &sessionId = u"session-1"_s)
{
    PendingOutgoingTransfer record;
    record.transferId = transferId;
    record.sessionId = sessionId;
    record.batchId = u"batch-1"_s;
    record.sourcePath = sourcePath;
    record.fileName = u"a.txt"_s;
    record.displayName = u"Docs/a.txt"_s;
    record.relativePath = u"Docs/a.txt"_s;
    record.size = 5;
    record.mimeType = u"text/plain"_s;
    record.fromId = u"me"_s;
    record.fromName = u"My Mac"_s;
    record.toId = u"peer"_s;
    record.toName = u"Peer PC"_s;
    record.senderDisplayName = u"Masked device"_s;
    record.receiverHostAddress = u"127.0.0.1"_s;
    record.receiverFilePort = 49495;
    record.createdAt = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'123'456);
    // Read from disk when the record is built, so callers must set the file time first. For a path
    // that does not exist the value is empty, as lastModifiedIsFlooredToMilliseconds shows.
    record.sourceLastModifiedMs = OutgoingTransferRegistry::safeLastModifiedMs(sourcePath);
    // Stored as a fully encoded URL string. The restore test expects it back as a QUrl equal to
    // QUrl::fromLocalFile of the source.
    record.sourceUri = QUrl::fromLocalFile(sourcePath).toString(QUrl::FullyEncoded);
    return record;
}

// The id "session-1" matches sampleRecord's default sessionId.
Session sessionWith(QList<Participant> participants, QList<FileTransfer> transfers = {})
{
    return Session(u"session-1"_s, u"482-QWE"_s, std::nullopt, true, false, std::move(participants),
                   std::move(transfers), DateTime::now());
}

// localMe has id "me", matching the record's fromId, and is flagged as the local device.
// reachablePeer has id "peer", matching toId. Its port 49500 deliberately differs from the
// record's 49495, and the restore test expects the prepared receiver to report isReceiveOnly.
const Participant localMe(u"me"_s, u"My Mac"_s, ParticipantRole::host, ParticipantStatus::connected, true,
                          u"10.0.0.1"_s, 49495);
const Participant reachablePeer(u"peer"_s, u"Peer PC"_s, ParticipantRole::guest, ParticipantStatus::connected, false,
                                u"127.0.0.1"_s, 49500, true);

// Lists only *.json names, sorted by name, so list comparisons do not depend on directory order.
QStringList jsonFiles(const QString &dir)
{
    return QDir(dir).entryList({u"*.json"_s}, QDir::Files, QDir::Name);
}

} // namespace

class TestOutgoingRegistry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The JSON keys must come out in exactly this order when iterated. createdAt is written with
    // toIso8601 and carries no trailing 'Z'. Reading the JSON back gives a record equal to the
    // original.
    void recordJsonRoundTripAndKeyOrder()
    {
        const PendingOutgoingTransfer record = sampleRecord(u"t1"_s, u"/tmp/a.txt"_s);
        const Json json = record.toJson();
        QStringList keys;
        for (auto it = json.begin(); it != json.end(); ++it) {
            keys.append(QString::fromStdString(it.key()));
        }
        QCOMPARE(keys, (QStringList{u"transferId"_s, u"sessionId"_s, u"batchId"_s, u"sourcePath"_s, u"fileName"_s,
                                    u"displayName"_s, u"relativePath"_s, u"size"_s, u"mimeType"_s, u"fromId"_s,
                                    u"fromName"_s, u"toId"_s, u"toName"_s, u"senderDisplayName"_s,
                                    u"receiverHostAddress"_s, u"receiverFilePort"_s, u"createdAt"_s,
                                    u"sourceLastModifiedMs"_s, u"sourceUri"_s}));
        QCOMPARE(json["createdAt"].get<std::string>(), record.createdAt.toIso8601().toStdString());
        QVERIFY(!QString::fromStdString(json["createdAt"].get<std::string>()).endsWith(u'Z'));
        QCOMPARE(PendingOutgoingTransfer::fromJson(json), std::optional(record));
    }

    // From the rows, a read requires transferId, a numeric size (a fractional value is accepted),
    // a parsable createdAt and toName, and relativePath must be text if present. batchId,
    // senderDisplayName and sourceUri may be missing.
    void recordReading_data()
    {
        QTest::addColumn<QByteArray>("patch"); // JSON object merged into a valid record; null removes a key
        QTest::addColumn<bool>("readable");
        QTest::newRow("valid") << QByteArray("{}") << true;
        QTest::newRow("no transferId") << QByteArray(R"({"transferId":null})") << false;
        QTest::newRow("size missing") << QByteArray(R"({"size":null})") << false;
        QTest::newRow("size as text") << QByteArray(R"({"size":"5"})") << false;
        QTest::newRow("size with fraction") << QByteArray(R"({"size":5.9})") << true;
        QTest::newRow("createdAt unparsable") << QByteArray(R"({"createdAt":"yesterday"})") << false;
        QTest::newRow("toName missing") << QByteArray(R"({"toName":null})") << false;
        QTest::newRow("batchId missing") << QByteArray(R"({"batchId":null})") << true;
        QTest::newRow("senderDisplayName missing") << QByteArray(R"({"senderDisplayName":null})") << true;
        QTest::newRow("sourceUri missing") << QByteArray(R"({"sourceUri":null})") << true;
        QTest::newRow("port with fraction") << QByteArray(R"({"receiverFilePort":49495.0})") << true;
        QTest::newRow("relativePath as number") << QByteArray(R"({"relativePath":3})") << false;
    }

    void recordReading()
    {
        QFETCH(QByteArray, patch);
        QFETCH(bool, readable);
        Json json = sampleRecord(u"t1"_s, u"/tmp/a.txt"_s).toJson();
        const Json changes = Json::parse(patch.toStdString());
        // Applies the patch to the valid JSON: a null value erases the key, and any other value
        // replaces it.
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it->is_null()) {
                json.erase(it.key());
            } else {
                json[it.key()] = *it;
            }
        }
        const std::optional<PendingOutgoingTransfer> record = PendingOutgoingTransfer::fromJson(json);
        QCOMPARE(record.has_value(), readable);
        if (record) {
            // The size 5.9 still reads as 5: the fraction is dropped, not rounded.
            QCOMPARE(record->size, 5);
            // A port written as 49495.0 reads as the integer 49495.
            QCOMPARE(record->receiverFilePort, std::optional(49495));
            // A missing batchId reads as an empty string.
            QCOMPARE(record->batchId, json.contains("batchId") ? u"batch-1"_s : QString());
            // A missing senderDisplayName falls back to fromName, "My Mac".
            QCOMPARE(record->senderDisplayName,
                     json.contains("senderDisplayName") ? u"Masked device"_s : u"My Mac"_s);
        }
    }

    // The file name is the transferId with unsafe characters replaced by '_'. For example, "a/b c"
    // becomes "a_b_c.json", while a UUID is kept unchanged.
    void persistRemoveAndFileNames()
    {
        QTemporaryDir support;
        OutgoingTransferRegistry registry(support.path());
        const QString dir = registry.outgoingRegistryDir();
        QCOMPARE(dir, support.path() + u"/outgoing_transfer_registry"_s);

        registry.persist(sampleRecord(u"a/b c"_s, u"/tmp/x"_s));
        registry.persist(sampleRecord(u"3f2b8c1e-0000-4000-8000-000000000001"_s, u"/tmp/y"_s));
        // Sorted by name, the UUID file comes before a_b_c.json.
        QCOMPARE(jsonFiles(dir), (QStringList{u"3f2b8c1e-0000-4000-8000-000000000001.json"_s, u"a_b_c.json"_s}));
        QFile file(dir + u"/a_b_c.json"_s);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The record is written as a single line, with no newline anywhere in the file.
        QVERIFY(!text.contains('\n'));
        QVERIFY(Json::parse(text.toStdString()) == sampleRecord(u"a/b c"_s, u"/tmp/x"_s).toJson());

        registry.remove(u"a/b c"_s);
        // A blank id removes nothing: the other file and record remain.
        registry.remove(u"  "_s);
        QCOMPARE(jsonFiles(dir), QStringList{u"3f2b8c1e-0000-4000-8000-000000000001.json"_s});
        QCOMPARE(registry.records().keys(), QStringList{u"3f2b8c1e-0000-4000-8000-000000000001"_s});
    }

    void loadKeepsGoodRecordsAndDeletesTheRest()
    {
        QTemporaryDir support;
        // The throwaway registry only provides the folder path. The writes below succeed only if
        // obtaining the path leaves the folder on disk.
        const QString dir = OutgoingTransferRegistry(support.path()).outgoingRegistryDir();
        writeFile(dir + u"/good.json"_s, QByteArray::fromStdString(sampleRecord(u"good"_s, u"/tmp/g"_s).toJson().dump()));
        writeFile(dir + u"/broken.json"_s, "{not json");
        writeFile(dir + u"/array.json"_s, "[]");
        Json blankId = sampleRecord(u"  "_s, u"/tmp/g"_s).toJson();
        writeFile(dir + u"/blank.json"_s, QByteArray::fromStdString(blankId.dump()));
        Json blankSession = sampleRecord(u"s"_s, u"/tmp/g"_s, u" "_s).toJson();
        writeFile(dir + u"/nosession.json"_s, QByteArray::fromStdString(blankSession.dump()));
        writeFile(dir + u"/notes.txt"_s, "left alone");

        OutgoingTransferRegistry registry(support.path());
        registry.load();
        // Files that are not JSON, hold a JSON array, or have a blank transferId or sessionId are
        // deleted. Files without a .json ending are left alone.
        QCOMPARE(registry.records().keys(), QStringList{u"good"_s});
        QCOMPARE(jsonFiles(dir), QStringList{u"good.json"_s});
        QVERIFY(QFile::exists(dir + u"/notes.txt"_s));

        // Read once per registry: a record appearing later is not picked up.
        writeFile(dir + u"/late.json"_s, QByteArray::fromStdString(sampleRecord(u"late"_s, u"/tmp/l"_s).toJson().dump()));
        // The second load reads nothing new, so "late" stays unread even though its file is valid.
        registry.load();
        QCOMPARE(registry.records().size(), 1);
    }

    // Writing a record before the first load marks the registry loaded: records of earlier runs stay unread.
    void writingFirstSkipsTheLoad()
    {
        QTemporaryDir support;
        const QString dir = OutgoingTransferRegistry(support.path()).outgoingRegistryDir();
        writeFile(dir + u"/old.json"_s, QByteArray::fromStdString(sampleRecord(u"old"_s, u"/tmp/o"_s).toJson().dump()));
        OutgoingTransferRegistry registry(support.path());
        // persist runs before any load, so the load below finds the registry already loaded.
        registry.persist(sampleRecord(u"new"_s, u"/tmp/n"_s));
        registry.load();
        QCOMPARE(registry.records().keys(), QStringList{u"new"_s});
    }

    // recordsOfSession keeps only records with that sessionId and orders them by createdAt, oldest
    // first, whatever order they were persisted in. The session-2 record is left out.
    void recordsOfSessionOldestFirst()
    {
        QTemporaryDir support;
        OutgoingTransferRegistry registry(support.path());
        PendingOutgoingTransfer late = sampleRecord(u"late"_s, u"/tmp/a"_s);
        late.createdAt = DateTime::fromMsSinceEpoch(2000);
        PendingOutgoingTransfer early = sampleRecord(u"early"_s, u"/tmp/b"_s);
        early.createdAt = DateTime::fromMsSinceEpoch(1000);
        registry.persist(late);
        registry.persist(early);
        registry.persist(sampleRecord(u"other"_s, u"/tmp/c"_s, u"session-2"_s));
        const QList<PendingOutgoingTransfer> records = registry.recordsOfSession(u"session-1"_s);
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0).transferId, u"early"_s);
        QCOMPARE(records.at(1).transferId, u"late"_s);
    }

    void clearDeletesEveryRecord()
    {
        QTemporaryDir support;
        OutgoingTransferRegistry registry(support.path());
        registry.persist(sampleRecord(u"a"_s, u"/tmp/a"_s));
        registry.persist(sampleRecord(u"b"_s, u"/tmp/b"_s));
        writeFile(registry.outgoingRegistryDir() + u"/stray.json"_s, "{}");
        // clear also deletes stray.json, which belongs to no known record, and empties the
        // in-memory map.
        registry.clear();
        QVERIFY(registry.records().isEmpty());
        QVERIFY(jsonFiles(registry.outgoingRegistryDir()).isEmpty());
        QVERIFY(registry.recordsOfSession(u"session-1"_s).isEmpty());
    }

    void withoutSupportFolderKeepsRecordsInMemory()
    {
        // With an empty support path no folder is used, yet persist and remove still update the
        // in-memory records.
        OutgoingTransferRegistry registry{QString()};
        registry.persist(sampleRecord(u"a"_s, u"/tmp/a"_s));
        QCOMPARE(registry.records().size(), 1);
        registry.remove(u"a"_s);
        QVERIFY(registry.records().isEmpty());
    }

    // Rows cover three outcomes. A missing source, or a folder in its place, is refused with
    // source_file_missing; a changed size or time is refused with source_file_changed. A local
    // participant that is absent or has a different id gives resume_context_changed. A receiver
    // that is absent, has a blank address or has port 0 makes the decision wait.
    void restoreDecision_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reason");
        using Kind = OutgoingTransferRegistry::RestoreDecision::Kind;
        QTest::newRow("all fine") << u"ok"_s << int(Kind::upload) << QString();
        QTest::newRow("source deleted") << u"deleted"_s << int(Kind::refuse) << u"source_file_missing"_s;
        QTest::newRow("source is a folder") << u"folder"_s << int(Kind::refuse) << u"source_file_missing"_s;
        QTest::newRow("source grew") << u"grew"_s << int(Kind::refuse) << u"source_file_changed"_s;
        QTest::newRow("source touched") << u"touched"_s << int(Kind::refuse) << u"source_file_changed"_s;
        // With no recorded time, the time comparison is skipped, and the size 5 still matches, so
        // the upload goes ahead.
        QTest::newRow("touched, no time recorded") << u"touched-untimed"_s << int(Kind::upload) << QString();
        QTest::newRow("no local participant") << u"no-local"_s << int(Kind::refuse) << u"resume_context_changed"_s;
        QTest::newRow("other local id") << u"other-local"_s << int(Kind::refuse) << u"resume_context_changed"_s;
        QTest::newRow("receiver absent") << u"no-receiver"_s << int(Kind::wait) << QString();
        QTest::newRow("receiver without address") << u"no-address"_s << int(Kind::wait) << QString();
        QTest::newRow("receiver without port") << u"no-port"_s << int(Kind::wait) << QString();
    }

    void restoreDecision()
    {
        QFETCH(QString, situation);
        QFETCH(int, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString source = dir.path() + u"/a.txt"_s;
        writeFile(source, "hello");
        // The source time is set to 1600000000 s before sampleRecord reads it, so the record
        // stores 1600000000000 ms.
        setModified(source, 1'600'000'000);
        PendingOutgoingTransfer record = sampleRecord(u"t1"_s, source);
        QList<Participant> participants{localMe, reachablePeer};

        if (situation == u"deleted") {
            QFile::remove(source);
        } else if (situation == u"folder") {
            QFile::remove(source);
            QDir().mkpath(source);
        } else if (situation == u"grew") {
            // "hello!" is 6 bytes against the recorded 5. The time is set back to the original, so
            // only the size differs.
            writeFile(source, "hello!");
            setModified(source, 1'600'000'000);
        } else if (situation == u"touched" || situation == u"touched-untimed") {
            // Moved 100 seconds later with the size unchanged, so only the time differs.
            setModified(source, 1'600'000'100);
            if (situation == u"touched-untimed") {
                record.sourceLastModifiedMs.reset();
            }
        } else if (situation == u"no-local") {
            // Same id "me", but not flagged as the local device, so no local participant is found.
            participants[0] = Participant(u"me"_s, u"My Mac"_s, ParticipantRole::host, ParticipantStatus::connected,
                                          false);
        } else if (situation == u"other-local") {
            participants[0] = Participant(u"someone-else"_s, u"X"_s, ParticipantRole::host,
                                          ParticipantStatus::connected, true);
        } else if (situation == u"no-receiver") {
            participants.removeLast();
        } else if (situation == u"no-address") {
            // An address of spaces counts as missing, just like no address.
            participants[1] = Participant(u"peer"_s, u"Peer PC"_s, ParticipantRole::guest,
                                          ParticipantStatus::connected, false, u"  "_s, 49495);
        } else if (situation == u"no-port") {
            // Port 0 counts as having no port.
            participants[1] = Participant(u"peer"_s, u"Peer PC"_s, ParticipantRole::guest,
                                          ParticipantStatus::connected, false, u"127.0.0.1"_s, 0);
        }

        // prepared is set only for upload, and a reason is given only for refuse. Wait carries
        // neither.
        const auto decision = OutgoingTransferRegistry::prepareRestoredTransfer(record, sessionWith(participants));
        QCOMPARE(int(decision.kind), kind);
        QCOMPARE(decision.reason, reason);
        QCOMPARE(decision.prepared.has_value(), kind == int(OutgoingTransferRegistry::RestoreDecision::Kind::upload));
        if (decision.prepared) {
            const PreparedOutgoingTransfer &prepared = *decision.prepared;
            QCOMPARE(prepared.transferId, u"t1"_s);
            QCOMPARE(prepared.batchId, u"batch-1"_s);
            QCOMPARE(prepared.filePath, source);
            QCOMPARE(prepared.displayName, u"Docs/a.txt"_s);
            QCOMPARE(prepared.createdAt, record.createdAt);
            QCOMPARE(prepared.sourceUri, std::optional(QUrl::fromLocalFile(source)));
            QVERIFY(prepared.sender.isLocalDevice());
            QCOMPARE(prepared.sender.displayName(), u"My Mac"_s);
            QCOMPARE(prepared.receiver.hostAddress(), std::optional(u"127.0.0.1"_s));
            // The receiver's address and port come from the session participant (49500), not from
            // the record (49495).
            QCOMPARE(prepared.receiver.filePort(), std::optional(49500));
            QVERIFY(prepared.receiver.isReceiveOnly());
            QVERIFY(!prepared.receiver.isLocalDevice());
            // The record made again from the prepared transfer is the same record, port and address aside.
            PendingOutgoingTransfer again = prepared.toPendingEntry(record.senderDisplayName);
            // The prepared transfer carries the session's port 49500, so the record's port is
            // copied back before comparing the rest.
            again.receiverFilePort = record.receiverFilePort;
            QCOMPARE(again, record);
        }
    }

    // Builds a failed upload value from a refused record. The name shown is displayName
    // "Docs/a.txt", not fileName "a.txt". The reason becomes errorMessage, and the receiver is
    // rebuilt from toName and the record's port 49495.
    void failedValueOfARefusedRecord()
    {
        const PendingOutgoingTransfer record = sampleRecord(u"t1"_s, u"/tmp/a"_s);
        const FileTransfer failed =
            OutgoingTransferRegistry::failedTransferFromPendingEntry(record, u"source_file_missing"_s);
        QCOMPARE(failed.id(), u"t1"_s);
        QCOMPARE(failed.fileName(), u"Docs/a.txt"_s);
        QCOMPARE(failed.fileSizeBytes(), 5);
        QCOMPARE(failed.transferredBytes(), 0);
        QCOMPARE(enumName(failed.status()), u"failed"_s);
        QCOMPARE(enumName(failed.direction()), u"upload"_s);
        QCOMPARE(failed.errorMessage(), std::optional(u"source_file_missing"_s));
        QCOMPARE(failed.createdAt(), record.createdAt);
        QVERIFY(failed.completedAt().has_value());
        QCOMPARE(failed.from().displayName(), u"My Mac"_s);
        QVERIFY(failed.from().isLocalDevice());
        QCOMPARE(failed.to().size(), 1);
        QCOMPARE(failed.to().first().displayName(), u"Peer PC"_s);
        QCOMPARE(failed.to().first().filePort(), std::optional(49495));
    }

    // Worked example: -2 s plus 999999999 ns is -1.000000001 s, or -1000.000001 ms. Flooring gives
    // -1001, where truncation toward zero would give -1000. A missing file gives no value.
    void lastModifiedIsFlooredToMilliseconds()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/f"_s;
        writeFile(path, "x");
        const timespec times[2] = {{-2, 999'999'999}, {-2, 999'999'999}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        QCOMPARE(OutgoingTransferRegistry::safeLastModifiedMs(path), std::optional<qint64>(-1001));
        QVERIFY(!OutgoingTransferRegistry::safeLastModifiedMs(dir.path() + u"/missing"_s));
    }
};

// Runs under QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestOutgoingRegistry)
#include "tst_outgoingregistry.moc"
