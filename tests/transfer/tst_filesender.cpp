// The file sender against the real direct receiver over loopback. Session messages travel through a stand-in for
// the hub; upload connections go straight to the receiver or through a proxy that breaks them on purpose.
#include "hub/localtransportservice.h"
#include "platform/fixedplatformfolders.h"
#include "platform/sha256.h"
#include "messaging/wsmessagingservice.h"
#include "support/recordingdiscoveryservice.h"
#include "support/lineprocess.h"
#include "support/sessionmessagebus.h"
#include "support/uploadproxy.h"
#include "transfer/receive/directfilereceiverservice.h"
#include "transfer/send/outgoingtransferregistry.h"
#include "transfer/send/wsfiletransferservice.h"

#include <QCoroAsyncGenerator>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <utime.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velacast;
using velacast::test::SessionMessageBus;
using velacast::test::UploadProxy;

namespace {

// Shared time-out in milliseconds for every QTRY wait that has no tighter limit of its own, long
// enough for multi-megabyte loopback uploads with retries.
constexpr int kWait = 30'000;

// Reads a string field from a bus message; a missing key or a non-string value gives a null
// QString, so comparisons against expected text simply fail instead of throwing.
QString str(const Json &message, const char *key)
{
    const auto it = message.find(key);
    return it != message.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Values of one sendFiles stream, gathered as they come.
struct Run
{
    // Every value the stream yielded, in arrival order, across all transfer ids of the call.
    QList<FileTransfer> values;
    // Set only when the generator runs out, so the QTRY waits on it mean the whole sendFiles call
    // has ended.
    bool done = false;

    // Linear filter over all values; the order of the returned values follows the stream, which
    // lets tests check that transferred bytes never go down.
    [[nodiscard]] QList<FileTransfer> of(const QString &transferId) const
    {
        QList<FileTransfer> found;
        for (const FileTransfer &value : values) {
            if (value.id() == transferId) {
                found.append(value);
            }
        }
        return found;
    }
    // Ids in order of first appearance.
    [[nodiscard]] QStringList ids() const
    {
        QStringList found;
        for (const FileTransfer &value : values) {
            if (!found.contains(value.id())) {
                found.append(value.id());
            }
        }
        return found;
    }
    // Calling this for an id that never appeared takes last() of an empty list, so tests only pass
    // ids taken from ids().
    [[nodiscard]] FileTransfer last(const QString &transferId) const { return of(transferId).last(); }
};

// Called with each value while the stream waits for the next request, so what it does happens exactly there.
using Hook = std::function<void(const FileTransfer &value)>;

// Starts draining the stream at once and returns the shared record; the shared_ptr keeps the
// record alive for the coroutine even after the test's handle goes.
std::shared_ptr<Run> consume(QCoro::AsyncGenerator<FileTransfer> stream, Hook hook = {})
{
    auto run = std::make_shared<Run>();
    // The lambda coroutine gets the stream, record and hook by value, so nothing refers to the
    // caller's locals once consume returns.
    [](QCoro::AsyncGenerator<FileTransfer> stream, std::shared_ptr<Run> run, Hook hook) -> QCoro::Task<> {
        // Each co_await ++it resumes the sender until its next value, so the sender only makes
        // progress while this loop is waiting.
        for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
            run->values.append(*it);
            if (hook) {
                // Runs before the loop asks for the next value, which lets a test cancel, resize a
                // source file or start a restore at an exact point of the upload.
                hook(*it);
            }
        }
        // Reached only when the generator ends normally; a test that never sees this flag set
        // fails on its time-out.
        run->done = true;
    }(std::move(stream), run, std::move(hook));
    return run;
}

// Gives the enum's name as text, so comparisons read like "completed" and failures print a
// readable status.
QString statusName(const FileTransfer &transfer)
{
    return enumName(transfer.status());
}

// One receiving participant: the real receiver with its own folders, on a free port.
struct ReceiverSide
{
    // Participant id under which the receiver started on the bus, so resume queries addressed to
    // it reach this service.
    QString id;
    std::unique_ptr<platform::FixedPlatformFolders> folders;
    std::unique_ptr<DirectFileReceiverService> service;
    // Every incomingTransfer value of this receiver, used afterwards to find the saved file of
    // each transfer id.
    QList<FileTransfer> events;

    [[nodiscard]] quint16 port() const { return service->serverPort(); }
    // An unset port falls back to the receiver's real port, so passing std::nullopt for both
    // arguments keeps the port and removes only the host; passing a proxy port redirects the
    // uploads while the id stays the same.
    [[nodiscard]] Participant participant(std::optional<int> port = {}, std::optional<QString> host = u"127.0.0.1"_s) const
    {
        return Participant(id, u"Receiver "_s + id, ParticipantRole::guest, ParticipantStatus::connected, false, host,
                           port ? port : std::optional<int>(service->serverPort()));
    }
    // The saved file of a completed receive.
    [[nodiscard]] QString savedPath(const QString &transferId) const
    {
        // Scans from the oldest event and returns the first completed one that has a save path; an
        // empty string means the receiver never reported the file as saved.
        for (const FileTransfer &event : events) {
            if (event.id() == transferId && event.status() == TransferStatus::completed && event.savePath()) {
                return *event.savePath();
            }
        }
        return {};
    }
};

// Wires one sender to a message bus, collects what it emits and builds receivers and source files
// under one temporary root, so each test starts from empty folders and an empty registry.
class Harness
{
public:
    Harness()
    {
        // The sender gets its own endpoint; messages it sends are later filtered by this endpoint
        // in senderMessages.
        senderEndpoint = bus.newEndpoint();
        sender = std::make_unique<WsFileTransferService>(senderEndpoint, root.path() + u"/sender-support"_s);
        // Routes only resume and offer answers to the sender; the handler is connected with the
        // sender as context, so it stops when the sender is destroyed.
        QObject::connect(senderEndpoint, &MessagingService::messageReceived, sender.get(), [this](const Json &message) {
            const QString type = str(message, "type");
            if (type == u"file_resume_response"_s) {
                sender->handleResumeResponse(message);
            } else if (type == u"file_offer_batch_response"_s || type == u"file_offer_response"_s) {
                sender->handleOfferResponse(message);
            }
        });
        // Values that the sender emits outside a sendFiles stream, which the restore tests read to
        // see what a restore reported.
        QObject::connect(sender.get(), &WsFileTransferService::incomingTransfer, sender.get(),
                         [this](const FileTransfer &transfer) { restored.append(transfer); });
    }

    // Each receiver gets its own support, downloads, documents and tmp folders, so saved files of
    // different receivers never collide.
    ReceiverSide *addReceiver(const QString &id)
    {
        auto side = std::make_unique<ReceiverSide>();
        side->id = id;
        const QString base = root.path() + u"/receiver-"_s + id;
        side->folders = std::make_unique<platform::FixedPlatformFolders>(platform::FixedPlatformFolders::Paths{
            base + u"/support"_s, base + u"/downloads"_s, base + u"/documents"_s, base + u"/tmp"_s});
        // Port 0 lets the system pick a free port; port() and participant() read the real one
        // afterwards.
        side->service = std::make_unique<DirectFileReceiverService>(*side->folders, quint16(0));
        ReceiverSide *raw = side.get();
        // The handler captures a raw pointer; the ReceiverSide stays alive because its unique_ptr
        // is moved into receivers, which lives as long as the Harness.
        QObject::connect(side->service.get(), &DirectFileReceiverService::incomingTransfer, side->service.get(),
                         [raw](const FileTransfer &transfer) { raw->events.append(transfer); });
        // A receiver that fails to start only logs a warning, so the test then fails later on its
        // own checks.
        if (!side->service->start(id, bus.newEndpoint())) {
            qWarning() << "receiver did not start:" << side->service->errorString();
        }
        receivers.push_back(std::move(side));
        return raw;
    }

