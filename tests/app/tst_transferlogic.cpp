// What the session screen makes of transfers and offers, below the QML: the size, speed, status and error texts, the
// summary card's choice, the transfer list model's rows (checked by QAbstractItemModelTester while it changes), the
// folder inputs of a send, the answers to offers and what the offer sheets show, and the copies that quick send
// makes of shared files. Texts are read in English from the program's own compiled catalogue.
#include "l10n/translationswitcher.h"
#include "session/transfersendcontroller.h"
#include "shell/quicksendviewmodel.h"
#include "transfers/transferformat.h"
#include "transfers/transferlistmodel.h"
#include "transfers/transfersviewmodel.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace velacast;
using namespace velacast::app;

namespace {

// Builds a connected guest with the given id and display name; passing `local` as true makes it
// this device's own participant, which the counterpart texts below show as "Me" in some cases.
Participant person(const QString &id, const QString &name, bool local = false)
{
    return Participant(id, name, ParticipantRole::guest, ParticipantStatus::connected, local);
}

// Describes one transfer for the tests, with defaults for everything not named: an upload from
// Alice to Bob, in progress, created at 1000 ms, 2048 bytes with none sent yet. Tests set members
// with designated initializers, which must name them in the order declared here, so a new member's
// position matters for every call.
struct TransferSpec
{
    QString id;
    TransferDirection direction = TransferDirection::upload;
    TransferStatus status = TransferStatus::inProgress;
    qint64 createdMs = 1000;
    qint64 size = 2048;
    qint64 transferred = 0;
    std::optional<double> currentSpeed = {};
    std::optional<double> averageSpeed = {};
    // Left empty unless a test needs one; when set, the stored text is what the error-text role
    // runs through localisation.
    std::optional<QString> error = {};
    // An empty string here is not the same as no value; the list test checks that a completed
    // download with an empty path still cannot be opened.
    std::optional<QString> savePath = {};
    Participant from = person(u"alice"_s, u"Alice"_s);
    QList<Participant> to = {person(u"bob"_s, u"Bob"_s)};
};

// Turns a spec into a FileTransfer whose file name is the id plus ".bin". Progress is derived, not
// given: 1024 of 2048 bytes gives 0.5, and a size of 0 gives 0 instead of dividing by zero.
FileTransfer transfer(const TransferSpec &s)
{
    const double progress = s.size > 0 ? double(s.transferred) / double(s.size) : 0;
    return FileTransfer(s.id, s.id + u".bin"_s, s.size, u"application/octet-stream"_s, s.from, s.to, s.direction,
                        s.status, progress, DateTime::fromMsSinceEpoch(s.createdMs), s.transferred, s.currentSpeed,
                        s.averageSpeed, {}, s.error, s.savePath);
}

// Reads the transfer id of each row in row order, so a test can compare the model's display order
// as a plain list.
QStringList ids(const TransferListModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.index(row).data(TransferListModel::TransferIdRole).toString();
    return out;
}

} // namespace

class TransferLogicTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Loads the English catalogue from the same directory the application uses and installs it, so
    // every expected text below comes from the compiled catalogue rather than from ids.
    void initTestCase()
    {
        QVERIFY(m_translator.load(TranslationSwitcher::defaultDirectory() + u"/velacast_en.qm"_s));
        QCoreApplication::installTranslator(&m_translator);
        // qtTrId hands back the id itself when nothing is found, so this check fails early with a
        // clear message if the catalogue did not load or lacks the id.
        QCOMPARE(qtTrId("statusCancelled"), u"Cancelled"_s);
    }

    // Sizes are in binary units and the unit is chosen on the raw byte count: 1048575 is still
    // below 1048576, so it stays in KB and its rounding to one decimal shows "1024.0 KB". There is
    // no unit above MB, so 5 GiB reads as 5120.0 MB.
    void formatSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << u"0 B"_s;
        QTest::newRow("largest in bytes") << qint64(1023) << u"1023 B"_s;
        QTest::newRow("one KB") << qint64(1024) << u"1.0 KB"_s;
        QTest::newRow("one and a half KB") << qint64(1536) << u"1.5 KB"_s;
        QTest::newRow("one below MB") << qint64(1048575) << u"1024.0 KB"_s;
        QTest::newRow("one MB") << qint64(1048576) << u"1.0 MB"_s;
        QTest::newRow("no unit above MB") << qint64(5) * 1024 * 1024 * 1024 << u"5120.0 MB"_s;
        QTest::newRow("300 MiB") << qint64(300) * 1024 * 1024 << u"300.0 MB"_s;
    }
    // The integer and the double entry points must give the same text for every row.
    void formatSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(TransferFormat::_formatSize(bytes), text);
        QCOMPARE(TransferFormat::formatSize(double(bytes)), text);
    }

    // Speeds that are zero, negative or not a number all read as "0 B/s". Below 1024 the value is
    // rounded to a whole number after the unit is picked, so 1023.6 shows as "1024 B/s" and not as
    // "1.0 KB/s".
    void formatSpeed_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << u"0 B/s"_s;
        QTest::newRow("negative") << -12.0 << u"0 B/s"_s;
        QTest::newRow("not a number") << std::nan("") << u"0 B/s"_s;
        QTest::newRow("rounded bytes") << 512.4 << u"512 B/s"_s;
        QTest::newRow("rounded up under a KB") << 1023.6 << u"1024 B/s"_s;
        QTest::newRow("KB") << 2048.0 << u"2.0 KB/s"_s;
        QTest::newRow("MB") << 3.5 * 1024 * 1024 << u"3.5 MB/s"_s;
    }
    void formatSpeed()
    {
        QFETCH(double, speed);
        QFETCH(QString, text);
        QCOMPARE(TransferFormat::_formatSpeed(speed), text);
    }

    // Stored error texts may be French phrases or snake_case codes; each known one maps to an
    // English text, and two codes (source_file_changed, resume_context_changed) share the hash
    // mismatch text with hash_mismatch.
    void localizeError_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("French missing file") << u"Fichier introuvable"_s << u"File not found"_s;
        QTest::newRow("missing source") << u"source_file_missing"_s << u"File not found"_s;
        QTest::newRow("changed source") << u"source_file_changed"_s << u"Hash mismatch"_s;
        QTest::newRow("resume context") << u"resume_context_changed"_s << u"Hash mismatch"_s;
        QTest::newRow("refused, accented") << u"Transfert refusé ou timeout"_s << u"Transfer refused or timed out"_s;
        QTest::newRow("refused, plain") << u"Transfert refuse ou timeout"_s << u"Transfer refused or timed out"_s;
        QTest::newRow("no endpoint") << u"Destinataire sans endpoint (hostAddress/filePort manquant)"_s
                                     << u"Recipient missing endpoint (hostAddress/filePort)"_s;
        QTest::newRow("Annulé") << u"Annulé"_s << u"Cancelled"_s;
        QTest::newRow("cancelled") << u"cancelled"_s << u"Cancelled"_s;
        QTest::newRow("user_cancelled") << u"user_cancelled"_s << u"Cancelled"_s;
        QTest::newRow("missing id") << u"missing_transferId"_s << u"Missing transfer ID"_s;
        QTest::newRow("size") << u"size_mismatch"_s << u"Size mismatch"_s;
        QTest::newRow("hash") << u"hash_mismatch"_s << u"Hash mismatch"_s;
        QTest::newRow("incomplete") << u"incomplete"_s << u"Transfer incomplete"_s;
        QTest::newRow("exception") << u"exception"_s << u"Transfer exception"_s;
        // Only the exact prefix with its trailing space is translated; the rest of the text is
        // kept, even when it is empty.
        QTest::newRow("send error") << u"Erreur envoi: connection refused"_s << u"Send error: connection refused"_s;
        QTest::newRow("send error, empty rest") << u"Erreur envoi: "_s << u"Send error: "_s;
        // Without the space the prefix is not recognised and the text passes through unchanged, as
        // any unknown text does.
        QTest::newRow("prefix without its space") << u"Erreur envoi:x"_s << u"Erreur envoi:x"_s;
        // Matching is exact, so a trailing space is enough to leave a known word untranslated.
        QTest::newRow("compared exactly") << u"Cancelled "_s << u"Cancelled "_s;
        QTest::newRow("other text") << u"disk full"_s << u"disk full"_s;
    }
    void localizeError()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QCOMPARE(TransferFormat::_localizeError(stored), shown);
    }

    // Each row feeds pending offers as JSON and a list of transfers, and checks only the members
    // listed in the expected map, so a row can test one detail without repeating the rest of the
    // card.
    void spotlight_data()
    {
        QTest::addColumn<QString>("offers");   // JSON array of pending offers
        QTest::addColumn<QList<FileTransfer>>("transfers");
        QTest::addColumn<QVariantMap>("expected"); // the members that must match

        // Running is halfway (1024 of 2048 bytes); done is completed and so not active.
        const FileTransfer running = transfer({.id = u"run"_s, .transferred = 1024});
        const FileTransfer done = transfer({.id = u"done"_s, .status = TransferStatus::completed, .transferred = 2048});

        QTest::newRow("nothing") << u"[]"_s << QList<FileTransfer>{} << QVariantMap{{u"kind"_s, u"idle"_s}};
        QTest::newRow("only finished transfers") << u"[]"_s << QList<FileTransfer>{done}
                                                 << QVariantMap{{u"kind"_s, u"idle"_s}};
        // The offer card is chosen even though a transfer runs. Count comes from fileCount (3)
        // while only one file is listed, so more is 3 - 1 = 2; the first name is the file's
        // relativePath, and totalSize 3072 reads as "3.0 KB".
        QTest::newRow("an offer wins over a running transfer")
            << u"[{\"type\":\"file_offer_batch\",\"fromName\":\"Ann\",\"fileCount\":3,\"totalSize\":3072, \"files\":[{\"relativePath\":\"Photos/a.jpg\",\"fileName\":\"a.jpg\",\"size\":1}]}]"_s
            << QList<FileTransfer>{running}
            << QVariantMap{{u"kind"_s, u"offer"_s}, {u"fromName"_s, u"Ann"_s}, {u"count"_s, 3},
                           {u"firstName"_s, u"Photos/a.jpg"_s}, {u"more"_s, 2}, {u"totalText"_s, u"3.0 KB"_s}};
        // With several pending offers the last one in the list is shown, not the first.
        QTest::newRow("the last offer is shown")
            << u"[{\"fromName\":\"First\"},{\"fromName\":\"Last\",\"files\":[{\"fileName\":\"x.txt\"}]}]"_s
            << QList<FileTransfer>{}
            << QVariantMap{{u"fromName"_s, u"Last"_s}, {u"count"_s, 1}, {u"firstName"_s, u"x.txt"_s}, {u"more"_s, 0}};
        // With no fileCount, the count is the number of map entries in files: the string is
        // skipped, leaving 3. Sizes sum to 1024 + 512 + 0 = 1536, shown as "1.5 KB"; missing names
        // fall back to "User" and "file".
        QTest::newRow("count and total from the listed maps")
            << u"[{\"files\":[{\"size\":1024},\"not a map\",{\"size\":512},{}]}]"_s << QList<FileTransfer>{}
            << QVariantMap{{u"count"_s, 3}, {u"totalText"_s, u"1.5 KB"_s}, {u"fromName"_s, u"User"_s},
                           {u"firstName"_s, u"file"_s}, {u"more"_s, 2}};
        // An explicit totalSize of 0 is used as given here, whereas the offer sheet below sums the
        // file sizes when the total is 0.
        QTest::newRow("a total of 0 is shown as it is")
            << u"[{\"totalSize\":0,\"files\":[{\"size\":4096}]}]"_s << QList<FileTransfer>{}
            << QVariantMap{{u"totalText"_s, u"0 B"_s}};
        // For a single-file offer the count is always 1 and fileCount is ignored; name and size
        // come from the offer's own members.
        QTest::newRow("a single-file offer: its file")
            << u"[{\"type\":\"file_offer\",\"fileName\":\"x.pdf\",\"size\":2048,\"fileCount\":9}]"_s
            << QList<FileTransfer>{}
            << QVariantMap{{u"count"_s, 1}, {u"firstName"_s, u"x.pdf"_s}, {u"more"_s, 0}, {u"totalText"_s, u"2.0 KB"_s}};
        QTest::newRow("a single-file offer without name and size")
            << u"[{\"type\":\"file_offer\"}]"_s << QList<FileTransfer>{}
            << QVariantMap{{u"count"_s, 1}, {u"firstName"_s, u"file"_s}, {u"totalText"_s, u"0 B"_s}};

        // Older is pending and counts as active, done is completed and does not; newest is the
        // last active entry and is the one shown.
        const FileTransfer older = transfer({.id = u"older"_s, .status = TransferStatus::pending});
        // A size of 0 makes the bytes text the size alone, and with no current speed the average
        // of 2048 gives "2.0 KB/s".
        const FileTransfer newest = transfer({.id = u"newest"_s, .direction = TransferDirection::download,
                                              .size = 0, .transferred = 0, .averageSpeed = 2048.0});
        QTest::newRow("the last active transfer, with the others counted")
            << u"[]"_s << QList<FileTransfer>{older, done, newest}
            << QVariantMap{{u"kind"_s, u"transfer"_s}, {u"transferId"_s, u"newest"_s}, {u"isReceived"_s, true},
                           {u"counterpart"_s, u"\u2190 Alice"_s}, {u"othersActive"_s, 1},
                           {u"bytesText"_s, u"0 B"_s}, {u"speedText"_s, u"2.0 KB/s"_s}};
        // An empty recipient list falls back to "recipient"; when both speeds exist the current
        // one (100) wins over the average (5000).
        const FileTransfer sent = transfer({.id = u"sent"_s, .transferred = 1024, .currentSpeed = 100.0,
                                            .averageSpeed = 5000.0, .to = {}});
        QTest::newRow("a sent transfer without recipient, current speed first")
            << u"[]"_s << QList<FileTransfer>{sent}
            << QVariantMap{{u"counterpart"_s, u"\u2192 recipient"_s}, {u"bytesText"_s, u"1.0 KB/2.0 KB"_s},
                           {u"speedText"_s, u"100 B/s"_s}, {u"statusLabel"_s, u"In progress"_s},
                           {u"othersActive"_s, 0}, {u"progress"_s, 0.5}};
        // The card is built with its last argument false, yet a local sender still reads as "Me",
        // while the list model shows the participant's name unless anonymous mode is on.
        const FileTransfer fromMe = transfer({.id = u"me"_s, .direction = TransferDirection::download,
                                              .from = person(u"me"_s, u"My PC"_s, true)});
        QTest::newRow("received from the local device") << u"[]"_s << QList<FileTransfer>{fromMe}
                                                        << QVariantMap{{u"counterpart"_s, u"\u2190 Me"_s}};
    }
    // Offers are parsed from the row's JSON array into a list before the card is built; only keys
    // in the expected map are compared.
    void spotlight()
    {
        QFETCH(QString, offers);
        QFETCH(QList<FileTransfer>, transfers);
        QFETCH(QVariantMap, expected);
        QList<Json> pending;
        for (const Json &offer : Json::parse(offers.toStdString()))
            pending.append(offer);
        const QVariantMap card = TransfersViewModel::_buildTransferSpotlight(pending, transfers, false);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(card.value(it.key()), it.value());
    }

    // Rows are kept by id: an update changes one row, a new transfer inserts one, and only a transfer that goes
    // rebuilds the list. The order is received first, then sent, each newest first.
    void listModelRows()
    {
        // The model tester checks the model's own consistency on every signal while the test
        // changes it, and fails the test through QtTest.
        TransferListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy completed(&model, &TransferListModel::downloadCompleted);

        QList<FileTransfer> list{transfer({.id = u"s1"_s, .createdMs = 1000}),
                                 transfer({.id = u"r1"_s, .direction = TransferDirection::download, .createdMs = 1500}),
                                 transfer({.id = u"s2"_s, .createdMs = 2000})};
        // Received rows come first, then sent ones newest first: r1, then s2 (2000), then s1
        // (1000). Three rowsInserted signals arrive, one per row.
        model.setTransfers(list, false);
        QCOMPARE(ids(model), (QStringList{u"r1"_s, u"s2"_s, u"s1"_s}));
        QCOMPARE(model.receivedCount(), 1);
        QCOMPARE(model.sentCount(), 2);
        QCOMPARE(inserted.size(), 3);

        // Same creation time: the later one in the session's list is the newer.
        list.append(transfer({.id = u"s3"_s, .createdMs = 2000}));
        // Created before the others (a clock step): it goes below them.
        list.append(transfer({.id = u"s0"_s, .createdMs = 10}));
        model.setTransfers(list, false);
        QCOMPARE(ids(model), (QStringList{u"r1"_s, u"s3"_s, u"s2"_s, u"s1"_s, u"s0"_s}));

        // Clears the spy so the next count covers only this update.
        changed.clear();
        // list[1] is r1: it becomes completed, fully transferred and saved, which must change one
        // row and announce one completed download.
        list[1] = transfer({.id = u"r1"_s, .direction = TransferDirection::download,
                            .status = TransferStatus::completed, .createdMs = 1500, .transferred = 2048,
                            .savePath = u"/save/r1.bin"_s});
        model.setTransfers(list, false);
        QCOMPARE(changed.size(), 1);
        // r1 stays at row 0 because received rows sort first.
        QCOMPARE(changed.constFirst().at(0).toModelIndex().row(), 0);
        QCOMPARE(completed.size(), 1);
        const QModelIndex r1 = model.index(0);
        QCOMPARE(r1.data(TransferListModel::StatusRole).toString(), u"completed"_s);
        QCOMPARE(r1.data(TransferListModel::StatusLabelRole).toString(), u"Completed"_s);
        // A completed download with a save path can be opened; completed rows can no longer be
        // cancelled.
        QCOMPARE(r1.data(TransferListModel::CanOpenFileRole).toBool(), true);
        QCOMPARE(r1.data(TransferListModel::CanCancelRole).toBool(), false);
        QCOMPARE(r1.data(TransferListModel::CounterpartRole).toString(), u"\u2190 Alice"_s);
        // Transferred bytes over size: 2048 of 2048 reads "2.0 KB/2.0 KB".
        QCOMPARE(r1.data(TransferListModel::SizeTextRole).toString(), u"2.0 KB/2.0 KB"_s);

        // The same state again changes nothing, and announces no second completion.
        changed.clear();
        model.setTransfers(list, false);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(completed.size(), 1);
        QCOMPARE(resets.size(), 0);

        // A transfer that goes away (the session ended) rebuilds.
        list.removeAt(0);
        // removeAt(0) drops s1; the removal resets the model instead of removing one row, and the
        // remaining order is kept.
        model.setTransfers(list, false);
        QCOMPARE(resets.size(), 1);
        QCOMPARE(ids(model), (QStringList{u"r1"_s, u"s3"_s, u"s2"_s, u"s0"_s}));
        // An empty list clears all rows and the received and sent counts.
        model.setTransfers({}, false);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.receivedCount(), 0);
    }

    // Each row checks one role of a model holding a single transfer, with the anonymous flag set
    // per row.
    void listModelCardTexts_data()
    {
        QTest::addColumn<FileTransfer>("value");
        QTest::addColumn<bool>("anonymous");
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("expected");
        // Helper adding a data row; anonymous defaults to false so only the rows about the own
        // device pass it.
        const auto row = [](const char *tag, const FileTransfer &t, int role, const QVariant &expected,
                            bool anonymous = false) {
            QTest::newRow(tag) << t << anonymous << role << expected;
        };
        // Size 0 shows the size alone instead of a transferred/size pair.
        row("size 0 shows the size alone", transfer({.id = u"a"_s, .size = 0}), TransferListModel::SizeTextRole,
            u"0 B"_s);
        // When transferred equals size both sides match; the row name says transferred bytes are
        // kept within the size.
        row("bytes kept within the size", transfer({.id = u"a"_s, .size = 1024, .transferred = 1024}),
            TransferListModel::SizeTextRole, u"1.0 KB/1.0 KB"_s);
        // With neither speed set the speed text is an empty QString, so the card can leave the
        // line out.
        row("no speed, no line", transfer({.id = u"a"_s}), TransferListModel::SpeedTextRole, QString());
        // A current speed of 0 counts as none, so the average of 512 is shown.
        row("average speed when there is no current one", transfer({.id = u"a"_s, .currentSpeed = 0.0,
                                                                     .averageSpeed = 512.0}),
            TransferListModel::SpeedTextRole, u"512 B/s"_s);
        row("completed without save path cannot be opened",
            transfer({.id = u"a"_s, .direction = TransferDirection::download, .status = TransferStatus::completed,
                      .savePath = u""_s}),
            TransferListModel::CanOpenFileRole, false);
        // Only downloads can be opened, even when a sent transfer has a path.
        row("a sent file cannot be opened",
            transfer({.id = u"a"_s, .status = TransferStatus::completed, .savePath = u"/x"_s}),
            TransferListModel::CanOpenFileRole, false);
        row("a completed sent transfer cannot be cancelled",
            transfer({.id = u"a"_s, .status = TransferStatus::completed}), TransferListModel::CanCancelRole, false);
        row("a pending sent transfer can be cancelled", transfer({.id = u"a"_s, .status = TransferStatus::pending}),
            TransferListModel::CanCancelRole, true);
        // Cancel is offered for sent transfers that are not finished; a running download gets
        // none.
        row("a running received transfer has no cancel button",
            transfer({.id = u"a"_s, .direction = TransferDirection::download}), TransferListModel::CanCancelRole,
            false);
        row("recipient fallback", transfer({.id = u"a"_s, .to = {}}), TransferListModel::CounterpartRole,
            u"\u2192 recipient"_s);
        // The same local sender reads "Me" in anonymous mode and its own name "PC" outside it.
        row("own file in anonymous mode",
            transfer({.id = u"a"_s, .direction = TransferDirection::download, .from = person(u"me"_s, u"PC"_s, true)}),
            TransferListModel::CounterpartRole, u"\u2190 Me"_s, true);
        row("own file outside anonymous mode",
            transfer({.id = u"a"_s, .direction = TransferDirection::download, .from = person(u"me"_s, u"PC"_s, true)}),
            TransferListModel::CounterpartRole, u"\u2190 PC"_s, false);
        // The error role runs the stored text through the same mapping as localizeError.
        row("error line localised", transfer({.id = u"a"_s, .status = TransferStatus::failed,
                                              .error = u"source_file_changed"_s}),
            TransferListModel::ErrorTextRole, u"Hash mismatch"_s);
    }
    void listModelCardTexts()
    {
        QFETCH(FileTransfer, value);
        QFETCH(bool, anonymous);
        QFETCH(int, role);
        QFETCH(QVariant, expected);
        // A fresh model per row, so each row sees its transfer at row 0.
        TransferListModel model;
        model.setTransfers({value}, anonymous);
        QCOMPARE(model.index(0).data(role), expected);
    }

    // The filter lets through one direction and follows rows that change.
    void filterModel()
    {
        // The filter model sits on the list model; the tester watches the filter, not the source.
        TransferListModel model;
        TransferFilterModel filtered(&model);
        QAbstractItemModelTester tester(&filtered, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<FileTransfer> list{transfer({.id = u"s1"_s}),
                                 transfer({.id = u"r1"_s, .direction = TransferDirection::download})};
        model.setTransfers(list, false);
        // Sent lets through only uploads, so s1 alone remains.
        filtered.setFilter(TransferFilterModel::Sent);
        QCOMPARE(filtered.count(), 1);
        QCOMPARE(filtered.index(0, 0).data(TransferListModel::TransferIdRole).toString(), u"s1"_s);
        filtered.setFilter(TransferFilterModel::Received);
        // Added after the filter changes, with the newest creation time, so the filter must follow
        // the source's insert and show r2 first.
        list.append(transfer({.id = u"r2"_s, .direction = TransferDirection::download, .createdMs = 5000}));
        model.setTransfers(list, false);
        QCOMPARE(filtered.count(), 2);
        QCOMPARE(filtered.index(0, 0).data(TransferListModel::TransferIdRole).toString(), u"r2"_s);
    }

    // Thousands of updates of a big send reach the model as single-row changes.
    void listModelLargeSend()
    {
        // 5000 pending uploads created 1 ms apart, so newest-first order puts t4999 at row 0.
        TransferListModel model;
        QList<FileTransfer> list;
        for (int i = 0; i < 5000; ++i)
            list.append(transfer({.id = u"t"_s + QString::number(i), .status = TransferStatus::pending,
                                  .createdMs = 1000 + i}));
        model.setTransfers(list, false);
        // The spies start after the initial load, so they count only the single update below.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        // The status is left at its default, so this update also moves the transfer from pending
        // to in progress; it is still one row change.
        list[4321] = transfer({.id = u"t4321"_s, .createdMs = 1000 + 4321, .transferred = 1024});
        model.setTransfers(list, false);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(resets.size(), 0);
        const int row = changed.constFirst().at(0).toModelIndex().row();
        QCOMPARE(row, model.indexOf(u"t4321"_s));
        // Newest first puts t4321 at row 4999 - 4321 = 678.
        QCOMPARE(row, 4999 - 4321);
        // 1024 of 2048 bytes gives progress 0.5 on that row.
        QCOMPARE(model.index(row).data(TransferListModel::ProgressRole).toDouble(), 0.5);
    }

    // Each row gives a picked folder's name and its entries' relative paths in listing order, and
    // the relative paths the send must carry, in order.
    void folderInputs_data()
    {
        QTest::addColumn<QString>("folderName");
        QTest::addColumn<QStringList>("relativePaths"); // in listing order
        QTest::addColumn<QStringList>("expected");      // relative paths sent, in order
        // Paths are prefixed with the folder name and sorted: "a/b.jpg" comes before "c.jpg"
        // whatever the listing order.
        QTest::newRow("nested paths under the folder's name")
            << u"Photos"_s << QStringList{u"c.jpg"_s, u"a/b.jpg"_s}
            << QStringList{u"Photos/a/b.jpg"_s, u"Photos/c.jpg"_s};
        // A blank folder name falls back to "Folder"; surrounding spaces of a real name are
        // trimmed.
        QTest::newRow("blank name") << u"  "_s << QStringList{u"x.txt"_s} << QStringList{u"Folder/x.txt"_s};
        QTest::newRow("trimmed name") << u" Docs "_s << QStringList{u"x.txt"_s} << QStringList{u"Docs/x.txt"_s};
        // Empty path segments from doubled or leading slashes are dropped before joining.
        QTest::newRow("empty segments dropped") << u"D"_s << QStringList{u"a//b.txt"_s, u"/c.txt"_s}
                                                << QStringList{u"D/a/b.txt"_s, u"D/c.txt"_s};
        // Sorting compares code units, so uppercase "B" (0x42) comes before lowercase "a" (0x61),
        // and "a" precedes "a.txt" because a prefix sorts first.
        QTest::newRow("code unit order, prefix first")
            << u"D"_s << QStringList{u"b"_s, u"a.txt"_s, u"B"_s, u"a"_s}
            << QStringList{u"D/B"_s, u"D/a"_s, u"D/a.txt"_s, u"D/b"_s};
    }
    void folderInputs()
    {
        QFETCH(QString, folderName);
        QFETCH(QStringList, relativePaths);
        QFETCH(QStringList, expected);
        // Each entry gets an absolute path under "/data/" plus its relative path, the way a folder
        // pick would list it.
        PickedFolderFiles folder{folderName, {}};
        for (const QString &relative : relativePaths)
            folder.entries.append({u"/data/"_s + relative, relative});
        QStringList sent;
        // Every input must be a file URL whose relative path ends with its display name, so the
        // name is the last segment.
        for (const TransferFileInput &input : TransferSendController::_folderInputs(folder)) {
            sent << input.relativePath.value_or(QString());
            QCOMPARE(input.uri.scheme(), u"file"_s);
            QVERIFY(input.relativePath->endsWith(*input.displayName));
        }
        QCOMPARE(sent, expected);
    }

    void fileInputs()
    {
        // Three picked URLs, one of them not a local file.
        const QList<TransferFileInput> inputs = TransferSendController::_fileInputs(
            {QUrl::fromLocalFile(u"/tmp/b.txt"_s), QUrl(u"https://example.org/x"_s),
             QUrl::fromLocalFile(u"/tmp/dir/a b.txt"_s)});
        // The https URL is dropped, leaving two inputs in the order given.
        QCOMPARE(inputs.size(), 2);
        QCOMPARE(inputs[0].displayName, u"b.txt"_s);
        QCOMPARE(inputs[1].displayName, u"a b.txt"_s);
        // Spaces survive in both the display name and the local path; plain files carry no
        // relative path.
        QCOMPARE(inputs[1].filePathOrNull(), u"/tmp/dir/a b.txt"_s);
        QVERIFY(!inputs[1].relativePath);
    }

    // Each row answers one offer, accepting or not, with or without a local participant, and gives
    // the exact JSON answer expected.
    void offerAnswers_data()
    {
        QTest::addColumn<QString>("offer");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("withLocal");
        QTest::addColumn<QString>("answer");
        const QString single = u"{\"type\":\"file_offer\",\"transferId\":\"t1\",\"fileName\":\"a.txt\",\"size\":3}"_s;
        const QString batch = u"{\"type\":\"file_offer_batch\",\"batchId\":\"b1\",\"files\":[]}"_s;
        // Accepting a single offer adds the local participant's address and port from its
        // participant record.
        QTest::newRow("single accept")
            << single << true << true
            << u"{\"type\":\"file_offer_response\",\"transferId\":\"t1\",\"accepted\":true,\"responderId\":\"me\",\"hostAddress\":\"10.0.0.2\",\"filePort\":40000}"_s;
        // Declining leaves out the endpoint members entirely.
        QTest::newRow("single decline")
            << single << false << true
            << u"{\"type\":\"file_offer_response\",\"transferId\":\"t1\",\"accepted\":false,\"responderId\":\"me\"}"_s;
        // A batch answer carries the batchId and never an endpoint, even when accepted.
        QTest::newRow("batch accept")
            << batch << true << true
            << u"{\"type\":\"file_offer_batch_response\",\"batchId\":\"b1\",\"accepted\":true,\"responderId\":\"me\"}"_s;
        QTest::newRow("batch decline")
            << batch << false << true
            << u"{\"type\":\"file_offer_batch_response\",\"batchId\":\"b1\",\"accepted\":false,\"responderId\":\"me\"}"_s;
        // Without a local participant the responder and address are null while a fixed filePort of
        // 49495 is still sent.
        QTest::newRow("accept without a session")
            << single << true << false
            << u"{\"type\":\"file_offer_response\",\"transferId\":\"t1\",\"accepted\":true,\"responderId\":null,\"hostAddress\":null,\"filePort\":49495}"_s;
        // An offer without ids is answered with an empty batchId instead of failing.
        QTest::newRow("offer without ids")
            << u"{\"type\":\"file_offer_batch\"}"_s << true << true
            << u"{\"type\":\"file_offer_batch_response\",\"batchId\":\"\",\"accepted\":true,\"responderId\":\"me\"}"_s;
    }
    void offerAnswers()
    {
        QFETCH(QString, offer);
        QFETCH(bool, accept);
        QFETCH(bool, withLocal);
        QFETCH(QString, answer);
        const std::optional<Participant> local = withLocal
            ? std::optional(Participant(u"me"_s, u"Me"_s, ParticipantRole::guest, ParticipantStatus::connected, true,
                                        u"10.0.0.2"_s, 40000))
            : std::nullopt;
        const Json sent = TransferSendController::_offerAnswer(Json::parse(offer.toStdString()), accept, local);
        // Members in the order given.
        QCOMPARE(QString::fromStdString(sent.dump()), QString::fromStdString(Json::parse(answer.toStdString()).dump()));
    }

    // Each row parses one offer and checks only the listed members of what its sheet shows, as a
    // single file or as a batch.
    void describeOffer_data()
    {
        QTest::addColumn<QString>("offer");
        QTest::addColumn<bool>("isBatch");
        QTest::addColumn<QVariantMap>("expected");
        // Missing members fall back to "User", "file" and a size of 0.
        QTest::newRow("single without name and size")
            << u"{\"type\":\"file_offer\"}"_s << false
            << QVariantMap{{u"fromName"_s, u"User"_s}, {u"fileName"_s, u"file"_s}, {u"sizeText"_s, u"0 B"_s}};
        QTest::newRow("single")
            << u"{\"fromName\":\"Ann\",\"fileName\":\"r.pdf\",\"size\":1536}"_s << false
            << QVariantMap{{u"fromName"_s, u"Ann"_s}, {u"fileName"_s, u"r.pdf"_s}, {u"sizeText"_s, u"1.5 KB"_s}};
        // Without a total the sizes are summed over the map entries only: the number 7 is skipped,
        // so the count is 2 and the total 1024 + 0 reads "1.0 KB". Each line shows the
        // relativePath when present, else the file name, with its size.
        QTest::newRow("batch sums sizes without a total")
            << u"{\"files\":[{\"relativePath\":\"P/a.jpg\",\"fileName\":\"a.jpg\",\"size\":1024},{\"fileName\":\"b\"},7]}"_s
            << true
            << QVariantMap{{u"count"_s, 2}, {u"totalText"_s, u"1.0 KB"_s},
                           {u"lines"_s, QStringList{u"\u2022 P/a.jpg (1.0 KB)"_s, u"\u2022 b (0 B)"_s}}};
        // Unlike the summary card, a total of 0 here is replaced by the sum (2048), while the
        // count still comes from fileCount (9).
        QTest::newRow("batch with a total of 0 sums too")
            << u"{\"totalSize\":0,\"fileCount\":9,\"files\":[{\"size\":2048}]}"_s << true
            << QVariantMap{{u"count"_s, 9}, {u"totalText"_s, u"2.0 KB"_s}};
        // Members of the wrong JSON type are ignored: a numeric fromName gives "User", a string in
        // place of the files array gives no files, and a string fileCount is not read as a number.
        QTest::newRow("mistyped members take defaults")
            << u"{\"fromName\":5,\"files\":\"x\",\"fileCount\":\"3\"}"_s << true
            << QVariantMap{{u"fromName"_s, u"User"_s}, {u"count"_s, 0}, {u"totalText"_s, u"0 B"_s}};
    }
    void describeOffer()
    {
        QFETCH(QString, offer);
        QFETCH(bool, isBatch);
        QFETCH(QVariantMap, expected);
        const QVariantMap shown = TransferSendController::_describeOffer(Json::parse(offer.toStdString()), isBatch);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            // String lists are compared as QStringList values; every other member is compared as a
            // variant.
            if (it.value().typeId() == QMetaType::QStringList)
                QCOMPARE(shown.value(it.key()).toStringList(), it.value().toStringList());
            else
                QCOMPARE(shown.value(it.key()), it.value());
        }
    }

    // Quick send copies shared files before it sends them; two files of the same name stay two files.
    void quickSendCopies()
    {
        // Everything lives in a temporary folder that is removed when the test ends.
        QTemporaryDir dir;
        const QString support = dir.path() + u"/support"_s;
        const QString quick = support + u"/quick_send"_s;
        // Writes a file, creating its parent folders first; QVERIFY works inside the lambda
        // because it returns void.
        const auto write = [](const QString &path, const QByteArray &bytes) {
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
        // Two files share the name report.txt but differ in content, so a name clash must not
        // overwrite one with the other.
        write(dir.path() + u"/one/report.txt"_s, "first");
        write(dir.path() + u"/two/report.txt"_s, "second");
        write(support + u"/inside.txt"_s, "inside");
        const auto input = [](const QString &path) {
            return TransferFileInput{.uri = QUrl::fromLocalFile(path), .displayName = QFileInfo(path).fileName()};
        };
        const QList<TransferFileInput> shared{input(dir.path() + u"/one/report.txt"_s),
                                              input(dir.path() + u"/two/report.txt"_s),
                                              input(support + u"/inside.txt"_s),
                                              input(dir.path() + u"/missing.txt"_s)};
        // The result keeps one entry per input, in input order, even for inputs it does not copy.
        const QList<TransferFileInput> stable = QuickSendViewModel::_ensureFilesStable(shared, support, quick);
        QCOMPARE(stable.size(), 4);
        QCOMPARE(stable[0].filePathOrNull(), quick + u"/report.txt"_s);
        // The second report gets a " (2)" suffix on disk but keeps "report.txt" as the name shown
        // to the recipient.
        QCOMPARE(stable[1].filePathOrNull(), quick + u"/report (2).txt"_s);
        QCOMPARE(stable[1].displayName, u"report.txt"_s);
        QFile first(*stable[0].filePathOrNull());
        QFile second(*stable[1].filePathOrNull());
        QVERIFY(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
        // Reading both copies back proves each holds its own source's bytes.
        QCOMPARE(first.readAll(), QByteArray("first"));
        QCOMPARE(second.readAll(), QByteArray("second"));
        QCOMPARE(stable[2], shared[2]); // already in the support folder: sent in place
        QCOMPARE(stable[3], shared[3]); // missing: left as it came
    }

private:
    // Installed into the application in initTestCase, so it must live as long as the test object.
    QTranslator m_translator;
};

// Runs the tests under a QCoreApplication, without a GUI application.
QTEST_GUILESS_MAIN(TransferLogicTest)
#include "tst_transferlogic.moc"
