// The direct receiver against real clients on loopback: curl for POST /receive/upload and the liveness answer,
// QtWebSockets for the WebSocket route. Session messages are exchanged through the service's message entry points.
#include "platform/fixedplatformfolders.h"
#include "platform/sha256.h"
#include "transfer/receive/directfilereceiverservice.h"
#include "messaging/messagingservice.h"
#include "transfer/receive/httpuploadreceive.h"
#include "support/lineprocess.h"
#include "support/processrun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>
#include <QWebSocket>

#include <memory>

using namespace velacast;
using namespace Qt::StringLiterals;
namespace dt = velacast::directtransfer;

namespace {

// The receiver's own id: the service starts with it, and queries it must answer carry it as toId.
const QString kLocalId = u"me"_s;
const QString kSenderId = u"peer-1"_s;

// A messaging client that records what is sent and lets the test deliver incoming messages.
class RecordingMessaging : public MessagingService
{
public:
    // Every message handed to send, in order.
    QList<Json> sent;
    // Connecting succeeds at once; nullopt means no error.
    QCoro::Task<std::optional<QString>> connectTo(QString, int) override { co_return std::nullopt; }
    void send(const Json &message) override { sent.append(message); }
    QCoro::Task<> close() override { co_return; }
    bool isConnected() const override { return true; }
    // Emits messageReceived as a hub would, so the test can check the receiver's answer right
    // after the call.
    void deliver(const Json &message) { Q_EMIT messageReceived(message); }
};

struct HttpResult
{
    // Stays 0 when curl's trailer holds no numeric status.
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

// Comparing dumps rather than Json values makes QCOMPARE print readable text when they differ.
QString js(const Json &value)
{
    return QString::fromStdString(value.dump());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // "<missing>" differs from every expected content, including the empty body of a zero-length
    // upload.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failing QVERIFY returns from this helper only; the caller goes on and fails on its own
    // checks.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray pattern(qint64 size, char seed = 'a')
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(seed + (i * 7 + i / 251) % 26);
    return bytes;
}

QString hashOf(const QByteArray &bytes)
{
    return platform::Sha256::hashHex(bytes).value_or(QString());
}

QStringList treeBelow(const QString &root)
{
    QStringList files;
    // Hidden and system entries count too, so a new dot-file shows up; folders are listed
    // alongside files, all relative to root and sorted.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// One receiver with its folders below a temporary directory, the messages it sent and the events it emitted.
struct Fixture
{
    QTemporaryDir root;
    QString support = root.filePath(u"support"_s);
    QString downloads = root.filePath(u"Downloads"_s);
    platform::FixedPlatformFolders folders{{support, downloads, root.filePath(u"Documents"_s), root.filePath(u"tmp"_s)}};
    std::unique_ptr<DirectFileReceiverService> service;
    QList<Json> sent;
    QList<FileTransfer> events;
    QObject context;

    DirectFileReceiverService::Options options;

    // options is declared after service, but it is set before restart runs, because the
    // constructor body runs after every member is initialized.
    explicit Fixture(DirectFileReceiverService::Options withOptions = {}) : options(withOptions) { restart(); }

    void restart()
    {
        // The old service is destroyed before the new one is made, so two services never run side
        // by side on the same folders.
        service.reset();
        // Port 0 gives each service a free port, so serverPort changes on every restart.
        service = std::make_unique<DirectFileReceiverService>(folders, quint16(0), options);
        // context owns the connection, so the lambda, which holds this, is no longer called once
        // the Fixture goes away.
        QObject::connect(service.get(), &DirectFileReceiverService::incomingTransfer, &context,
                         [this](const FileTransfer &transfer) { events.append(transfer); });
        // Every message the service sends through the session is appended to sent, in order.
        QVERIFY(service->start(kLocalId, [this](const Json &message) { sent.append(message); }));
        QVERIFY(service->serverPort() > 0);
    }

    [[nodiscard]] QString saveDir() const { return downloads + u"/VelaCast"_s; }

    [[nodiscard]] QList<Json> sentOfType(const char *type) const
    {
        QList<Json> out;
        for (const Json &message : sent)
            if (message.value("type", std::string()) == type)
                out.append(message);
        return out;
    }

    // Sends a file_resume_query and returns the answer (a null Json when none came).
    Json query(const QString &transferId, const QString &fileName, qint64 size,
               const std::optional<QString> &relativePath = std::nullopt,
               const std::optional<QString> &hash = std::nullopt, const QString &batchId = u"batch-1"_s,
               const QString &toId = kLocalId)
    {
        dt::ResumeQuery query;
        query.transferId = transferId;
        query.batchId = batchId;
        query.fileName = fileName;
        query.relativePath = relativePath;
        query.size = size;
        query.fromId = kSenderId;
        query.fromName = u"Alice"_s;
        query.toId = toId;
        query.toName = u"Bob"_s;
        // A fixed modification time, the same in every query.
        query.sourceLastModifiedMs = 1700000000000;
        query.hash = hash;
        // An answer counts only if the number of resume responses grew during
        // handleSessionMessage; an answer that comes later or never gives a null Json.
        const auto before = sentOfType(dt::messagetype::resumeResponse).size();
        service->handleSessionMessage(query.toJson());
        const auto answers = sentOfType(dt::messagetype::resumeResponse);
        return answers.size() > before ? answers.last() : Json();
    }

    [[nodiscard]] QString recordOf(const QString &transferId) const
    {
        // The path of the transfer's resume record in the service's registry folder; tests check
        // whether the file exists.
        return ResumeRegistry::resumeMetadataPath(service->resumeRegistryDir(), transferId);
    }

    [[nodiscard]] QString url(const QString &pathAndQuery) const
    {
        // Built from the current port, so URLs made after restart reach the new service.
        return u"http://127.0.0.1:"_s + QString::number(service->serverPort()) + pathAndQuery;
    }

    // Runs curl while the event loop turns (the server lives in this thread).
    HttpResult curl(QStringList arguments)
    {
        QProcess process;
        // -w appends a newline, the status and the content type after the body. For a 404 with
        // JSON, stdout reads `{...}\n404 application/json; charset=utf-8`; the last newline splits
        // the body from the trailer, and the first space in the trailer splits status from type.
        arguments = QStringList{u"-sS"_s, u"--noproxy"_s, u"*"_s, u"-o"_s, u"-"_s, u"-w"_s,
                                u"\n%{http_code} %{content_type}"_s}
                    + arguments;
        process.start(u"curl"_s, arguments);
        // The spy's wait turns the event loop, so the server in this thread can answer curl while
        // it runs; a blocking wait would leave the server idle.
        QSignalSpy finished(&process, &QProcess::finished);
        if (!finished.wait(60000))
            process.kill();
        QByteArray out = process.readAllStandardOutput();
        const qsizetype split = out.lastIndexOf('\n');
        HttpResult result;
        const QByteArray tail = out.mid(split + 1);
        result.status = tail.left(tail.indexOf(' ')).toInt();
        result.contentType = tail.mid(tail.indexOf(' ') + 1);
        result.body = out.left(split);
        return result;
    }

    HttpResult post(const QString &transferId, const QByteArray &body, const std::optional<qint64> &offset)
    {
        // Each body goes to a fresh numbered file, which is removed after the call.
        const QString bodyPath = root.filePath(u"body-"_s + QString::number(++m_bodies));
        writeFile(bodyPath, body);
        // -T sends the file's bytes as the request body; -X POST sets the method.
        QStringList arguments{u"-X"_s, u"POST"_s, u"-T"_s, bodyPath, u"-H"_s,
                              u"content-type: application/octet-stream"_s};
        // Without an offset, the request carries no x-velacast-offset header at all.
        if (offset)
            arguments << u"-H"_s << u"x-velacast-offset: "_s + QString::number(*offset);
        const HttpResult result = curl(arguments << url(u"/receive/upload?transferId="_s + transferId));
        QFile::remove(bodyPath);
        return result;
    }

    int m_bodies = 0;
};

} // namespace

class TestDirectFileReceiver : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Test mode makes QStandardPaths return test locations instead of the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void ackForRequestsThatStoreNothing()
    {
        Fixture f;
        HttpResult r = f.curl({u"-X"_s, u"POST"_s, u"--data-binary"_s, u"abc"_s, f.url(u"/receive/upload"_s)});
        QCOMPARE(r.status, 400);
        QCOMPARE(r.body, QByteArray(R"({"ok":false,"reason":"missing_transfer_id"})"));
        QCOMPARE(r.contentType, QByteArray("application/json; charset=utf-8"));
        // "%20%20" decodes to two spaces, which count as no id.
        r = f.curl({u"-X"_s, u"POST"_s, u"--data-binary"_s, u"abc"_s, f.url(u"/receive/upload?transferId=%20%20"_s)});
        QCOMPARE(r.status, 400);