    // A file of `size` random bytes under the sender's source folder.
    QString sourceFile(const QString &name, qint64 size)
    {
        // Names with slashes, such as "Album/notes.txt", create subfolders under source, which the
        // folder tests rely on.
        const QString path = root.path() + u"/source/"_s + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            return {};
        }
        // The seed is built from size and name, so the same name and size always give the same
        // bytes while different files differ.
        QRandomGenerator generator(quint32(size) ^ quint32(qHash(name)));
        // Writes in 64 KiB blocks: fillRange fills 65536 / 4 = 16384 words per block, and the last
        // write takes only what is left, for example 3 bytes of the final block when the size is 5
        // MiB + 3.
        QByteArray block(64 * 1024, Qt::Uninitialized);
        for (qint64 written = 0; written < size;) {
            generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            const qint64 n = std::min<qint64>(block.size(), size - written);
            file.write(block.constData(), n);
            written += n;
        }
        return path;
    }

    // Folder where the sender keeps one JSON record per unfinished transfer; the tests count these
    // files to see whether a transfer was forgotten or kept for a restore.
    [[nodiscard]] QString registryDir() const { return root.path() + u"/sender-support/outgoing_transfer_registry"_s; }
    [[nodiscard]] QStringList registryFiles() const
    {
        // Sorted by name so comparisons with an expected list are stable.
        return QDir(registryDir()).entryList({u"*.json"_s}, QDir::Files, QDir::Name);
    }

    // Only messages that came from the sender's endpoint; receiver answers of the same type are
    // left out.
    QList<Json> senderMessages(const char *type) const { return bus.sentOfType(type, senderEndpoint); }

    // The local participant always comes first; transfers lets a restore test claim that a
    // transfer already ended in the session.
    Session session(QList<Participant> others, QList<FileTransfer> transfers = {}) const
    {
        QList<Participant> participants{me};
        participants.append(others);
        return Session(sessionId, u"482-QWE"_s, std::nullopt, true, false, participants, transfers, DateTime::now());
    }

    // Declared first, so it is destroyed last: the services below still use its folders while they
    // are torn down.
    QTemporaryDir root;
    SessionMessageBus bus;
    test::BusMessagingEndpoint *senderEndpoint = nullptr;
    std::unique_ptr<WsFileTransferService> sender;
    std::vector<std::unique_ptr<ReceiverSide>> receivers;
    QList<FileTransfer> restored;
    // Fixed session id shared by the sendFiles calls and by the sessions given to
    // restorePendingTransfers; the restore tests change it to check that a record is bound to its
    // session.
    const QString sessionId = u"1700000000000"_s;
    const Participant me{u"sender-id"_s, u"Sender Mac"_s, ParticipantRole::host, ParticipantStatus::connected, true,
                         u"127.0.0.1"_s, 49495};
};

// Fills uri, display name and local path from a real path; relativePath is set only for files sent
// as part of a folder.
TransferFileInput input(const QString &path, std::optional<QString> relativePath = {})
{
    TransferFileInput in;
    in.uri = QUrl::fromLocalFile(path);
    in.displayName = QFileInfo(path).fileName();
    in.relativePath = relativePath;
    in.localPath = path;
    return in;
}

// A file that cannot be read hashes to a marker text, so two unreadable files still compare equal;
// tests therefore also check the path when that matters.
QString sha(const QString &path)
{
    return platform::sha256OfFile(path).value_or(u"<unreadable>"_s);
}

// Sets both access and modification time to the same second count, so the restore tests control
// exactly the modification time the sender records.
void setModified(const QString &path, qint64 seconds)
{
    const utimbuf times{seconds, seconds};
    // QCOMPARE returns from this void helper on failure and marks the current test as failed.
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

} // namespace