        // A transfer that no resume query prepared is unknown: 404.
        r = f.post(u"nope"_s, "abc", 0);
        QCOMPARE(r.status, 404);
        QCOMPARE(r.body, QByteArray(R"({"ok":false,"transferId":"nope","reason":"resume_query_required"})"));

        QCOMPARE(js(f.query(u"t1"_s, u"a.bin"_s, 10)["offset"]), js(Json(0)));
        // Offset 100 against a fresh target gives 409; the ack reports what is stored (0) and the
        // announced size (10).
        r = f.post(u"t1"_s, "abc", 100);
        QCOMPARE(r.status, 409);
        QCOMPARE(r.body, QByteArray(R"({"ok":false,"transferId":"t1","reason":"offset_mismatch","received":0,"expected":10})"));
        QVERIFY(!QFileInfo::exists(f.saveDir() + u"/a.bin"_s));
        // The prepared upload stays: the right offset is taken.
        r = f.post(u"t1"_s, "0123456789", 0);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray(R"({"ok":true,"transferId":"t1","reason":"ok","received":10,"expected":10})"));
        QCOMPARE(readFile(f.saveDir() + u"/a.bin"_s), QByteArray("0123456789"));
        // The upload ended: a further POST needs a new query.
        QCOMPARE(f.post(u"t1"_s, "x", 10).status, 404);

        // The transfer id may come as a header only.
        f.query(u"t2"_s, u"b.bin"_s, 3);
        r = f.curl({u"-X"_s, u"POST"_s, u"--data-binary"_s, u"xyz"_s, u"-H"_s, u"x-velacast-transfer-id: t2"_s,
                    f.url(u"/receive/upload"_s)});
        QCOMPARE(r.status, 200);
        QCOMPARE(readFile(f.saveDir() + u"/b.bin"_s), QByteArray("xyz"));
    }

    void livenessAnswer_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        // Rows cover wrong methods on the upload route, a path below it, the WebSocket route
        // without an upgrade, and unrelated paths; every one gets the same plain-text answer.
        QTest::newRow("GET upload route") << u"GET"_s << u"/receive/upload?transferId=t"_s;
        QTest::newRow("PUT upload route") << u"PUT"_s << u"/receive/upload"_s;
        QTest::newRow("POST other path") << u"POST"_s << u"/receive/upload/x"_s;
        QTest::newRow("plain GET of the WebSocket route") << u"GET"_s << u"/receive"_s;
        QTest::newRow("root") << u"GET"_s << u"/"_s;
        QTest::newRow("HEAD-like DELETE") << u"DELETE"_s << u"/anything"_s;
    }
    void livenessAnswer()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        Fixture f;
        const HttpResult r = f.curl({u"-X"_s, method, f.url(path)});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("VelaCast direct receiver alive"));
        QCOMPARE(r.contentType, QByteArray("text/plain; charset=utf-8"));
    }

    // The verdict after one body: status, JSON, what stays on disk and what the session hears.
    void verdicts_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("hash"); // "good", "bad" or empty for none announced
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("sendOffset");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("ack");
        QTest::addColumn<QString>("fileState"); // complete, partial, deleted
        QTest::addColumn<QString>("message");   // completed, error, none

        // Each row gives the announced size, the kind of hash, the body, whether an offset header
        // goes along, the expected status and ack, and the expected file and session outcome.
        const QByteArray ten = "0123456789";
        QTest::newRow("complete without offset header")
            << qint64(10) << QString() << ten << false << 200
            << QByteArray(R"({"ok":true,"transferId":"t","reason":"ok","received":10,"expected":10})") << u"complete"_s
            << u"completed"_s;
        // 4 of 10 bytes are kept as a partial without any session message, so a later query can
        // continue from them.
        QTest::newRow("stops short")
            << qint64(10) << QString() << ten.left(4) << true << 409
            << QByteArray(R"({"ok":false,"transferId":"t","reason":"incomplete","received":4,"expected":10})")
            << u"partial"_s << u"none"_s;
        // Two extra bytes fail the upload: the file is deleted and an error goes to the session,
        // while the ack reason is still "incomplete" with received 12.
        QTest::newRow("longer than announced")
            << qint64(10) << QString() << ten + "AB" << true << 409
            << QByteArray(R"({"ok":false,"transferId":"t","reason":"incomplete","received":12,"expected":10})")
            << u"deleted"_s << u"error"_s;
        // A zero-length announcement completes with an empty body.
        QTest::newRow("zero length")
            << qint64(0) << QString() << QByteArray() << true << 200
            << QByteArray(R"({"ok":true,"transferId":"t","reason":"ok","received":0,"expected":0})") << u"complete"_s
            << u"completed"_s;
        QTest::newRow("hash matches")
            << qint64(10) << u"good"_s << ten << true << 200
            << QByteArray(R"({"ok":true,"transferId":"t","reason":"ok","received":10,"expected":10})") << u"complete"_s
            << u"completed"_s;
        // The length is right but the announced hash is of other text, so the stored file is
        // deleted.
        QTest::newRow("hash differs")
            << qint64(10) << u"bad"_s << ten << true << 409
            << QByteArray(R"({"ok":false,"transferId":"t","reason":"hash_mismatch","received":10,"expected":10})")
            << u"deleted"_s << u"error"_s;
    }
    void verdicts()
    {
        QFETCH(qint64, size);
        QFETCH(QString, hash);
        QFETCH(QByteArray, body);
        QFETCH(bool, sendOffset);
        QFETCH(int, status);
        QFETCH(QByteArray, ack);
        QFETCH(QString, fileState);
        QFETCH(QString, message);

        Fixture f;
        const QByteArray ten = "0123456789";
        // "good" announces the hash of the ten bytes that are sent; "bad" announces the hash of
        // other text.
        std::optional<QString> announced;
        if (hash == u"good"_s)
            announced = hashOf(ten);
        else if (hash == u"bad"_s)
            announced = hashOf("something else");
        const Json answer = f.query(u"t"_s, u"f.bin"_s, size, std::nullopt, announced);
        // The whole answer is compared as text, member order included.
        QCOMPARE(answer.dump(),
                 R"({"type":"file_resume_response","transferId":"t","fromId":"me","toId":"peer-1","responderId":"me","ok":true,"offset":0,"reason":"ok"})");

        // When sendOffset is false the request has no offset header, which is what the first row
        // tests.
        const HttpResult r = f.post(u"t"_s, body, sendOffset ? std::optional<qint64>(0) : std::nullopt);
        QCOMPARE(r.status, status);
        QCOMPARE(r.body, ack);

        const QString path = f.saveDir() + u"/f.bin"_s;
        const QString record = ResumeRegistry::resumeMetadataPath(f.service->resumeRegistryDir(), u"t"_s);
        if (fileState == u"complete"_s)
            QCOMPARE(readFile(path), body);
        else if (fileState == u"partial"_s)
            QCOMPARE(readFile(path), body);
        else
            QVERIFY(!QFileInfo::exists(path));
        // The resume record survives only for a partial; both completion and failure remove it.
        QCOMPARE(QFileInfo::exists(record), fileState == u"partial"_s);

        const auto completed = f.sentOfType(dt::messagetype::completed);
        const auto errors = f.sentOfType(dt::messagetype::transferError);
        QCOMPARE(completed.size(), message == u"completed"_s ? 1 : 0);
        QCOMPARE(errors.size(), message == u"error"_s ? 1 : 0);
        // The last chunk of a complete body is always reported.
        if (fileState == u"complete"_s && !body.isEmpty())
            QCOMPARE(js(f.sentOfType(dt::messagetype::progress).last()["received"]), js(Json(body.size())));
        if (message == u"completed"_s) {
            QCOMPARE(js(completed[0]["savePath"]), js(Json(path.toStdString())));
            QCOMPARE(completed[0].contains("hash"), announced.has_value());
            QCOMPARE(enumName(f.events.last().status()), enumName(TransferStatus::completed));
            QCOMPARE(f.events.last().savePath(), path);
        } else if (message == u"error"_s) {
            // The expected error reason follows the ack: hash_mismatch when the ack names it,
            // otherwise incomplete.
            QCOMPARE(js(errors[0]["reason"]), js(Json(r.body.contains("hash_mismatch") ? "hash_mismatch" : "incomplete")));
            if (hash == u"bad"_s) {
                // For the bad hash, the error carries both the announced hash and the hash
                // computed from the stored bytes.
                QCOMPARE(js(errors[0]["hashHeader"]), js(Json(announced->toStdString())));
                QCOMPARE(js(errors[0]["hashLocal"]), js(Json(hashOf(ten).toStdString())));
            }
            QCOMPARE(enumName(f.events.last().status()), enumName(TransferStatus::failed));
        } else {
            // A kept partial: no final event, and the next query continues from its length.
            QCOMPARE(enumName(f.events.last().status()), enumName(TransferStatus::inProgress));
            // With the same announcement, the receiver offers the stored length. For "stops short"
            // that is offset 4, and posting the last 6 bytes from there completes the file and
            // removes the record.
            const Json again = f.query(u"t"_s, u"f.bin"_s, size, std::nullopt, announced);
            QCOMPARE(js(again["ok"]), js(Json(true)));
            QCOMPARE(js(again["offset"]), js(Json(body.size())));
            const HttpResult rest = f.post(u"t"_s, ten.mid(body.size()), body.size());
            QCOMPARE(rest.status, 200);
            QCOMPARE(readFile(path), ten);
            QVERIFY(!QFileInfo::exists(record));
        }
        // Every event is a download from the announced sender.
        for (const FileTransfer &event : std::as_const(f.events)) {
            QCOMPARE(enumName(event.direction()), enumName(TransferDirection::download));
            QCOMPARE(event.from().id(), kSenderId);
            QCOMPARE(event.id(), u"t"_s);
        }
    }

    // A disk that fills up mid-body: the upload ends as not done (never as received), the bytes that made it stay
    // as a partial, and the receiver goes on serving.
    void fullDiskEndsTheUploadUnfinished()
    {
        Fixture f;
        QVERIFY(QDir().mkpath(f.saveDir()));
        QProcess mount;
        // A 256 KiB tmpfs is mounted over the save folder.
        mount.start(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=256k"_s, u"tmpfs"_s, f.saveDir()});
        if (!mount.waitForFinished(10000) || mount.exitCode() != 0)
            QSKIP("A small tmpfs could not be mounted (needs root): no full disk to test against");
        // The lazy unmount runs on every way out of the test, failures included, so the tmpfs does
        // not stay mounted over the temporary folder.
        const auto unmount = qScopeGuard([&f] { QProcess::execute(u"umount"_s, {u"-l"_s, f.saveDir()}); });

        // 2 MiB cannot fit in 256 KiB, so writing fails partway through the body.
        const QByteArray body = pattern(2 * 1024 * 1024);
        QCOMPARE(js(f.query(u"t"_s, u"big.bin"_s, body.size())["ok"]), js(Json(true)));
        const HttpResult r = f.post(u"t"_s, body, 0);
        QVERIFY2(r.status != 200, r.body.constData());
        const Json ack = Json::parse(r.body.toStdString(), nullptr, false);
        // value("ok", true) treats an absent "ok" as true, so the check passes only for an
        // explicit false.
        QVERIFY2(ack.is_object() && ack.value("ok", true) == false, r.body.constData());
        QVERIFY(f.sentOfType(dt::messagetype::completed).isEmpty());
        // The event list may be empty, or end in any status but completed.
        QVERIFY(f.events.isEmpty() || enumName(f.events.last().status()) != enumName(TransferStatus::completed));
        const QString path = f.saveDir() + u"/big.bin"_s;
        QVERIFY(QFileInfo(path).size() < body.size());

        // Still serving: a liveness answer and a query that continues from what is on disk (or starts again).
        QCOMPARE(f.curl({f.url(u"/"_s)}).status, 200);
        const Json again = f.query(u"t"_s, u"big.bin"_s, body.size());
        QVERIFY(again.is_object());
        QVERIFY(js(again["offset"]) == js(Json(QFileInfo(path).size())) || js(again["ok"]) == js(Json(false)));
    }

    void resumeQueryAnswers()
    {
        Fixture f;
        // Addressed to someone else: no answer.
        QVERIFY(f.query(u"t0"_s, u"a.bin"_s, 5, std::nullopt, std::nullopt, u"b"_s, u"other"_s).is_null());
        // Blank id after trimming.
        Json answer = f.query(u"  "_s, u"a.bin"_s, 5);
        QCOMPARE(js(answer["ok"]), js(Json(false)));
        QCOMPARE(js(answer["reason"]), js(Json("receiver_not_ready")));
        // Preparing fails: a file stands where the folder must be made (no batch, so the root is not renamed).
        writeFile(f.saveDir() + u"/blocker"_s, "x");
        // The batch id is empty, and relativePath puts the file inside "blocker", which already
        // exists as a file.
        answer = f.query(u"t1"_s, u"a.bin"_s, 5, u"blocker/a.bin"_s, std::nullopt, QString());
        QCOMPARE(js(answer["ok"]), js(Json(false)));
        QCOMPARE(js(answer["offset"]), js(Json(0)));
        QCOMPARE(js(answer["reason"]), js(Json("receiver_prepare_failed")));

        // Already complete, until the saved file goes away.
        f.query(u"t2"_s, u"c.bin"_s, 3);
        QCOMPARE(f.post(u"t2"_s, "abc", 0).status, 200);
        answer = f.query(u"t2"_s, u"c.bin"_s, 3);
        QCOMPARE(js(answer["reason"]), js(Json("already_complete")));
        // For an already complete file the offset equals its size, 3.
        QCOMPARE(js(answer["offset"]), js(Json(3)));
        // Different announced size: not the same file, a fresh target.
        answer = f.query(u"t2"_s, u"c.bin"_s, 4);
        QCOMPARE(js(answer["reason"]), js(Json("ok")));
        QCOMPARE(js(answer["offset"]), js(Json(0)));
        QVERIFY(QFile::remove(f.saveDir() + u"/c.bin"_s));
        // With the saved file removed, the transfer is prepared afresh from 0.
        answer = f.query(u"t2"_s, u"c.bin"_s, 3);
        QCOMPARE(js(answer["reason"]), js(Json("ok")));
        QCOMPARE(js(answer["offset"]), js(Json(0)));

        // A partial whose announcement changed is discarded with its file.
        f.query(u"t3"_s, u"d.bin"_s, 10);
        // 4 of 10 bytes give 409 and keep a partial.
        QCOMPARE(f.post(u"t3"_s, "1234", 0).status, 409);
        QCOMPARE(js(f.query(u"t3"_s, u"d.bin"_s, 10)["offset"]), js(Json(4)));
        // Size 10 continues at 4; size 11 is a different announcement, so the partial and its file
        // go and the offset is 0.
        QCOMPARE(js(f.query(u"t3"_s, u"d.bin"_s, 11)["offset"]), js(Json(0)));
        QVERIFY(!QFileInfo::exists(f.saveDir() + u"/d.bin"_s));

        // A repeated query before any POST (a sender retrying) keeps the name it was given.
        f.query(u"t5"_s, u"e.bin"_s, 2);
        f.query(u"t5"_s, u"e.bin"_s, 2);
        // The file lands at e.bin, not "e (1).bin": the second query kept the first query's name.
        QCOMPARE(f.post(u"t5"_s, "ee", 0).status, 200);
        QCOMPARE(readFile(f.saveDir() + u"/e.bin"_s), QByteArray("ee"));

        // Wrong member types: answered as a failed prepare, not ignored silently.
        Json bad = dt::ResumeQuery{u"t4"_s, u"b"_s}.toJson();
        bad["toId"] = kLocalId.toStdString();
        bad["fromId"] = kSenderId.toStdString();
        // size must be a number; a string makes preparing fail.
        bad["size"] = "big";
        f.service->handleSessionMessage(bad);
        QCOMPARE(js(f.sentOfType(dt::messagetype::resumeResponse).last()["reason"]), js(Json("receiver_prepare_failed")));
    }

    // Nothing can be bound: start fails, yet resume queries are still answered through the session.
    void bindFailureKeepsAnsweringQueries()
    {
        Fixture f;
        const quint16 taken = f.service->serverPort();
        // The same folders and the port the first service already holds, so binding fails.
        DirectFileReceiverService second(f.folders, taken);
        QList<Json> sent;
        QVERIFY(!second.start(kLocalId, [&sent](const Json &message) { sent.append(message); }));
        QVERIFY(!second.isListening());
        QVERIFY(!second.errorString().isEmpty());
        dt::ResumeQuery query{u"q"_s, u"b"_s};
        query.fromId = kSenderId;
        query.toId = kLocalId;
        second.handleSessionMessage(query.toJson());
        // Exactly one message, the answer, went through the callback.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(js(sent[0]["reason"]), js(Json("ok")));
    }

    // The messaging client's stream feeds the receiver; a replaced client is no longer listened to or written to.
    void messagingClientSubscription()
    {
        Fixture f;
        RecordingMessaging first, second;
        DirectFileReceiverService receiver(f.folders, 0);
        // Started with a messaging client: incoming messages come from its stream and answers go
        // out through its send.
        QVERIFY(receiver.start(kLocalId, &first));
        dt::ResumeQuery query{u"m1"_s, u"b"_s};
        query.fromId = kSenderId;
        query.toId = kLocalId;
        first.deliver(query.toJson());
        QCOMPARE(first.sent.size(), 1);
        QCOMPARE(js(first.sent[0]["type"]), js(Json("file_resume_response")));

        // After the switch, messages from first get no answer on either client, and second is both
        // heard and written to.
        receiver.updateMessaging(&second);
        query.transferId = u"m2"_s;
        first.deliver(query.toJson());
        QCOMPARE(first.sent.size(), 1);
        QCOMPARE(second.sent.size(), 0);
        second.deliver(query.toJson());
        QCOMPARE(second.sent.size(), 1);
        QCOMPARE(js(second.sent[0]["transferId"]), js(Json("m2")));

        // After dispose, messages from the current client go unanswered too.
        receiver.dispose();
        query.transferId = u"m3"_s;
        second.deliver(query.toJson());
        QCOMPARE(second.sent.size(), 1);
    }

    void startEventThenProgressAndThrottling()
    {
        Fixture f;
        const qint64 size = 3 * 1024 * 1024;
        f.query(u"t"_s, u"big.bin"_s, size);
        // The query alone emits one inProgress event with 0 bytes.
        QCOMPARE(f.events.size(), 1);
        QCOMPARE(enumName(f.events[0].status()), enumName(TransferStatus::inProgress));
        QCOMPARE(f.events[0].transferredBytes(), 0);
        QCOMPARE(f.post(u"t"_s, pattern(size), 0).status, 200);
        const auto progress = f.sentOfType(dt::messagetype::progress);
        // Throttled: at most one message per 512 KiB plus those due to time, and the last one reports everything.
        QVERIFY2(progress.size() >= 1 && progress.size() <= 6 + 20, qPrintable(QString::number(progress.size())));
        QCOMPARE(js(progress.last()["received"]), js(Json(size)));
        QCOMPARE(js(progress.last()["fileName"]), js(Json("big.bin")));
    }

    // Two transfers prepared for the same free name, both uploading afterwards: two files, nothing overwritten.
    void concurrentPreparesKeepTheirOwnFiles()
    {
        Fixture f;
        f.query(u"t1"_s, u"same.txt"_s, 3);
        f.query(u"t2"_s, u"same.txt"_s, 3);
        QCOMPARE(f.post(u"t2"_s, "two", 0).status, 200);
        QCOMPARE(f.post(u"t1"_s, "one", 0).status, 200);
        // Names follow the order of the queries, not of the POSTs: t1, queried first, holds
        // same.txt although t2 uploads first.
        QCOMPARE(readFile(f.saveDir() + u"/same.txt"_s), QByteArray("one"));
        QCOMPARE(readFile(f.saveDir() + u"/same (1).txt"_s), QByteArray("two"));
    }

    // Hostile and awkward announcements, uploaded for real: the file lands where expected inside the save folder,
    // nothing is written elsewhere below the test's root, and nothing that existed changes.
    void hostileNames_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("relativePath"); // null: none
        QTest::addColumn<QString>("batchId");
        QTest::addColumn<QString>("expected");
        // Parent segments are dropped, which keeps "etc/passwd" below the save folder.
        QTest::newRow("parent segments") << u"passwd"_s << u"../../../etc/passwd"_s << u"b"_s << u"etc/passwd"_s;
        QTest::newRow("backslashes") << u"passwd"_s << u"..\\..\\etc\\passwd"_s << u"b"_s << u"etc/passwd"_s;
        QTest::newRow("absolute path") << u"x"_s << u"/tmp/x"_s << u"b"_s << u"tmp/x"_s;
        // Of a file name with path segments only the last part, "evil.json", is kept, inside the
        // save folder.
        QTest::newRow("hostile file name") << u"../../support/resume_registry/evil.json"_s << QString() << u"b"_s
                                           << u"evil.json"_s;
        // An existing file is never overwritten: the existing ".profile" makes the new file
        // ".profile (1)".
        QTest::newRow("leading dots") << u".profile"_s << QString() << u"b"_s << u".profile (1)"_s;
        // report.pdf and "report (1).pdf" both exist, so the next free name is "report (2).pdf".
        QTest::newRow("existing name chain") << u"report.pdf"_s << QString() << u"b"_s << u"report (2).pdf"_s;
        // The root folder Photos of the relative path exists, so the whole tree goes to "Photos
        // (1)".
        QTest::newRow("existing root folder")
            << u"a.jpg"_s << u"Photos/a.jpg"_s << u"b"_s << u"Photos (1)/a.jpg"_s;
        // Nothing usable is left of ".." and "../..", so the file is named "file.bin".
        QTest::newRow("only dots") << u".."_s << u"../.."_s << u"b"_s << u"file.bin"_s;
    }
    void hostileNames()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, relativePath);
        QFETCH(QString, batchId);
        QFETCH(QString, expected);
        Fixture f;
        const QString save = f.saveDir();
        // Files the hostile rows could collide with are written first; their content is checked
        // after the upload.
        writeFile(save + u"/.profile"_s, "old profile");
        writeFile(save + u"/report.pdf"_s, "old report");
        writeFile(save + u"/report (1).pdf"_s, "old report 1");
        writeFile(save + u"/Photos/a.jpg"_s, "old photo");
        // A snapshot of the whole temporary root, support folder included, so an entry written
        // anywhere is noticed.
        const QStringList outsideBefore = treeBelow(f.root.path());

        const Json answer = f.query(u"t"_s, fileName, 3,
                                    relativePath.isNull() ? std::nullopt : std::optional(relativePath), std::nullopt,
                                    batchId);
        QCOMPARE(js(answer["ok"]), js(Json(true)));
        QCOMPARE(f.post(u"t"_s, "new", 0).status, 200);
        QCOMPARE(readFile(save + u'/' + expected), QByteArray("new"));

        QCOMPARE(readFile(save + u"/.profile"_s), QByteArray("old profile"));
        QCOMPARE(readFile(save + u"/report.pdf"_s), QByteArray("old report"));
        QCOMPARE(readFile(save + u"/report (1).pdf"_s), QByteArray("old report 1"));
        QCOMPARE(readFile(save + u"/Photos/a.jpg"_s), QByteArray("old photo"));
        // Only the new file and its folders appeared, all inside the save folder.
        QStringList added = treeBelow(f.root.path());
        for (const QString &entry : outsideBefore)
            added.removeOne(entry);
        for (const QString &entry : std::as_const(added))
            QVERIFY2(entry.startsWith(u"Downloads/VelaCast/"_s), qPrintable(entry));
        QVERIFY(added.contains(u"Downloads/VelaCast/"_s + expected));
    }

    void twoBatchesWithTheSameFolder()
    {
        Fixture f;
        writeFile(f.saveDir() + u"/Photos/old.jpg"_s, "old");
        int n = 0;
        // Four uploads numbered 1 to 4: batch A's two files, then batch B's. Each body is the
        // batch's last letter and the upload number, for example "B4" for the fourth, two bytes
        // that match size 2.
        for (const QString &batch : {u"batch-A"_s, u"batch-B"_s})
            for (const QString &rel : {u"Photos/a.jpg"_s, u"Photos/sub/b.jpg"_s}) {
                const QString id = u"t"_s + QString::number(++n);
                f.query(id, rel.section(u'/', -1), 2, rel, std::nullopt, batch);
                QCOMPARE(f.post(id, batch.right(1).toUtf8() + QByteArray::number(n), 0).status, 200);
            }
        // Each batch gets its own copy of the existing root folder: A takes "Photos (1)" and B
        // "Photos (2)", with both files of a batch under the same folder; the existing Photos
        // keeps only old.jpg.
        QCOMPARE(treeBelow(f.saveDir()),
                 (QStringList{u"Photos"_s, u"Photos (1)"_s, u"Photos (1)/a.jpg"_s, u"Photos (1)/sub"_s,
                              u"Photos (1)/sub/b.jpg"_s, u"Photos (2)"_s, u"Photos (2)/a.jpg"_s, u"Photos (2)/sub"_s,
                              u"Photos (2)/sub/b.jpg"_s, u"Photos/old.jpg"_s}));
        QCOMPARE(readFile(f.saveDir() + u"/Photos (2)/sub/b.jpg"_s), QByteArray("B4"));
    }

    // The receiver stops while a body streams; a new receiver on the same folders continues from the partial.
    void partialSurvivesRestart()
    {
        Fixture f;
        const qint64 size = 4 * 1024 * 1024;
        const QByteArray content = pattern(size, 'A');
        const QString bodyPath = f.root.filePath(u"source.bin"_s);
        writeFile(bodyPath, content);
        QCOMPARE(js(f.query(u"t"_s, u"movie.bin"_s, size)["offset"]), js(Json(0)));

        QProcess slowCurl;
        // At 512 KiB/s, 4 MiB takes about 8 s, so the service is stopped mid-body.
        slowCurl.start(u"curl"_s, {u"-sS"_s, u"--noproxy"_s, u"*"_s, u"--limit-rate"_s, u"512k"_s, u"-X"_s, u"POST"_s,
                                   u"-T"_s, bodyPath, u"-H"_s, u"x-velacast-offset: 0"_s,
                                   f.url(u"/receive/upload?transferId=t"_s)});
        const QString partial = f.saveDir() + u"/movie.bin"_s;
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(partial).size() > 256 * 1024, 20000);
        f.service->stop();
        // A short wait lets the stop reach the open connection before curl is waited for.
        QTest::qWait(50);
        QVERIFY(slowCurl.waitForFinished(10000));
        const qint64 held = QFileInfo(partial).size();
        // held lies strictly between 0 and the full size: a real partial.
        QVERIFY(held > 0 && held < size);

        // A new service on the same folders, on a new port.
        f.restart();
        const Json answer = f.query(u"t"_s, u"movie.bin"_s, size);
        QCOMPARE(js(answer["reason"]), js(Json("ok")));
        QCOMPARE(js(answer["offset"]), js(Json(held)));
        QCOMPARE(f.post(u"t"_s, content.mid(held), held).status, 200);
        QCOMPARE(hashOf(readFile(partial)), hashOf(content));
        // Nothing else is left in the save folder, no renamed copy either.
        QCOMPARE(treeBelow(f.saveDir()), QStringList{u"movie.bin"_s});
    }

    // The upload core fed directly: 513 finished receives, the first is forgotten.
    void rememberedFinishedReceivesAreBounded()
    {
        Fixture f;
        // The loop runs from 0 to kMaxCompletedReceives inclusive, one receive more than the
        // bound.
        for (int i = 0; i <= DirectFileReceiverService::kMaxCompletedReceives; ++i) {
            const QString id = u"z"_s + QString::number(i);
            f.query(id, id, 0);
            // Called directly with the transfer id and the offset as the text "0"; get_if finds
            // the upload when the call returned one.
            auto start = f.service->beginHttpUpload(id, {}, "0");
            auto *upload = std::get_if<std::unique_ptr<HttpUploadReceive>>(&start);
            QVERIFY(upload);
            // With nothing to receive, finish completes at once with 200.
            QCOMPARE((*upload)->finish().status, 200);
        }
        // z1, the second receive, is still remembered as complete; z0, the oldest, was forgotten
        // and is prepared afresh.
        QCOMPARE(js(f.query(u"z1"_s, u"z1"_s, 0)["reason"]), js(Json("already_complete")));
        const Json first = f.query(u"z0"_s, u"z0"_s, 0);
        QCOMPARE(js(first["reason"]), js(Json("ok")));
    }

    // The sender's network drops in the middle of upload A (the receiver hears nothing), the sender asks again and
    // completes the file with upload B. Whatever A's connection does afterwards (it closes, or its bytes still come)
    // the completed file stays byte-exact and no failure follows its completion.
    void halfOpenUploadAndItsRetry_data()
    {
        QTest::addColumn<bool>("oldSendsMore");
        QTest::newRow("old connection closes later") << false;
        QTest::newRow("old connection sends other bytes later") << true;
    }
    void halfOpenUploadAndItsRetry()
    {
        QFETCH(bool, oldSendsMore);
        Fixture f;
        const qint64 size = 3 * 1024 * 1024;
        const qint64 first = 1024 * 1024;
        const QByteArray content = pattern(size, 'c');
        QCOMPARE(js(f.query(u"t"_s, u"doc.bin"_s, size)["offset"]), js(Json(0)));

        const QString firstPart = f.root.filePath(u"first.bin"_s);
        writeFile(firstPart, content.left(first));
        test::LineProcess old({u"python3"_s, QStringLiteral(VELACAST_SOURCE_DIR "/tests/transfer/halfopen_post.py"),
                               QString::number(f.service->serverPort()), u"t"_s, u"0"_s, QString::number(size),
                               firstPart});
        QVERIFY(old.waitForLine([](const QByteArray &l) { return l == "sent"; }, 10000));
        const QString path = f.saveDir() + u"/doc.bin"_s;
        // The receiver holds exactly the first MiB while A's connection stays open.
        QTRY_COMPARE(QFileInfo(path).size(), first);

        // A second query made while A is still open offers the stored MiB, and upload B sends the
        // rest from there.
        const Json again = f.query(u"t"_s, u"doc.bin"_s, size);
        QCOMPARE(js(again["offset"]), js(Json(first)));
        const HttpResult retry = f.post(u"t"_s, content.mid(first), first);
        QCOMPARE(retry.status, 200);
        QCOMPARE(hashOf(readFile(path)), hashOf(content));
        QCOMPARE(enumName(f.events.last().status()), enumName(TransferStatus::completed));
        // Recorded so that any event after the completion shows up in the count.
        const qsizetype eventsAtCompletion = f.events.size();

        if (oldSendsMore) {
            const QString otherBytes = f.root.filePath(u"other.bin"_s);
            writeFile(otherBytes, pattern(size - first, 'X'));
            // A's connection now delivers other bytes ('X' pattern) for the rest of the file; they
            // must not reach the completed file.
            old.write("send " + otherBytes.toUtf8() + "\n");
        } else {
            old.write("close\n");
        }
        QVERIFY(old.waitForLine([](const QByteArray &l) { return l == "done"; }, 20000));
        // Gives the receiver time to handle what A's connection did.
        QTest::qWait(300);

        QCOMPARE(hashOf(readFile(path)), hashOf(content));
        QVERIFY(f.sentOfType(dt::messagetype::transferError).isEmpty());
        QCOMPARE(f.sentOfType(dt::messagetype::completed).size(), 1);
        QCOMPARE(f.events.size(), eventsAtCompletion);
        const Json later = f.query(u"t"_s, u"doc.bin"_s, size);
        QCOMPARE(js(later["reason"]), js(Json("already_complete")));
        QCOMPARE(hashOf(readFile(path)), hashOf(content));
    }

    // Chunked bodies, several uploads at a time: every one is stored byte-exact and the receiver keeps running (a body
    // wait that could be resumed twice once crashed it within some hundred uploads).
    void chunkedUploadsInARow()
    {
        Fixture f;
        // 200 uploads run through one curl, at most 4 at a time (-Z with --parallel-max 4).
        const int uploads = 200;
        // 1 MiB plus 3 bytes, so the body does not end on a round size.
        const QByteArray body = pattern(1024 * 1024 + 3, 'u');
        const QString bodyPath = f.root.filePath(u"chunked.bin"_s);
        writeFile(bodyPath, body);
        // -w prints each transfer's status on a line of its own; the Transfer-Encoding header
        // makes curl send each body in chunks instead of with a length.
        QStringList arguments{u"-sS"_s, u"--noproxy"_s, u"*"_s, u"-o"_s, u"/dev/null"_s, u"-w"_s, u"%{http_code}\n"_s,
                              u"-H"_s, u"Transfer-Encoding: chunked"_s, u"-X"_s, u"POST"_s, u"-Z"_s,
                              u"--parallel-max"_s, u"4"_s};
        for (int i = 0; i < uploads; ++i) {
            const QString id = u"c"_s + QString::number(i);
            QCOMPARE(js(f.query(id, id + u".bin"_s, body.size())["ok"]), js(Json(true)));
            // Each pair of a -T file and a URL is one transfer.
            arguments << u"-T"_s << bodyPath << f.url(u"/receive/upload?transferId="_s + id);
        }
        const auto result = test::runProcess(u"curl"_s, arguments, 120000);
        QVERIFY2(result.finished, result.err.constData());
        // Each successful transfer adds one "200\n".
        QCOMPARE(result.out.count("200\n"), uploads);
        const QString expected = hashOf(body);
        for (int i = 0; i < uploads; ++i)
            QCOMPARE(hashOf(readFile(f.saveDir() + u"/c"_s + QString::number(i) + u".bin"_s)), expected);
    }

    // A receive the sender cancels, or a prepared upload no POST ever takes up, gives back its name and its resume
    // record; a cancelled one also its partial file.
    void abandonedAndCancelledReceivesLetGo_data()
    {
        QTest::addColumn<QString>("stage"); // how far the receive got
        QTest::addColumn<bool>("cancel");   // cancelled by the sender, else left until it expires
        QTest::newRow("prepared, never posted") << u"prepared"_s << false;
        QTest::newRow("cancelled before its POST") << u"prepared"_s << true;
        QTest::newRow("cancelled with a partial kept") << u"partial"_s << true;
        QTest::newRow("cancelled while posting") << u"posting"_s << true;
    }
    void abandonedAndCancelledReceivesLetGo()
    {
        QFETCH(QString, stage);
        QFETCH(bool, cancel);
        DirectFileReceiverService::Options options;
        // In the rows without a cancel, a 300 ms lifetime lets the prepared upload expire during
        // the 800 ms wait below; cancel rows get 60 s, so only the cancel can end them.
        options.preparedUploadLifetime = std::chrono::milliseconds(cancel ? 60000 : 300);
        Fixture f(options);
        const qint64 size = 4 * 1024 * 1024;
        const QByteArray content = pattern(size, 'p');
        const QString path = f.saveDir() + u"/name.bin"_s;
        QCOMPARE(js(f.query(u"t"_s, u"name.bin"_s, size)["ok"]), js(Json(true)));

        QProcess slowCurl;
        if (stage == u"partial"_s) {
            // 1000 of 4 MiB bytes give 409 and a 1000-byte partial.
            QCOMPARE(f.post(u"t"_s, content.left(1000), 0).status, 409);
            QCOMPARE(QFileInfo(path).size(), 1000);
        } else if (stage == u"posting"_s) {
            const QString bodyPath = f.root.filePath(u"body.bin"_s);
            writeFile(bodyPath, content);
            // At 256 KiB/s, 4 MiB takes about 16 s, so the body is still streaming when the cancel
            // comes.
            slowCurl.start(u"curl"_s, {u"-sS"_s, u"--noproxy"_s, u"*"_s, u"--limit-rate"_s, u"256k"_s, u"-X"_s,
                                       u"POST"_s, u"-T"_s, bodyPath, u"-H"_s, u"x-velacast-offset: 0"_s,
                                       f.url(u"/receive/upload?transferId=t"_s)});
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 0, 20000);
        }
        // The resume record exists at every stage before the cancel or the expiry.
        QVERIFY(QFileInfo::exists(f.recordOf(u"t"_s)));

        if (cancel) {
            f.service->handleSessionMessage(dt::fileTransferCancelMessage(u"t"_s));
            QTRY_COMPARE(enumName(f.events.last().status()), enumName(TransferStatus::cancelled));
            QTRY_VERIFY(!QFileInfo::exists(path));
        } else {
            // Without a cancel, only expiry can remove the record.
            QTest::qWait(800);
        }
        QVERIFY(!QFileInfo::exists(f.recordOf(u"t"_s)));
        if (stage == u"posting"_s)
            QVERIFY(slowCurl.waitForFinished(20000));
        // The transfer is gone, and its name is free for the next one.
        QCOMPARE(f.post(u"t"_s, "x", 0).status, 404);
        // The new transfer "u" gets name.bin itself, not "name (1).bin", which shows the name was
        // given back.
        QCOMPARE(js(f.query(u"u"_s, u"name.bin"_s, 3)["ok"]), js(Json(true)));
        QCOMPARE(f.post(u"u"_s, "new", 0).status, 200);
        QCOMPARE(readFile(path), QByteArray("new"));
    }

    // The WebSocket route takes file bytes and headers of the sizes peers use, and closes a connection that sends
    // more in one message, before any header was accepted.
    void webSocketRouteClosesOversizedMessages_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::addColumn<qint64>("size");
        // 17 MiB exceeds the 16 MiB limit for binary messages; 5 MiB exceeds the 4 MiB limit for
        // text.
        QTest::newRow("binary message over 16 MiB") << true << qint64(17 * 1024 * 1024);
        QTest::newRow("text message over 4 MiB") << false << qint64(5 * 1024 * 1024);
    }
    void webSocketRouteClosesOversizedMessages()
    {
        QFETCH(bool, binary);
        QFETCH(qint64, size);
        Fixture f;
        QWebSocket client;
        client.setProxy(QNetworkProxy::NoProxy);
        QSignalSpy connected(&client, &QWebSocket::connected);
        client.open(QUrl(u"ws://127.0.0.1:"_s + QString::number(f.service->serverPort()) + u"/receive"_s));
        QVERIFY(connected.wait(5000));
        QSignalSpy closed(&client, &QWebSocket::disconnected);
        if (binary)
            client.sendBinaryMessage(QByteArray(size, 'b'));
        else
            client.sendTextMessage(QString(size, u'['));
        QVERIFY(closed.wait(20000));
        // The server closes with code 1009 (too much data), and its HTTP side still answers
        // afterwards.
        QCOMPARE(client.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
        // Still serving.
        QCOMPARE(f.curl({f.url(u"/"_s)}).status, 200);
    }

    void webSocketRoute()
    {
        Fixture f;
        QSet<QString> participants{kSenderId};
        // Only ids in participants may send; kSenderId is in the set, "stranger" is not.
        f.service->setParticipantCheck([&participants](const QString &id) { return participants.contains(id); });
        const QByteArray content = pattern(100000, 'k');
        // Integrity windows of 16 KiB: 100000 bytes make 7 windows, the last one 1696 bytes long
        // (6 × 16384 = 98304).
        const qint64 window = 16384;
        auto header = [&](const QString &id, const QString &from, QList<QString> windows = {}) {
            dt::WsUploadHeader h;
            h.transferId = id;
            h.fileName = u"ws.bin"_s;
            h.size = content.size();
            h.parties = {from, u"Alice"_s, kLocalId, u"Bob"_s};
            h.batchId = u"wb"_s;
            h.hash = hashOf(content);
            // Without window hashes, the header announces window size 0.
            h.integrityWindowSize = windows.isEmpty() ? 0 : window;
            h.windowHashes = windows;
            return QString::fromStdString(h.toJson().dump());
        };
        QList<QString> windowHashes;
        // One hash per window, the last one over the short remainder.
        for (qint64 i = 0; i * window < content.size(); ++i)
            windowHashes.append(hashOf(content.mid(i * window, window)));

        const QUrl url(u"ws://127.0.0.1:"_s + QString::number(f.service->serverPort()) + u"/receive"_s);
        // A socket and its received texts, parsed; the socket is the connection's context, so the
        // lambda goes away with it.
        struct Client
        {
            QWebSocket socket;
            QList<Json> texts;
            Client()
            {
                socket.setProxy(QNetworkProxy::NoProxy);
                QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [this](const QString &t) {
                    texts.append(Json::parse(t.toStdString(), nullptr, false));
                });
            }
        };
        auto connectClient = [&](Client &c) {
            QSignalSpy connected(&c.socket, &QWebSocket::connected);
            c.socket.open(url);
            QVERIFY(connected.wait(5000));
        };

        // A sender outside the session: the socket is closed, nothing stored.
        {
            Client c;
            connectClient(c);
            QSignalSpy closed(&c.socket, &QWebSocket::disconnected);
            c.socket.sendTextMessage(header(u"w0"_s, u"stranger"_s));
            QVERIFY(closed.wait(5000));
            QVERIFY(c.texts.isEmpty());
            QVERIFY(!QFileInfo::exists(f.saveDir() + u"/ws.bin"_s));
        }
        // First connection sends 40000 bytes and goes away: the partial stays.
        {
            Client c;
            connectClient(c);
            // A binary frame sent before any header is ignored.
            c.socket.sendBinaryMessage("ignored before the header");
            c.socket.sendTextMessage(header(u"w1"_s, kSenderId));
            QTRY_COMPARE(c.texts.size(), 1);
            // The receiver answers the header with a resume message at offset 0.
            QCOMPARE(c.texts[0].dump(), R"({"type":"resume","transferId":"w1","offset":0})");
            c.socket.sendBinaryMessage(content.left(40000));
            QTRY_COMPARE(QFileInfo(f.saveDir() + u"/ws.bin"_s).size(), 40000);
            QSignalSpy closed(&c.socket, &QWebSocket::disconnected);
            c.socket.close();
            QTRY_VERIFY(!closed.isEmpty());
            // Lets the server finish handling the close before the file size is checked.
            QTest::qWait(100);
        }
        QCOMPARE(QFileInfo(f.saveDir() + u"/ws.bin"_s).size(), 40000);
        // Second connection with matching window hashes resumes at 40000 and completes.
        {
            Client c;
            connectClient(c);
            // Same transfer w1, now with window hashes that match the stored bytes.
            c.socket.sendTextMessage(header(u"w1"_s, kSenderId, windowHashes));
            QTRY_COMPARE(c.texts.size(), 1);
            QCOMPARE(js(c.texts[0]["offset"]), js(Json(40000)));
            // Sent in two frames; everything from 70000 on is the last 30000 bytes.
            c.socket.sendBinaryMessage(content.mid(40000, 30000));
            c.socket.sendBinaryMessage(content.mid(70000));
            // The completion message ends the upload, and the receiver answers with a transfer_ack
            // that carries the full counts.
            c.socket.sendTextMessage(QString::fromStdString(dt::wsTransferCompleteMessage(u"w1"_s).dump()));
            QTRY_COMPARE(c.texts.size(), 2);
            QCOMPARE(c.texts[1].dump(),
                     R"({"type":"transfer_ack","transferId":"w1","ok":true,"reason":"ok","received":100000,"expected":100000})");
        }
        QCOMPARE(readFile(f.saveDir() + u"/ws.bin"_s), content);
        // The completed message carries the content's hash.
        QCOMPARE(js(f.sentOfType(dt::messagetype::completed).last()["hash"]), js(Json(hashOf(content).toStdString())));

        // A partial whose first window does not match is dropped: a new file from offset 0.
        {
            Client c;
            connectClient(c);
            // w2 also wants ws.bin, which exists, so its file is stored as "ws (1).bin".
            c.socket.sendTextMessage(header(u"w2"_s, kSenderId));
            QTRY_COMPARE(c.texts.size(), 1);
            c.socket.sendBinaryMessage(content.left(20000));
            QTRY_COMPARE(QFileInfo(f.saveDir() + u"/ws (1).bin"_s).size(), 20000);
            c.socket.close();
            // Closing without completion keeps the partial and sends no error.
            QTRY_VERIFY(f.sentOfType(dt::messagetype::transferError).isEmpty());
        }
        QTest::qWait(100);
        {
            QList<QString> wrong = windowHashes;
            // The first window hash is wrong, so the 20000-byte partial is not continued.
            wrong[0] = hashOf("not the first window");
            Client c;
            connectClient(c);
            c.socket.sendTextMessage(header(u"w2"_s, kSenderId, wrong));
            QTRY_COMPARE(c.texts.size(), 1);
            QCOMPARE(js(c.texts[0]["offset"]), js(Json(0)));
            // Cancelled by the sender through the session: the socket closes and the file goes.
            f.service->handleSessionMessage(dt::fileTransferCancelMessage(u"w2"_s));
            // The server closes the socket in answer to the cancel.
            QTRY_COMPARE(c.socket.state(), QAbstractSocket::UnconnectedState);
        }
        QTRY_COMPARE(enumName(f.events.last().status()), enumName(TransferStatus::cancelled));
        QCOMPARE(f.events.last().errorMessage().value_or(QString()), u"user_cancelled"_s);
        // The cancelled w2's file is gone; only w1's completed ws.bin is left.
        QCOMPARE(treeBelow(f.saveDir()), QStringList{u"ws.bin"_s});
        QCOMPARE(js(f.sentOfType(dt::messagetype::transferError).last()["reason"]), js(Json("user_cancelled")));
    }
};

// Runs the tests under a QCoreApplication with its event loop, with no GUI.
QTEST_GUILESS_MAIN(TestDirectFileReceiver)
#include "tst_directfilereceiver.moc"