class TestFileSender : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Keeps standard locations apart from the user's real folders while the tests run.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void wholeFilesArriveIntact()
    {
        Harness h;
        ReceiverSide *peer = h.addReceiver(u"peer"_s);
        // One byte, a size that is not a multiple of the 512 KiB step, and 5 MiB + 3 so the last
        // read is short.
        const QList<qint64> sizes{1, 700 * 1024, 5 * 1024 * 1024 + 3};
        QList<TransferFileInput> inputs;
        for (int i = 0; i < sizes.size(); ++i) {
            inputs.append(input(h.sourceFile(u"f%1.bin"_s.arg(i), sizes.at(i))));
        }
        // The last argument is the name the sender shows to receivers, checked in the resume
        // queries and progress messages below.
        const auto run = consume(h.sender->sendFiles(inputs, h.me, h.sessionId, {peer->participant()},
                                                     u"Masked device"_s));
        QTRY_VERIFY_WITH_TIMEOUT(run->done, kWait);

        const QStringList ids = run->ids();
        QCOMPARE(ids.size(), 3);
        // Three pending values first, then the files one after another.
        for (int i = 0; i < 3; ++i) {
            // The first three values are the pending values of the three files in input order.
            QCOMPARE(run->values.at(i).id(), ids.at(i));
            QCOMPARE(statusName(run->values.at(i)), u"pending"_s);
        }
        for (int i = 0; i < 3; ++i) {
            const QList<FileTransfer> values = run->of(ids.at(i));
            const FileTransfer &last = values.last();
            QCOMPARE(statusName(last), u"completed"_s);
            QCOMPARE(last.progress(), 1.0);
            QCOMPARE(last.transferredBytes(), sizes.at(i));
            QCOMPARE(last.fileSizeBytes(), sizes.at(i));
            QCOMPARE(last.to(), QList<Participant>{peer->participant()});
            QVERIFY(last.completedAt());
            qint64 previous = 0;
            // Transferred bytes must never go down within one transfer.
            for (const FileTransfer &value : values) {
                QVERIFY(value.transferredBytes() >= previous);
                previous = value.transferredBytes();
            }
            // The receiver's saved file must hash the same as its source.
            QCOMPARE(sha(peer->savedPath(ids.at(i))), sha(inputs.at(i).localPath.value()));
        }
        // The files of one call are uploaded one at a time: the second starts after the first completed.
        const auto firstCompleted = std::find_if(run->values.cbegin(), run->values.cend(), [&](const FileTransfer &v) {
            // Iterators into the same list, so comparing them tells which value came first.
            return v.id() == ids.at(0) && v.status() == TransferStatus::completed;
        });
        const auto secondStarted = std::find_if(run->values.cbegin(), run->values.cend(), [&](const FileTransfer &v) {
            return v.id() == ids.at(1) && v.status() == TransferStatus::inProgress;
        });
        QVERIFY(firstCompleted < secondStarted);

        // One resume query per file, since no upload here is retried.
        const QList<Json> queries = h.senderMessages("file_resume_query");
        QCOMPARE(queries.size(), 3);
        // The keys are checked in the order they appear in the message, for the third file's
        // query.
        const Json &query = queries.at(2);
        QStringList keys;
        for (auto it = query.begin(); it != query.end(); ++it) {
            keys.append(QString::fromStdString(it.key()));
        }
        QCOMPARE(keys, (QStringList{u"type"_s, u"transferId"_s, u"batchId"_s, u"fileName"_s, u"relativePath"_s,
                                    u"size"_s, u"mimeType"_s, u"fromId"_s, u"fromName"_s, u"toId"_s, u"toName"_s,
                                    u"sourceLastModifiedMs"_s}));
        QCOMPARE(str(query, "fromName"), u"Masked device"_s);
        QCOMPARE(str(query, "toName"), u"Receiver peer"_s);
        QCOMPARE(query["size"].get<qint64>(), sizes.at(2));
        QVERIFY(query["sourceLastModifiedMs"].is_number_integer());
        // All files of one sendFiles call share one batch id.
        QCOMPARE(str(queries.at(0), "batchId"), str(queries.at(2), "batchId"));

        // Progress messages are throttled: at most one per 512 KiB sent, plus the last one.
        QList<Json> progress;
        for (const Json &message : h.senderMessages("file_progress")) {
            if (str(message, "transferId") == ids.at(2)) {
                progress.append(message);
            }
        }
        QVERIFY(!progress.isEmpty());
        // For 5 MiB + 3 bytes: 5242883 / 524288 = 10, plus 2 allows at most 12 progress messages.
        QVERIFY2(progress.size() <= sizes.at(2) / 524'288 + 2, qPrintable(QString::number(progress.size())));
        // The final progress message reports the full size.
        QCOMPARE(progress.last()["received"].get<qint64>(), sizes.at(2));
        QCOMPARE(str(progress.last(), "fromName"), u"Masked device"_s);
        QVERIFY(h.senderMessages("file_transfer_error").isEmpty());
        // A completed transfer leaves no record behind.
        QVERIFY(h.registryFiles().isEmpty());
    }

    // The whole road with the real hub and messaging clients in between: both sides join the session, the sender's
    // queries and the receiver's answers are relayed by the hub.
    void throughTheRealHub()
    {
        QTemporaryDir root;
        LocalTransportService::Options options;
        options.port = 0;
        // The discovery service and address provider are test doubles; port 0 lets the hub pick a
        // free port.
        LocalTransportService hub(
            std::make_unique<test::RecordingDiscoveryService>(),
            []() -> QCoro::Task<std::optional<QString>> { co_return u"127.0.0.1"_s; }, options);
        // The session is advertised with no participants; the two joins below add them.
        const Session session(u"1700000000001"_s, u"482-QWE"_s, std::nullopt, true, false, {}, {}, DateTime::now());
        QVERIFY(QCoro::waitFor(hub.advertiseSession(session)));

        WsMessagingService senderMessaging;
        WsMessagingService receiverMessaging;
        // The QCOMPARE inside the lambda returns only from the lambda, so a failed connection is
        // recorded and the join message is still sent.
        const auto join = [&](WsMessagingService &messaging, const char *id) {
            QCOMPARE(QCoro::waitFor(messaging.connectTo(u"127.0.0.1"_s, hub.serverPort())), std::nullopt);
            // The filePort in the join message is not used for the upload; the peer participant
            // below carries the receiver's real port.
            messaging.send(Json{{"type", "join"}, {"id", id}, {"name", id}, {"sessionId", "1700000000001"},
                                {"sessionCode", "482-QWE"}, {"filePort", 49495}, {"isReceiveOnly", false}});
        };
        join(senderMessaging, "sender-id");
        join(receiverMessaging, "peer");
        // Waits until the hub has both joins before any file message is sent.
        QTRY_COMPARE_WITH_TIMEOUT(hub.getConnectedParticipantsSnapshot().size(), 2, kWait);

        // Documents and tmp paths are left empty here; only support and downloads are given.
        platform::FixedPlatformFolders folders({root.path() + u"/r/support"_s, root.path() + u"/r/downloads"_s, {}, {}});
        DirectFileReceiverService receiver(folders, quint16(0));
        // The receiver answers resume queries over its own hub connection, so those answers reach
        // the sender only through the hub.
        QVERIFY(receiver.start(u"peer"_s, &receiverMessaging));
        QList<FileTransfer> received;
        connect(&receiver, &DirectFileReceiverService::incomingTransfer, this,
                [&received](const FileTransfer &transfer) { received.append(transfer); });

        WsFileTransferService sender(&senderMessaging, root.path() + u"/s"_s);
        // Only resume answers are handled; this call needs no offer round.
        connect(&senderMessaging, &MessagingService::messageReceived, &sender, [&sender](const Json &message) {
            if (str(message, "type") == u"file_resume_response"_s) {
                sender.handleResumeResponse(message);
            }
        });

        // A second Harness is created only for sourceFile and the local participant; its own
        // sender and bus take no part in this upload.
        Harness files; // only for its source files
        const QString big = files.sourceFile(u"big.bin"_s, 3 * 1024 * 1024 + 17);
        const QString small = files.sourceFile(u"small.txt"_s, 1000);
        const Participant peer(u"peer"_s, u"Peer"_s, ParticipantRole::guest, ParticipantStatus::connected, false,
                               u"127.0.0.1"_s, receiver.serverPort());
        const auto run = consume(sender.sendFiles({input(big), input(small)}, files.me, session.id(), {peer}));
        QTRY_VERIFY_WITH_TIMEOUT(run->done, kWait);
        for (const QString &id : run->ids()) {
            QCOMPARE(statusName(run->last(id)), u"completed"_s);
        }
        QHash<QString, QString> saved;
        for (const FileTransfer &event : received) {
            if (event.status() == TransferStatus::completed && event.savePath()) {
                saved.insert(event.id(), *event.savePath());
            }
        }
        // Ids come in input order, so index 0 is the big file and index 1 the small one.
        QCOMPARE(sha(saved.value(run->ids().at(0))), sha(big));
        QCOMPARE(sha(saved.value(run->ids().at(1))), sha(small));
        receiver.dispose();
    }

    // Every read of at least 512 KiB makes a value, so the steps between values show the read size: 512 KiB until
    // the first rate measurement after 1 MiB, 2 MiB afterwards at loopback speed (far above 120 Mbit/s).
    void readSizeFollowsTheMeasuredRate()
    {
        Harness h;
        ReceiverSide *peer = h.addReceiver(u"peer"_s);
        // 24 MiB gives enough reads after the first rate measurement for the larger step to show
        // up.
        const qint64 size = 24 * 1024 * 1024;
        const auto run = consume(h.sender->sendFiles({input(h.sourceFile(u"big.bin"_s, size))}, h.me, h.sessionId,
                                                     {peer->participant()}));
        QTRY_VERIFY_WITH_TIMEOUT(run->done, kWait);
        const QList<FileTransfer> values = run->of(run->ids().first());
        QCOMPARE(statusName(values.last()), u"completed"_s);
        QList<qint64> steps;
        qint64 previous = 0;
        for (const FileTransfer &value : values) {
            // Only growth between in-progress values counts as a step; repeated values and the
            // final completed value are skipped.
            if (value.status() == TransferStatus::inProgress && value.transferredBytes() > previous) {
                steps.append(value.transferredBytes() - previous);
                previous = value.transferredBytes();
            }
        }
        // Needs more than the three early 512 KiB steps, so there are later steps to inspect.
        QVERIFY(steps.size() > 4);
        QCOMPARE(steps.mid(0, 3), (QList<qint64>{524'288, 524'288, 524'288}));
        // Loopback is far above the rate threshold, so at least one later step must be 2 MiB.
        QVERIFY(steps.mid(3).contains(qint64(2'097'152)));
    }

    void resumesAfterBodyCutMidway()
    {
        Harness h;
        ReceiverSide *peer = h.addReceiver(u"peer"_s);
        // The proxy sits between sender and receiver; the sender is pointed at the proxy's port
        // while queries still reach the receiver by id.
        UploadProxy proxy(peer->port());
        // The cut is not aligned to the read size, so the resume offset must come from what the
        // receiver holds, not from the sender's reads.
        constexpr qint64 cut = 1024 * 1024 + 5;
        // Only the first upload is cut; later uploads pass through unchanged.
        proxy.setPlanner([](int index) {
            return index == 0 ? UploadProxy::Plan{UploadProxy::Plan::Kind::cutAfter, cut} : UploadProxy::Plan{};
        });
        const qint64 size = 4 * 1024 * 1024;
        const QString path = h.sourceFile(u"cut.bin"_s, size);
        const auto run = consume(h.sender->sendFiles({input(path)}, h.me, h.sessionId,
                                                     {peer->participant(proxy.port())}));
        QTRY_VERIFY_WITH_TIMEOUT(run->done, kWait);
        const QString id = run->ids().first();
        QCOMPARE(statusName(run->last(id)), u"completed"_s);
        // One cut upload and one resumed upload, with no third try.
        QCOMPARE(proxy.posts().size(), 2);
        QCOMPARE(proxy.posts().at(0).offset, 0);
        QCOMPARE(proxy.posts().at(1).offset, cut);
        // 4194304 − 1048581 = 3145723 bytes left for the second upload.
        QCOMPARE(proxy.posts().at(1).contentLength, size - cut);
        QCOMPARE(sha(peer->savedPath(id)), sha(path));
        QVERIFY(h.senderMessages("file_transfer_error").isEmpty());
    }

    // The receiver gets a shorter but complete body and answers 409 "incomplete"; 400 ms later the sender asks
    // again and continues from what the receiver holds.
    void incompleteAnswerThenResume()
    {
        Harness h;
        ReceiverSide *peer = h.addReceiver(u"peer"_s);
        UploadProxy proxy(peer->port());
        // The first upload's body is cut down to 300 000 bytes while the upload still looks
        // complete to the receiver.
        constexpr qint64 shortened = 300'000;
        proxy.setPlanner([](int index) {
            return index == 0 ? UploadProxy::Plan{UploadProxy::Plan::Kind::shortenBodyTo, shortened}
                              : UploadProxy::Plan{};
        });
        QList<qint64> queryTimes;
        QElapsedTimer clock;
        clock.start();
        // The filter lets every message through and only stamps when resume queries pass, to
        // measure the pause between attempts.
        h.bus.setFilter([&](const Json &message) {
            if (str(message, "type") == u"file_resume_query"_s) {
                queryTimes.append(clock.elapsed());
            }
            return true;
        });
        const QString path = h.sourceFile(u"short.bin"_s, 2 * 1024 * 1024);
        const auto run = consume(h.sender->sendFiles({input(path)}, h.me, h.sessionId,
                                                     {peer->participant(proxy.port())}));
        QTRY_VERIFY_WITH_TIMEOUT(run->done, kWait);
        const QString id = run->ids().first();
        QCOMPARE(statusName(run->last(id)), u"completed"_s);
        QCOMPARE(proxy.posts().size(), 2);
        // The second upload starts at the 300 000 bytes the receiver kept.
        QCOMPARE(proxy.posts().at(1).offset, shortened);
        QCOMPARE(queryTimes.size(), 2);
        // The second query must come at least 400 ms after the first.
        QVERIFY2(queryTimes.at(1) - queryTimes.at(0) >= 400, qPrintable(QString::number(queryTimes.at(1))));
        QCOMPARE(sha(peer->savedPath(id)), sha(path));
    }

    // The acknowledgement of a complete upload is lost; the next attempt's resume answer says "already_complete"
    // and the sender completes without sending the file again.
    void lostAcknowledgementEndsAsAlreadyComplete()
    {
        Harness h;
        ReceiverSide *peer = h.addReceiver(u"peer"_s);
        UploadProxy proxy(peer->port());
        // Every upload's answer is dropped, yet only one upload is made: the second attempt stops
        // at the resume answer.
        proxy.setPlanner([](int) { return UploadProxy::Plan{UploadProxy::Plan::Kind::dropAnswer}; });
        const QString path = h.sourceFile(u"ack.bin"_s, 1024 * 1024);
        const auto run = consume(h.sender->sendFiles({input(path)}, h.me, h.sessionId,
                                                     {peer->participant(proxy.port())}));
        QTRY_VERIFY_WITH_TIMEOUT(run->done, kWait);
        const QString id = run->ids().first();
        QCOMPARE(statusName(run->last(id)), u"completed"_s);
        QCOMPARE(run->last(id).transferredBytes(), 1024 * 1024);
        QCOMPARE(proxy.posts().size(), 1);
        // No endpoint filter here, so these are the receiver's answers; the second one ends the
        // transfer without a new upload.
        const QList<Json> answers = h.bus.sentOfType("file_resume_response");
        QCOMPARE(answers.size(), 2);
        QCOMPARE(str(answers.at(1), "reason"), u"already_complete"_s);
        QCOMPARE(sha(peer->savedPath(id)), sha(path));
        // Completing through the already_complete answer also deletes the record.
        QVERIFY(h.registryFiles().isEmpty());
    }

    // A folder with an empty file arrives whole: the empty file takes its own POST with an empty body, which is what
    // makes the receiver create it.
    void emptyFileInFolderArrives()
    {
        Harness h;
        ReceiverSide *peer = h.addReceiver(u"peer"_s);
        UploadProxy proxy(peer->port());
        const QList<TransferFileInput> inputs{
            input(h.sourceFile(u"Album/notes.txt"_s, 0), u"Album/notes.txt"_s),
            input(h.sourceFile(u"Album/photo.bin"_s, 70'000), u"Album/photo.bin"_s)};
        // Both files go through the proxy so their uploads can be counted and measured.
        const auto run = consume(h.sender->sendFiles(inputs, h.me, h.sessionId, {peer->participant(proxy.port())}));
        QTRY_VERIFY_WITH_TIMEOUT(run->done, kWait);
        const QString emptyId = run->ids().first();
        const FileTransfer last = run->last(emptyId);
        QCOMPARE(statusName(last), u"completed"_s);
        QCOMPARE(last.progress(), 1.0);
        QCOMPARE(last.transferredBytes(), 0);
        QCOMPARE(proxy.posts().size(), 2);
        // The empty file goes first and its upload has no body at all.
        QCOMPARE(proxy.posts().first().contentLength, 0);
        // The receiver may report the save after the sender has already completed, so this waits
        // for it.
        QTRY_VERIFY_WITH_TIMEOUT(!peer->savedPath(emptyId).isEmpty(), kWait);
        const QFileInfo saved(peer->savedPath(emptyId));
        QVERIFY2(saved.isFile(), qPrintable(saved.filePath()));
        QCOMPARE(saved.size(), 0);
        // The relative path is kept: the empty file lands in an "Album" folder on the receiver
        // side.
        QCOMPARE(saved.dir().dirName(), u"Album"_s);
        QCOMPARE(sha(peer->savedPath(run->ids().at(1))), sha(inputs.at(1).localPath.value()));
        QVERIFY(h.registryFiles().isEmpty());
    }

    void threeFailedAttempts()
    {
        Harness h;
        ReceiverSide *peer = h.addReceiver(u"peer"_s);
        UploadProxy proxy(peer->port());
        // Every upload is reset, so all three attempts fail.
        proxy.setPlanner([](int) { return UploadProxy::Plan{UploadProxy::Plan::Kind::reset}; });
        QElapsedTimer clock;
        clock.start();
        const auto run = consume(h.sender->sendFiles({input(h.sourceFile(u"doomed.bin"_s, 3 * 1024 * 1024))}, h.me,
                                                     h.sessionId, {peer->participant(proxy.port())}));
        QTRY_VERIFY_WITH_TIMEOUT(run->done, kWait);
        // Measured from before the call: the two pauses of 400 ms and 800 ms alone make at least
        // 1200 ms.
        QVERIFY(clock.elapsed() >= 1200); // 400 ms + 800 ms between the attempts
        const QString id = run->ids().first();
        const FileTransfer last = run->last(id);
        QCOMPARE(statusName(last), u"failed"_s);
        QVERIFY2(last.errorMessage().value_or(QString()).startsWith(u"Erreur envoi: "_s),
                 qPrintable(last.errorMessage().value_or(QString())));
        // Three uploads and three queries: each attempt asks before it uploads.
        QCOMPARE(proxy.posts().size(), 3);
        QCOMPARE(h.senderMessages("file_resume_query").size(), 3);
        const QList<Json> errors = h.senderMessages("file_transfer_error");
        QCOMPARE(errors.size(), 1);
        QCOMPARE(str(errors.first(), "transferId"), id);
        QCOMPARE(str(errors.first(), "reason"), u"exception"_s);
        // Exactly one error message after the last attempt, not one per attempt.
        QVERIFY(!str(errors.first(), "details").isEmpty());
        // The record stays for a later restore.
        QCOMPARE(h.registryFiles(), QStringList{id + u".json"_s});
    }

    // A receiver that takes the head of a POST and then stops reading holds each attempt only for the stall limit:
    // both its files fail after three attempts each, and the next recipient still gets both files.
    void receiverThatStopsReadingDoesNotHoldTheRest()
    {
        Harness h;
        // Shortens the stall limit so that six stalled attempts fit in the 60 s wait below.
        h.sender->setStallLimit(700ms);
        // An external helper that accepts uploads and stops reading; it prints its port as its
        // first non-empty line.
        test::LineProcess stalling({u"python3"_s, QStringLiteral(VELACAST_SOURCE_DIR "/tests/transfer/upload_peer.py"),
                                    u"--mode"_s, u"stall"_s});
        QVERIFY2(stalling.started(), qPrintable(stalling.errorString()));
        // Waits up to 10 s for that port line.
        const auto portLine = stalling.waitForLine([](const QByteArray &line) { return !line.trimmed().isEmpty(); },
                                                   10'000);
        QVERIFY(portLine);
        // The real receiver answers the resume queries; the uploads it agrees to go to the peer that never reads.
        ReceiverSide *stalled = h.addReceiver(u"stalled"_s);
        // The stalled receiver only answers resume queries; its participant is given the helper's
        // port, so the uploads it agrees to go to the helper.
        ReceiverSide *peer = h.addReceiver(u"peer"_s);
        const QList<TransferFileInput> inputs{input(h.sourceFile(u"first.bin"_s, 8 * 1024 * 1024)),
                                              input(h.sourceFile(u"second.bin"_s, 8 * 1024 * 1024 + 1))};
        // Recipients are served one after another, so peer's files start only after both files to
        // the stalled side have failed.
        const auto run = consume(h.sender->sendFiles(
            inputs, h.me, h.sessionId, {stalled->participant(portLine->trimmed().toInt()), peer->participant()}));
        // Longer than kWait, to leave room for six stalled attempts and their pauses.
        QTRY_VERIFY_WITH_TIMEOUT(run->done, 60'000);

        const QStringList ids = run->ids();
        // Two transfers per recipient: ids 0 and 1 for the stalled side, 2 and 3 for peer.
        QCOMPARE(ids.size(), 4);
        for (int i = 0; i < 2; ++i) {
            const FileTransfer last = run->last(ids.at(i));
            QCOMPARE(statusName(last), u"failed"_s);
            QVERIFY2(last.errorMessage().value_or(QString()).contains(u"stalled"_s),
                     qPrintable(last.errorMessage().value_or(QString())));
        }
        for (int i = 2; i < 4; ++i) {
            QCOMPARE(statusName(run->last(ids.at(i))), u"completed"_s);
            QCOMPARE(sha(peer->savedPath(ids.at(i))), sha(inputs.at(i - 2).localPath.value()));
        }
        // Three queries for each of the two stalled files, then one for each of peer's files.
        QCOMPARE(h.senderMessages("file_resume_query").size(), 3 + 3 + 1 + 1);
        QCOMPARE(h.senderMessages("file_transfer_error").size(), 2);
    }

    void unansweredResumeQueryFailsWithItsReason()
    {
        Harness h;
        // A participant that nobody serves: the resume queries go unanswered (8 s each would be too slow, so the
        // receiver's answers are dropped on their way and the sender is disposed of after the first time-out).
        ReceiverSide *peer = h.addReceiver(u"peer"_s);
        // Drops every resume answer on the bus, so each query ends in the sender's time-out.
        h.bus.setFilter([](const Json &message) { return str(message, "type") != u"file_resume_response"_s; });
        const auto run = consume(h.sender->sendFiles({input(h.sourceFile(u"q.bin"_s, 10))}, h.me, h.sessionId,
                                                     {peer->participant()}));
        // 8.7 s is enough for the first 8 s time-out and a second query, but not for the second
        // time-out, so the stream must still be running.
        QTest::qWait(8'700);
        QVERIFY(!run->done);
        QCOMPARE(h.senderMessages("file_resume_query").size(), 2);
        // Disposing of the sender ends the waiting query, and the stream ends with the time-out as
        // its reason.
        h.sender->dispose();
        QTRY_VERIFY_WITH_TIMEOUT(run->done, kWait);
        QCOMPARE(run->last(run->ids().first()).errorMessage(),
                 std::optional(u"Erreur envoi: resume_query_failed(reason=resume_timeout)"_s));
    }

    void cancelInTheMiddle()
    {
        Harness h;
        ReceiverSide *peer = h.addReceiver(u"peer"_s);
        const qint64 size = 16 * 1024 * 1024;
        QStringList registryWhileRunning;
        // 16 MiB keeps the upload running long enough for the cancel to land mid-file.
        const auto run = consume(
            h.sender->sendFiles({input(h.sourceFile(u"long.bin"_s, size))}, h.me, h.sessionId, {peer->participant()}),
            [&h, &registryWhileRunning](const FileTransfer &value) {
                // Acts only once: the registry snapshot doubles as the flag, because it is empty
                // until the hook first acts.
                if (value.transferredBytes() > 1024 * 1024 && registryWhileRunning.isEmpty()) {
                    registryWhileRunning = h.registryFiles();
                    auto cancelled = h.sender->cancelTransfer(value.id());
                }
            });
        QTRY_VERIFY_WITH_TIMEOUT(run->done, kWait);
        const QString id = run->ids().first();
        // While the upload runs, exactly one record exists for it.
        QCOMPARE(registryWhileRunning, QStringList{id + u".json"_s});
        const FileTransfer last = run->last(id);
        QCOMPARE(statusName(last), u"cancelled"_s);
        QCOMPARE(last.errorMessage(), std::optional(u"Annulé"_s));
        QVERIFY(last.transferredBytes() > 1024 * 1024);
        QVERIFY(last.transferredBytes() < size);
        // A cancelled value reports a speed of zero.
        QCOMPARE(last.currentSpeedBytesPerSecond(), std::optional(0.0));
        const QList<Json> cancels = h.senderMessages("file_transfer_cancel");
        QVERIFY(!cancels.isEmpty());
        QCOMPARE(str(cancels.first(), "reason"), u"user_cancelled"_s);
        QCOMPARE(str(cancels.first(), "transferId"), id);
        // Cancelling deletes the record, so the transfer is not restored later.
        QVERIFY(h.registryFiles().isEmpty());
        for (const FileTransfer &value : run->values) {
            // No value may claim completion once the upload was cut short.
            QVERIFY(value.status() != TransferStatus::completed);
        }
        QVERIFY(h.senderMessages("file_transfer_error").isEmpty());
        // The receiver never reports a saved file for a cancelled upload.
        QVERIFY(peer->savedPath(id).isEmpty());
    }

    void cancelWhileWaitingBetweenAttempts()
    {
        Harness h;
        ReceiverSide *peer = h.addReceiver(u"peer"_s);
        UploadProxy proxy(peer->port());
        // Every upload is reset, so the sender keeps pausing between attempts.
        proxy.setPlanner([](int) { return UploadProxy::Plan{UploadProxy::Plan::Kind::reset}; });
        const auto run = consume(h.sender->sendFiles({input(h.sourceFile(u"x.bin"_s, 1024 * 1024))}, h.me,
                                                     h.sessionId, {peer->participant(proxy.port())}));
        // Two uploads seen means the second attempt already failed and the 800 ms pause is
        // running.
        QTRY_VERIFY_WITH_TIMEOUT(proxy.posts().size() == 2, kWait); // second attempt under way; the wait is 800 ms
        QTRY_VERIFY_WITH_TIMEOUT(h.senderMessages("file_resume_query").size() == 2, kWait);
        // Lets the pause get well under way before the cancel.
        QTest::qWait(150);
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(h.sender->cancelTransfer(run->ids().first()));
        QTRY_VERIFY_WITH_TIMEOUT(run->done, 5000);
        // Ending in under 600 ms, less than the 800 ms pause, shows the cancel cut the pause
        // short.
        QVERIFY(clock.elapsed() < 600);
        QCOMPARE(statusName(run->values.last()), u"cancelled"_s);
        // No third upload after the cancel.
        QCOMPARE(proxy.posts().size(), 2);
        QVERIFY(h.senderMessages("file_transfer_error").isEmpty());
    }

    void receiverWithoutEndpoint_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        // A participant with no host address.
        QTest::newRow("no address") << QString() << 49495;
        // A host with port 0.
        QTest::newRow("port 0") << u"127.0.0.1"_s << 0;
    }

    void receiverWithoutEndpoint()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        Harness h;
        // A null host is passed as no host at all, not as an empty string.
        const Participant nowhere(u"nowhere"_s, u"Nowhere"_s, ParticipantRole::guest, ParticipantStatus::connected,
                                  false, host.isEmpty() ? std::nullopt : std::optional(host), port);
        const auto run = consume(h.sender->sendFiles({input(h.sourceFile(u"a.txt"_s, 10))}, h.me, h.sessionId,
                                                     {nowhere}));
        QTRY_VERIFY_WITH_TIMEOUT(run->done, kWait);
        const FileTransfer last = run->last(run->ids().first());
        QCOMPARE(statusName(last), u"failed"_s);
        QCOMPARE(last.errorMessage(),
                 std::optional(u"Destinataire sans endpoint (hostAddress/filePort manquant)"_s));
        // Fails before any query is sent.
        QVERIFY(h.senderMessages("file_resume_query").isEmpty());
        // The record is still written, so a later restore can try again once an address is known.
        QCOMPARE(h.registryFiles().size(), 1);
    }

    void twoRecipientsThreeFilesInOrder()
    {
        Harness h;
        ReceiverSide *a = h.addReceiver(u"a"_s);
        ReceiverSide *b = h.addReceiver(u"b"_s);
        QList<TransferFileInput> inputs;
        for (int i = 0; i < 3; ++i) {
            // Each file gets a distinct size, and its relative path keeps the folder name.
            inputs.append(input(h.sourceFile(u"Folder/f%1.bin"_s.arg(i), 200'000 + i), u"Folder/f%1.bin"_s.arg(i)));
        }
        // Each recipient gets its own transfer for every file.
        const auto run = consume(h.sender->sendFiles(inputs, h.me, h.sessionId, {a->participant(), b->participant()}));
        QTRY_VERIFY_WITH_TIMEOUT(run->done, kWait);

        // Collapse the stream to (recipient, status) steps: 3 pending for a, a's uploads, then the same for b.
        QStringList ids = run->ids();
        // Three files times two recipients.
        QCOMPARE(ids.size(), 6);
        QStringList order;
        for (const FileTransfer &value : run->values) {
            // Each step is recipient id, index of the transfer in first-seen order, and status
            // name.
            const QString step = value.to().first().id() + u':' + QString::number(ids.indexOf(value.id())) + u':'
                                 + statusName(value);
            // Repeated identical steps, such as many progress values, collapse into one.
            if (order.isEmpty() || order.last() != step) {
                order.append(step);
            }
        }
        // In-progress steps are dropped, leaving only the pending and completed order.
        QStringList compact;
        for (const QString &step : order) {
            if (!step.endsWith(u":inProgress"_s)) {
                compact.append(step);
            }
        }
        // All of a's pending values and uploads come before anything for b, and within each
        // recipient the files go in input order.
        QCOMPARE(compact, (QStringList{u"a:0:pending"_s, u"a:1:pending"_s, u"a:2:pending"_s, u"a:0:completed"_s,
                                       u"a:1:completed"_s, u"a:2:completed"_s, u"b:3:pending"_s, u"b:4:pending"_s,
                                       u"b:5:pending"_s, u"b:3:completed"_s, u"b:4:completed"_s,
                                       u"b:5:completed"_s}));
        // Indices 0–2 belong to a and 3–5 to b; both map back to input i % 3.
        for (int i = 0; i < 6; ++i) {
            const ReceiverSide *side = i < 3 ? a : b;
            QCOMPARE(run->last(ids.at(i)).fileName(), u"Folder/f%1.bin"_s.arg(i % 3));
            const QString saved = side->savedPath(ids.at(i));
            QVERIFY2(saved.endsWith(u"/Folder/f%1.bin"_s.arg(i % 3)), qPrintable(saved));
            QCOMPARE(sha(saved), sha(inputs.at(i % 3).localPath.value()));
        }
        const QList<Json> queries = h.senderMessages("file_resume_query");
        QCOMPARE(queries.size(), 6);
        // Files for one recipient share a batch id, and the two recipients get different ones.
        QCOMPARE(str(queries.at(0), "batchId"), str(queries.at(2), "batchId"));
        QCOMPARE(str(queries.at(3), "batchId"), str(queries.at(5), "batchId"));
        QVERIFY(str(queries.at(0), "batchId") != str(queries.at(3), "batchId"));
        // In the query, fileName holds the base name and relativePath holds the folder path; the
        // FileTransfer value itself shows the relative path.
        QCOMPARE(str(queries.at(0), "fileName"), u"f0.bin"_s);
        QCOMPARE(str(queries.at(0), "relativePath"), u"Folder/f0.bin"_s);
    }

    void missingInputsAndDuplicates()
    {
        Harness h;
        ReceiverSide *peer = h.addReceiver(u"peer"_s);
        const QString path = h.sourceFile(u"one.txt"_s, 100);
        // A content URI with no local path, which the sender cannot open.
        TransferFileInput contentUri;
        contentUri.uri = QUrl(u"content://media/7"_s);
        contentUri.displayName = u"photo.jpg"_s;
        // A local path that does not exist.
        TransferFileInput gone = input(h.root.path() + u"/source/gone.txt"_s, u"Docs/gone.txt"_s);
        // The spaces in this relative path normalise to the same key as "Docs/x.txt" below, so
        // only this first input is sent.
        TransferFileInput sameRelative = input(h.sourceFile(u"two.txt"_s, 5), u" Docs / x.txt"_s);
        TransferFileInput sameRelativeAgain = input(h.sourceFile(u"three.txt"_s, 6), u"Docs/x.txt"_s);
        const auto run = consume(h.sender->sendFiles(
            {input(path), input(path), contentUri, gone, sameRelative, sameRelativeAgain}, h.me, h.sessionId,
            {peer->participant()}));
        QTRY_VERIFY_WITH_TIMEOUT(run->done, kWait);
        const QStringList ids = run->ids();
        // Six inputs: the repeated path and the repeated relative path are dropped, leaving two
        // failed inputs and two uploads.
        QCOMPARE(ids.size(), 4); // two missing inputs, then one.txt and " Docs / x.txt" once each
        // A failed input keeps its display name, a size of 0 and a generic MIME type.
        const FileTransfer missing = run->last(ids.at(0));
        QCOMPARE(statusName(missing), u"failed"_s);
        QCOMPARE(missing.errorMessage(), std::optional(u"Fichier introuvable"_s));
        QCOMPARE(missing.fileName(), u"photo.jpg"_s);
        QCOMPARE(missing.fileSizeBytes(), 0);
        QCOMPARE(missing.mimeType(), u"application/octet-stream"_s);
        QCOMPARE(run->last(ids.at(1)).fileName(), u"Docs/gone.txt"_s);
        QCOMPARE(statusName(run->last(ids.at(2))), u"completed"_s);
        // Size 5 is two.txt, the first of the two inputs with the same key.
        QCOMPARE(run->last(ids.at(3)).fileSizeBytes(), 5);
        QCOMPARE(statusName(run->last(ids.at(3))), u"completed"_s);
    }

    // Thousands of values that follow one another without any network wait (missing inputs, pending values, a
    // declined offer) must not pile up on the stack.
    void longRunsOfImmediateValues()
    {
        Harness h;
        ReceiverSide *peer = h.addReceiver(u"peer"_s);
        QList<TransferFileInput> inputs;
        // Each missing input gives one failed value at once.
        for (int i = 0; i < 5'000; ++i) {
            inputs.append(input(h.root.path() + u"/missing-%1"_s.arg(i)));
        }
        const QString present = h.sourceFile(u"present.txt"_s, 1);
        // The same file under 5000 distinct relative paths, so none of them is dropped as a
        // duplicate.
        for (int i = 0; i < 5'000; ++i) {
            inputs.append(input(present, u"dir/%1.txt"_s.arg(i)));
        }
        // An empty session id makes the sender offer the batch first and wait for an answer.
        const auto run = consume(h.sender->sendFiles(inputs, h.me, QString(), {peer->participant()}));
        QTRY_VERIFY_WITH_TIMEOUT(!h.bus.sentOfType("file_offer_batch").isEmpty(), kWait);
        const Json offer = h.bus.sentOfType("file_offer_batch").first();
        // Declining through the bus is answered without responderId; the decline cancels all 5000
        // pending transfers.
        h.bus.post(Json{{"type", "file_offer_batch_response"}, {"batchId", offer["batchId"]}, {"accepted", false}});
        QTRY_VERIFY_WITH_TIMEOUT(run->done, kWait);
        // 5000 failed + 5000 pending + 5000 cancelled values = 15000.
        QCOMPARE(run->values.size(), 15'000);
        QCOMPARE(statusName(run->values.last()), u"cancelled"_s);
    }

    void noRecipientsSendsNothing()
    {
        Harness h;
        const auto run = consume(h.sender->sendFiles({input(h.sourceFile(u"a.txt"_s, 3))}, h.me, h.sessionId, {}));
        QTRY_VERIFY_WITH_TIMEOUT(run->done, kWait);
        // With no recipient there are no values and no bus messages.
        QVERIFY(run->values.isEmpty());
        QVERIFY(h.bus.sent().isEmpty());
    }

    void dedupeKey_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<QString>("localPath");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("key");
        // Trimmed, backslashes turned into slashes, spaces around each segment removed.
        QTest::newRow("relative path") << u" a \\ b.txt "_s << u"/x"_s << QString() << u"relative:a/b.txt"_s;
        // A relative path made only of blanks and slashes falls back to the trimmed local path,
        // with backslashes turned into slashes.
        QTest::newRow("blank relative path") << u" / "_s << u" C:\\x\\y "_s << QString() << u"path:C:/x/y"_s;
        // A blank local path falls back to the URI.
        QTest::newRow("uri") << QString() << u"  "_s << u"content://m/1"_s << u"uri:content://m/1"_s;
    }

    void dedupeKey()
    {
        QFETCH(QString, relativePath);
        QFETCH(QString, localPath);
        QFETCH(QString, uri);
        QFETCH(QString, key);
        TransferFileInput in;
        in.uri = QUrl(uri);
        // A null relativePath column leaves the optional unset instead of setting it to an empty
        // string.
        if (!relativePath.isNull()) {
            in.relativePath = relativePath;
        }
        in.localPath = localPath;
        QCOMPARE(WsFileTransferService::_dedupeKeyForInput(in), key);
    }

    void batchOffer_data()
    {
        QTest::addColumn<bool>("accept");
        // Inside a session the sender asks only when told to (the session screen does, quick send does not).
        QTest::addColumn<bool>("inSession");
        // No session id, so the offer is sent even without the flag.
        QTest::newRow("accepted after a re-send") << true << false;
        QTest::newRow("declined") << false << false;
        // With the session id set, only the last flag of sendFiles makes the sender ask.
        QTest::newRow("asked inside a session, declined") << false << true;
    }

    void batchOffer()
    {
        QFETCH(bool, accept);
        QFETCH(bool, inSession);
        Harness h;
        ReceiverSide *peer = h.addReceiver(u"peer"_s);
        QList<TransferFileInput> inputs;
        for (int i = 0; i < 14; ++i) {
            inputs.append(input(h.sourceFile(u"many/f%1"_s.arg(i), 10 + i)));
        }
        const auto run = consume(h.sender->sendFiles(inputs, h.me, inSession ? h.sessionId : QString(),
                                                     {peer->participant()}, u"Anon"_s, inSession));
        // At least two offers within 5 s shows the offer is re-sent while no answer comes.
        QTRY_VERIFY_WITH_TIMEOUT(h.bus.sentOfType("file_offer_batch").size() >= 2, 5000); // re-sent after 2 s
        const Json offer = h.bus.sentOfType("file_offer_batch").first();
        QCOMPARE(str(offer, "fromName"), u"Anon"_s);
        QCOMPARE(str(offer, "toId"), u"peer"_s);
        QVERIFY(offer["toIds"] == Json::array({"peer"}));
        QCOMPARE(offer["fileCount"].get<int>(), 14);
        // Sizes 10 to 23: 14 × 10 + (0 + … + 13) = 140 + 91 = 231.
        QCOMPARE(offer["totalSize"].get<int>(), 14 * 10 + 91);
        // The offer lists 12 entries while fileCount and totalSize cover all 14 files.
        QCOMPARE(offer["files"].size(), std::size_t(12));
        QVERIFY(h.senderMessages("file_resume_query").isEmpty());

        // An answer from someone else is ignored.
        Json stranger{{"type", "file_offer_batch_response"}, {"batchId", offer["batchId"]}, {"accepted", true},
                      {"responderId", "stranger"}};
        // An answer whose responderId is not a recipient must start no upload.
        h.bus.post(stranger);
        QTest::qWait(100);
        QVERIFY(h.senderMessages("file_resume_query").isEmpty());

        Json answer{{"type", "file_offer_batch_response"}, {"batchId", offer["batchId"]}, {"accepted", accept},
                    {"responderId", "peer"}};
        h.bus.post(answer);
        QTRY_VERIFY_WITH_TIMEOUT(run->done, kWait);
        // Counted after the answer; waiting past another re-send interval must add no offer.
        const qsizetype offersSent = h.bus.sentOfType("file_offer_batch").size();
        QTest::qWait(2'200);
        QCOMPARE(h.bus.sentOfType("file_offer_batch").size(), offersSent); // the re-sending stopped
        for (const QString &id : run->ids()) {
            const FileTransfer last = run->last(id);
            if (accept) {
                QCOMPARE(statusName(last), u"completed"_s);
            } else {
                QCOMPARE(statusName(last), u"cancelled"_s);
                QCOMPARE(last.errorMessage(), std::optional(u"Transfert refuse ou timeout"_s));
            }
        }
        // On acceptance each of the 14 files is queried once; on decline none is.
        QCOMPARE(h.senderMessages("file_resume_query").size(), accept ? 14 : 0);
    }

    // A source file that gives fewer bytes than its size on every attempt ends failed, never completed.
    void sourceShorterThanItsSizeFails()
    {
        Harness h;
        ReceiverSide *peer = h.addReceiver(u"peer"_s);
        const qint64 size = 6 * 1024 * 1024;
        // 6 MiB on disk when the call starts, so the first value already carries that size.
        const QString path = h.sourceFile(u"shrinking.bin"_s, size);
        // The size is taken when the call starts; the file shrinks before its upload begins.
        const auto run = consume(h.sender->sendFiles({input(path)}, h.me, h.sessionId, {peer->participant()}),
                                 [&path](const FileTransfer &value) {
                                     // The file is cut to 2 MiB at the pending value, before its
                                     // upload starts.
                                     if (value.status() == TransferStatus::pending) {
                                         QFile::resize(path, 2 * 1024 * 1024);
                                     }
                                 });
        QTRY_VERIFY_WITH_TIMEOUT(run->done, kWait);
        const FileTransfer last = run->values.last();
        QCOMPARE(last.fileSizeBytes(), size);
        QCOMPARE(statusName(last), u"failed"_s);
        // 2097152 read against 6291456 expected: 2 MiB against 6 MiB.
        QCOMPARE(last.errorMessage(),
                 std::optional(u"Erreur envoi: source_file_truncated(read=2097152, size=6291456)"_s));
        for (const FileTransfer &value : run->values) {
            QVERIFY(value.status() != TransferStatus::completed);
        }
        // All three attempts read the short file.
        QCOMPARE(h.senderMessages("file_resume_query").size(), 3);
        QCOMPARE(h.senderMessages("file_transfer_error").size(), 1);
        QVERIFY(peer->savedPath(last.id()).isEmpty());
        // This failure deletes the record, unlike a network failure.
        QVERIFY(h.registryFiles().isEmpty());
    }

    void restore_data()
    {
        QTest::addColumn<QString>("situation");
        // The expected error of the failed value a restore reports; "completed" when it should
        // finish; empty when it should report nothing.
        QTest::addColumn<QString>("reported"); // error of the reported failed value; "completed"; "" for nothing
        QTest::addColumn<bool>("recordKept");
        // Each row pairs a situation with what the restore reports and whether the record stays.
        QTest::newRow("receiver reachable again") << u"reachable"_s << u"completed"_s << false;
        QTest::newRow("source missing") << u"missing"_s << u"source_file_missing"_s << false;
        QTest::newRow("source changed") << u"changed"_s << u"source_file_changed"_s << false;
        QTest::newRow("context changed") << u"context"_s << u"resume_context_changed"_s << false;
        // With the receiver not in the session, nothing is reported and the record stays.
        QTest::newRow("receiver still absent") << u"absent"_s << QString() << true;
        // A transfer already completed in the session is forgotten without any report.
        QTest::newRow("already completed in the session") << u"finished"_s << QString() << false;
        // A record from another session is left untouched.
        QTest::newRow("other session") << u"other-session"_s << QString() << true;
    }

    void restore()
    {
        QFETCH(QString, situation);
        QFETCH(QString, reported);
        QFETCH(bool, recordKept);
        Harness h;
        ReceiverSide *peer = h.addReceiver(u"peer"_s);
        const QString path = h.sourceFile(u"later.bin"_s, 3 * 1024 * 1024 + 1);
        // A fixed modification time that the "changed" row moves later.
        setModified(path, 1'600'000'000);
        // First try: the receiver's address is unknown, the record stays.
        const auto first = consume(h.sender->sendFiles({input(path)}, h.me, h.sessionId,
                                                       {peer->participant(std::nullopt, std::nullopt)}));
        // The first call gives the receiver no host, so it fails before any upload and keeps a
        // record.
        QTRY_VERIFY_WITH_TIMEOUT(first->done, kWait);
        const QString id = first->ids().first();
        QCOMPARE(h.registryFiles(), QStringList{id + u".json"_s});

        // The receiver, this time with its address.
        QList<Participant> others{peer->participant()};
        QList<FileTransfer> transfers;
        Session session = h.session(others);
        if (situation == u"missing"_s) {
            QFile::remove(path);
        } else if (situation == u"changed"_s) {
            setModified(path, 1'600'000'500);
        } else if (situation == u"context"_s) {
            // Same session id, but the local participant has a different id.
            session = Session(h.sessionId, u"1"_s, std::nullopt, true, false,
                              {Participant(u"new-id"_s, u"Me"_s, ParticipantRole::host, ParticipantStatus::connected,
                                           true),
                               peer->participant()},
                              {}, DateTime::now());
        } else if (situation == u"absent"_s) {
            session = h.session({});
        } else if (situation == u"finished"_s) {
            // The session's own list says this transfer has already completed.
            session = h.session(others, {first->last(id).copyWith({.status = TransferStatus::completed})});
        } else if (situation == u"other-session"_s) {
            // A session with another id, so this sender's record does not belong to it.
            session = Session(u"another"_s, u"1"_s, std::nullopt, true, false, {h.me, peer->participant()}, {},
                              DateTime::now());
        }

        // Values from a restore reach the tests through incomingTransfer, gathered in h.restored.
        QCoro::waitFor(h.sender->restorePendingTransfers(session));
        if (reported == u"completed"_s) {
            // A second call while the restore runs starts nothing more.
            QCoro::waitFor(h.sender->restorePendingTransfers(session));
            // The restore's last value must be the completed transfer with the same id.
            QTRY_VERIFY_WITH_TIMEOUT(!h.restored.isEmpty()
                                         && h.restored.last().status() == TransferStatus::completed, kWait);
            QCOMPARE(h.restored.last().id(), id);
            QCOMPARE(sha(peer->savedPath(id)), sha(path));
            // The restore sends one query, and that query uses the participant's own name, since
            // the restore has no other name to show.
            QCOMPARE(h.senderMessages("file_resume_query").size(), 1);
            // With no name given, the name of the local participant is used.
            QCOMPARE(str(h.senderMessages("file_resume_query").first(), "fromName"), u"Sender Mac"_s);
        } else {
            // Gives a wrongly started restore time to send a query before the checks.
            QTest::qWait(200);
            if (reported.isEmpty()) {
                QVERIFY(h.restored.isEmpty());
            } else {
                QCOMPARE(h.restored.size(), 1);
                QCOMPARE(statusName(h.restored.first()), u"failed"_s);
                QCOMPARE(h.restored.first().errorMessage(), std::optional(reported));
                QCOMPARE(h.restored.first().id(), id);
            }
            QVERIFY(h.senderMessages("file_resume_query").isEmpty());
        }
        // Rows with recordKept true keep one record; every other row ends with none.
        QCOMPARE(h.registryFiles().size(), recordKept ? 1 : 0);
    }

    // A restore during the first upload of a transfer does not start a second upload of it.
    void restoreLeavesRunningUploadsAlone()
    {
        Harness h;
        ReceiverSide *peer = h.addReceiver(u"peer"_s);
        // The proxy counts uploads, proving no second upload of the same transfer starts.
        UploadProxy proxy(peer->port());
        const QString path = h.sourceFile(u"busy.bin"_s, 4 * 1024 * 1024);
        bool restoreCalled = false;
        const auto run = consume(
            h.sender->sendFiles({input(path)}, h.me, h.sessionId, {peer->participant(proxy.port())}),
            [&](const FileTransfer &value) {
                // Calls restore once, at the first value with bytes sent.
                if (value.transferredBytes() > 0 && !restoreCalled) {
                    restoreCalled = true;
                    // The restore is given the same session, holding the running transfer's own
                    // record.
                    auto restoring = h.sender->restorePendingTransfers(h.session({peer->participant(proxy.port())}));
                }
            });
        QTRY_VERIFY_WITH_TIMEOUT(run->done, kWait);
        QVERIFY(restoreCalled);
        QCOMPARE(statusName(run->values.last()), u"completed"_s);
        QTest::qWait(100);
        // The restore reports nothing for the running transfer.
        QVERIFY(h.restored.isEmpty());
        // One upload and one query despite the restore.
        QCOMPARE(proxy.posts().size(), 1);
        QCOMPARE(h.senderMessages("file_resume_query").size(), 1);
        QCOMPARE(sha(peer->savedPath(run->ids().first())), sha(path));
    }

    void clearPendingTransfersForgetsRecords()
    {
        Harness h;
        // No host or port, so the upload fails and its record stays.
        const Participant nowhere(u"nowhere"_s, u"Nowhere"_s, ParticipantRole::guest, ParticipantStatus::connected,
                                  false);
        const auto run = consume(h.sender->sendFiles({input(h.sourceFile(u"a.txt"_s, 10))}, h.me, h.sessionId,
                                                     {nowhere}));
        QTRY_VERIFY_WITH_TIMEOUT(run->done, kWait);
        QCOMPARE(h.registryFiles().size(), 1);
        // Deletes every record.
        QCoro::waitFor(h.sender->clearPendingTransfers());
        QVERIFY(h.registryFiles().isEmpty());
        // With no records, the restore has nothing to do.
        QCoro::waitFor(h.sender->restorePendingTransfers(h.session({nowhere})));
        QTest::qWait(100);
        QVERIFY(h.restored.isEmpty());
    }

    // Dropping the stream ends the upload at its next value; the sender can be destroyed while uploads run.
    void consumerLeavingAndSenderGoingAway()
    {
        Harness h;
        ReceiverSide *peer = h.addReceiver(u"peer"_s);
        UploadProxy proxy(peer->port());
        // Every upload is throttled so the 8 MiB file is still under way when the stream is
        // dropped.
        proxy.setPlanner([](int) { return UploadProxy::Plan{UploadProxy::Plan::Kind::throttle, 4'000'000}; });
        {
            // The stream is kept in this scope so that leaving it destroys the stream.
            auto stream = h.sender->sendFiles({input(h.sourceFile(u"left.bin"_s, 8 * 1024 * 1024))}, h.me,
                                              h.sessionId, {peer->participant(proxy.port())});
            bool sawProgress = false;
            // The coroutine only holds pointers; it stops at the first value with bytes and never
            // touches the stream again.
            [](QCoro::AsyncGenerator<FileTransfer> *stream, bool *sawProgress) -> QCoro::Task<> {
                for (auto it = co_await stream->begin(); it != stream->end(); co_await ++it) {
                    if ((*it).transferredBytes() > 0) {
                        *sawProgress = true;
                        co_return; // stop listening
                    }
                }
            }(&stream, &sawProgress);
            // Waits until the upload has started before the scope ends.
            QTRY_VERIFY_WITH_TIMEOUT(sawProgress, kWait);
        } // the stream goes here
        // Gives the sender time to reach its next value and stop.
        QTest::qWait(300);
        const qsizetype messages = h.bus.sent().size();
        QTest::qWait(500);
        // No message is sent over the next 500 ms.
        QCOMPARE(h.bus.sent().size(), messages); // no more progress messages: the upload stopped

        // A second upload, this time with a consumer that keeps reading.
        const auto run = consume(h.sender->sendFiles({input(h.sourceFile(u"b.bin"_s, 8 * 1024 * 1024))}, h.me,
                                                     h.sessionId, {peer->participant(proxy.port())}));
        QTRY_VERIFY_WITH_TIMEOUT(!run->values.isEmpty() && run->values.last().transferredBytes() > 0, kWait);
        // Destroys the sender while its upload runs; the stream must still end.
        h.sender.reset();
        QTRY_VERIFY_WITH_TIMEOUT(run->done, 5000);
        // The upload ends as failed once the sender is gone.
        QCOMPARE(statusName(run->values.last()), u"failed"_s);
    }
};

// Runs the tests without a GUI, with an event loop for the network and timer work.
QTEST_GUILESS_MAIN(TestFileSender)
#include "tst_filesender.moc"
