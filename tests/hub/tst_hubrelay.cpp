// The hub's relay routes "/upload" and "/download" and `file_host_publish`, driven by peers on the npm "ws" package
// (tools/node/ws-peer.mjs) that connect from chosen loopback addresses: 127.0.0.1 is the hub machine, 127.0.0.2 and
// 127.0.0.3 stand for other hosts of the LAN.
#include "hub/localtransportservice.h"
#include "model/session.h"
#include "platform/fixedplatformfolders.h"
#include "platform/sha256.h"
#include "support/jsontext.h"
#include "support/lineprocess.h"
#include "support/nodetools.h"
#include "support/recordingdiscoveryservice.h"
#include "support/wsclient.h"

#include <QCoroTask>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace velacast;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString sessionId = u"S-relay"_s;
const QString sessionCode = u"123-REL"_s;
// A plain C string, because it goes straight into Json values and is also turned into a QString
// with `fromLatin1`.
constexpr auto member = "guest-b";
const QString memberAddress = u"127.0.0.2"_s;
const QString strangerAddress = u"127.0.0.3"_s;

// The generator is seeded with the size, so a given size always yields the same bytes, and a
// failing row sees the same data on every run. Each byte is the low 8 bits of one generated value.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (char &c : bytes)
        c = char(generator.generate() & 0xff);
    return bytes;
}

// Returns the hex SHA-256 of `bytes`, or an empty string when `hashHex` yields no value.
QString sha256(const QByteArray &bytes)
{
    return platform::Sha256::hashHex(bytes).value_or(QString());
}

// A file that cannot be opened reads as "<missing>" rather than as empty. That way it can never
// equal the expected content, not even an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// True only when the file was opened, truncated and all of `bytes` was written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Lists every file, hidden ones included, in all subfolders. Folders themselves are not listed.
// Sorting makes the result comparable with a fixed QStringList whatever order the iterator visits.
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// A hub serving one session, with its relay saving under a private folder and waiting briefly, and the host's own
// session connection (from the hub machine) listening to what the hub announces.
struct RelayHub
{
    // Which save-folder candidates are made unusable. `saveFolderFallsBack` expects the relay to
    // move on to documents, then to a new temporary folder.
    enum class Blocked { none, downloads, downloadsAndDocuments };

    // Every folder the relay may ask for lies under the private `root`, so no test touches real
    // user folders. The result of the setup lands in `serving`, which each test checks before
    // using the hub.
    explicit RelayHub(Blocked blocked = Blocked::none)
    {
        const QString base = root.path();
        // The temporary candidate is created in advance, because it is the last fallback when the
        // others are blocked.
        QDir(base).mkpath(u"tmp"_s);
        // A file where a folder should be makes that candidate fail its write test.
        if (blocked != Blocked::none)
            writeFile(base + u"/dl"_s, "not a folder");
        if (blocked == Blocked::downloadsAndDocuments)
            writeFile(base + u"/docs"_s, "not a folder");
        // `FixedPlatformFolders` answers each folder query with these fixed paths instead of
        // asking the platform.
        folders = std::make_unique<platform::FixedPlatformFolders>(platform::FixedPlatformFolders::Paths{
            .applicationSupport = base + u"/support"_s,
            .downloads = base + u"/dl"_s,
            .documents = base + u"/docs"_s,
            .temporary = base + u"/tmp"_s});
        LocalTransportService::Options options{.port = 0};
        options.relay.folders = folders.get();
        // The relay polls every 20 ms, and a download for a transfer that is not there gets
        // "not_ready" only after `readyWait` (300 ms). `downloadRequests` checks that at least 250
        // ms have passed, and the 600 ms wait in `downloadOpenedDuringAnUploadStartsWhenItEnds`
        // outlasts it.
        options.relay.pollInterval = 20ms;
        options.relay.readyWait = 300ms;
        // `completionWait` of 5 s gives a download time to wait for an upload that is still
        // running.
        options.relay.completionWait = 5s;
        service = std::make_unique<LocalTransportService>(
            std::make_unique<test::RecordingDiscoveryService>(),
            []() -> QCoro::Task<std::optional<QString>> { co_return u"192.168.1.50"_s; }, options);
        const Participant host(u"host-1"_s, u"Host"_s, ParticipantRole::host, ParticipantStatus::connected, true);
        // `serving` is true only if the session was advertised and the observer's WebSocket to the
        // hub opened. The `&&` means a failed advertisement never opens the observer.
        serving = QCoro::waitFor(service->advertiseSession(
                      Session(sessionId, sessionCode, std::nullopt, true, false, {host}, {}, DateTime::now())))
            && observer.open(service->serverPort());
    }

    // The downloads candidate plus "VelaCast". This is where saving goes when nothing is blocked.
    [[nodiscard]] QString saveDir() const { return root.path() + u"/dl/VelaCast"_s; }
    [[nodiscard]] QString url(const QString &path) const
    {
        return u"ws://127.0.0.1:%1%2"_s.arg(service->serverPort()).arg(path);
    }
    // What the relay announced to the session connections.
    [[nodiscard]] QList<Json> announced() const
    {
        // Results are grouped by type in this order, not in the order they arrived. Callers only
        // count them.
        QList<Json> relay;
        for (const char *type : {"file_progress", "file_completed", "file_transfer_error"})
            relay += observer.ofType(type);
        return relay;
    }

    // Declared first, so it exists before the constructor body uses `root.path()`. Members are
    // destroyed in reverse order, so the folder is removed only after the observer and the service
    // are gone.
    QTemporaryDir root;
    std::unique_ptr<platform::FixedPlatformFolders> folders;
    std::unique_ptr<LocalTransportService> service;
    test::WsClient observer;
    bool serving = false;
};

// The npm "ws" peers: one process for the whole test holding named connections. Each test (row) starts a new
// round, in which names are fresh again.
class Peers
{
public:
    // Starts a single node process running ws-peer.mjs. It lives for the whole test case and talks
    // through JSON lines on its standard streams.
    explicit Peers(const QString &node)
        : m_process({node, test::nodeToolsDir() + u"/ws-peer.mjs"_s})
    {
    }

    // New names stay apart from those of earlier rows through the round prefix in `id()`.
    // Recording the current output line count makes `waitFor` and `texts` ignore every event from
    // earlier rounds.
    void nextRound()
    {
        ++m_round;
        m_roundStart = m_process.lines().size();
    }

    // Opens a connection from `localAddress`; true once it is open.
    bool open(const QString &name, const QString &url, const QString &localAddress = u"127.0.0.1"_s,
              const QString &save = {})
    {
        // The peer is addressed by its round-prefixed id. "quiet" is passed to the script on every
        // open.
        Json command{{"cmd", "open"}, {"name", id(name)}, {"url", url.toStdString()},
                     {"localAddress", localAddress.toStdString()}, {"quiet", true}};
        if (!save.isEmpty())
            command["save"] = save.toStdString();
        m_process.send(command);
        // Waits for whichever of "open" or "error" the script reports first for this connection. A
        // timeout also returns false.
        const auto event = waitFor(name, {"open", "error"});
        return event && (*event)["event"] == "open";
    }
    void text(const QString &name, const QString &data)
    {
        m_process.send({{"cmd", "text"}, {"name", id(name)}, {"data", data.toStdString()}});
    }
    void json(const QString &name, const Json &message) { text(name, test::jsonText(message)); }
    void binary(const QString &name, const QByteArray &bytes)
    {
        m_process.send({{"cmd", "binary"}, {"name", id(name)}, {"hex", bytes.toHex().toStdString()}});
    }
    // Sends bytes [from, to) of the file in messages of `chunk` bytes and waits until they are on their way.
    bool sendFile(const QString &name, const QString &path, qint64 chunk, qint64 from, qint64 to)
    {
        // The output position is taken before sending. A second `sendFile` on the same connection
        // therefore cannot match the "sent" event of the first one, as happens in
        // `downloadOpenedDuringAnUploadStartsWhenItEnds`.
        const qsizetype mark = m_process.lines().size();
        m_process.send({{"cmd", "sendFile"}, {"name", id(name)}, {"path", path.toStdString()},
                        {"chunk", chunk}, {"from", from}, {"to", to}});
        // Allows 30 s, far more than other events, because whole files of several MiB travel as
        // hex over the process pipe.
        return waitFor(name, {"sent", "error"}, 30000, mark).value_or(Json())["event"] == "sent";
    }
    void close(const QString &name) { m_process.send({{"cmd", "close"}, {"name", id(name)}}); }

    // Joins the hub's session as `id` over "/ws" from `localAddress`; true once the hub has registered it.
    bool join(const QString &name, const QString &url, const QString &localAddress, const char *participantId,
              const LocalTransportService &hub)
    {
        if (!open(name, url, localAddress))
            return false;
        // Joins with the session's id and code, using the display name "B" that `header()` also
        // sends as `fromName`.
        json(name, {{"type", "join"}, {"id", participantId}, {"name", "B"}, {"sessionId", sessionId.toStdString()},
                    {"sessionCode", sessionCode.toStdString()}});
        // The join is done once the hub lists the id among its member addresses. It polls for up
        // to 5 s.
        return QTest::qWaitFor([&] { return hub.memberAddresses().contains(QString::fromLatin1(participantId)); },
                               5000);
    }

    // The search starts at `from` or at the start of the round, whichever is later. An event from
    // an earlier round, under the same short name, is never matched.
    std::optional<Json> waitFor(const QString &name, std::initializer_list<const char *> events, int timeoutMs = 10000,
                                qsizetype from = 0)
    {
        const std::string peer = id(name);
        return m_process.waitForJson(
            [&](const Json &e) {
                // Only events whose name is this round's id for `name` can match.
                if (e.value("name", "") != peer)
                    return false;
                const std::string event = e.value("event", "");
                return std::any_of(events.begin(), events.end(), [&](const char *want) { return event == want; });
            },
            timeoutMs, std::max(from, m_roundStart));
    }
    // The text messages the connection received, as parsed JSON (or the raw text).
    [[nodiscard]] QStringList texts(const QString &name) const
    {
        QStringList texts;
        for (const Json &e : m_process.jsonLines(m_roundStart))
            if (e.value("name", "") == id(name) && e.value("event", "") == "text")
                texts << QString::fromStdString(e["data"].get<std::string>());
        return texts;
    }

private:
    // Round 3 and name "up" give "3-up". The round number is what keeps names unique across rows.
    [[nodiscard]] std::string id(const QString &name) const
    {
        return QString(QString::number(m_round) + u'-' + name).toStdString();
    }

    test::LineProcess m_process;
    int m_round = 0;
    qsizetype m_roundStart = 0;
};

// Builds an upload header. `fromName` is always "B", while `fromId` and `transferId` appear only
// when given.
Json header(const QString &fileName, qint64 size, std::optional<QString> transferId,
            std::optional<QString> fromId = std::nullopt)
{
    Json h{{"fileName", fileName.toStdString()}, {"size", size}};
    if (fromId)
        h["fromId"] = fromId->toStdString();
    h["fromName"] = "B";
    if (transferId)
        h["transferId"] = transferId->toStdString();
    return h;
}

} // namespace

// Needed so that `RelayHub::Blocked` can serve as a column type in `saveFolderFallsBack_data`.
Q_DECLARE_METATYPE(RelayHub::Blocked)

class TestHubRelay : public QObject
{
    Q_OBJECT

    std::unique_ptr<Peers> m_peers;
    // Outlives every row, so files written in one round may stay in place for later ones.
    QTemporaryDir m_scratch; // files the peers send

    // The write's result is not checked. A path that failed to write surfaces later, when the peer
    // reports "error".
    QString scratchFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_scratch.filePath(name);
        writeFile(path, bytes);
        return path;
    }

    // Uploads `bytes` over a fresh connection and closes it; returns the hub's announcement of the outcome.
    std::optional<Json> upload(RelayHub &hub, Peers &peers, const QString &name, const Json &head,
                               const QByteArray &bytes, const QString &from = u"127.0.0.1"_s,
                               const QStringList &textsBefore = {})
    {
        if (!peers.open(name, hub.url(u"/upload"_s), from))
            return std::nullopt;
        for (const QString &text : textsBefore)
            peers.text(name, text);
        peers.json(name, head);
        // An empty upload sends only the header. Bytes go out in 64 KiB messages, which sets the
        // progress count expected in `uploadThenDownloadIsByteExact`.
        if (!bytes.isEmpty() && !peers.sendFile(name, scratchFile(name, bytes), 64 * 1024, 0, bytes.size()))
            return std::nullopt;
        // Outcomes already announced are counted before closing. Only an outcome announced after
        // this point ends the wait, and an incomplete upload is reported only once the connection
        // closes.
        const qsizetype before = hub.observer.ofType("file_completed").size()
            + hub.observer.ofType("file_transfer_error").size();
        peers.close(name);
        if (!QTest::qWaitFor(
                [&] {
                    return hub.observer.ofType("file_completed").size()
                        + hub.observer.ofType("file_transfer_error").size()
                        > before;
                },
                10000))
            return std::nullopt;
        const QList<Json> all = hub.observer.json();
        // Searches from the newest message, so the outcome returned is the most recent one, not
        // one left by an earlier upload in the same hub.
        for (auto it = all.crbegin(); it != all.crend(); ++it) {
            if ((*it)["type"] == "file_completed" || (*it)["type"] == "file_transfer_error")
                return *it;
        }
        return std::nullopt;
    }

private Q_SLOTS:
    // Without a node that has "ws", every test in this class is skipped at once. `m_peers` is
    // created only after that check.
    void initTestCase()
    {
        QString whyMissing;
        const QString node = test::nodeWithWs(&whyMissing);
        if (node.isEmpty())
            QSKIP(qPrintable(whyMissing));
        QVERIFY(m_scratch.isValid());
        m_peers = std::make_unique<Peers>(node);
    }

    // Every row starts a fresh round, so that short names like "up" and "down" can be reused.
    void init() { m_peers->nextRound(); }

    // Downloads are fetched both from the member's address, naming the transfer in a JSON text
    // frame, and from the hub machine, naming it in the query and starting it with a binary frame.
    void uploadThenDownloadIsByteExact_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("idInQuery");
        QTest::newRow("member, id in a text frame") << memberAddress << false;
        QTest::newRow("hub machine, id in the query, binary frame") << u"127.0.0.1"_s << true;
    }
    void uploadThenDownloadIsByteExact()
    {
        QFETCH(QString, from);
        QFETCH(bool, idInQuery);
        RelayHub hub;
        QVERIFY(hub.serving);
        Peers &peers = *m_peers;
        QVERIFY(peers.join(u"session"_s, hub.url(u"/ws"_s), memberAddress, member, *hub.service));

        // 3 × 1024 × 1024 + 123 = 3,145,851 bytes. That is 48 full 64 KiB messages plus a last one
        // of 123 bytes.
        const QByteArray bytes = randomBytes(3 * 1024 * 1024 + 123);
        const QString hash = sha256(bytes);
        const auto outcome = upload(hub, peers, u"up"_s,
                                    header(u"photo.jpg"_s, bytes.size(), u"T1"_s, QString::fromLatin1(member)), bytes,
                                    memberAddress);
        QVERIFY(outcome);
        const QString savePath = hub.saveDir() + u"/photo.jpg"_s;
        QCOMPARE(test::jsonText(*outcome),
                 test::jsonText(Json{{"type", "file_completed"}, {"fileName", "photo.jpg"}, {"size", bytes.size()},
                                     {"fromId", member}, {"fromName", "B"}, {"savePath", savePath.toStdString()},
                                     {"transferId", "T1"}, {"hash", hash.toStdString()}, {"note", "ok"},
                                     {"expected", bytes.size()}}));
        QCOMPARE(readFile(savePath), bytes);
        const QList<Json> progress = hub.observer.ofType("file_progress");
        // One progress message per 64 KiB message received: (3,145,851 + 65,535) / 65,536 = 49.
        QCOMPARE(progress.size(), (bytes.size() + 65535) / 65536);
        QCOMPARE(test::jsonText(progress.constLast()),
                 test::jsonText(Json{{"type", "file_progress"}, {"fileName", "photo.jpg"}, {"received", bytes.size()},
                                     {"size", bytes.size()}, {"fromId", member}, {"fromName", "B"}}));

        const QString query = idInQuery ? u"?transferId=T1"_s : QString();
        // The peer is asked to save whatever binary data it receives into down.bin, so the result
        // can be compared byte for byte.
        QVERIFY(peers.open(u"down"_s, hub.url(u"/download"_s + query), from, m_scratch.filePath(u"down.bin"_s)));
        if (idInQuery)
            peers.binary(u"down"_s, "go");
        else
            peers.json(u"down"_s, {{"transferId", "T1"}, {"fromId", member}});
        const auto closed = peers.waitFor(u"down"_s, {"close"});
        QVERIFY(closed);
        QCOMPARE((*closed)["binaryBytes"].get<qint64>(), bytes.size());
        QCOMPARE(QString::fromStdString((*closed)["sha256"].get<std::string>()), hash);
        QCOMPARE(readFile(m_scratch.filePath(u"down.bin"_s)), bytes);
        // A download is framed by exactly two text messages, a start carrying the size and hash
        // and an end with status "ok". The file's bytes travel in between as binary.
        QCOMPARE(peers.texts(u"down"_s),
                 QStringList({test::jsonText({{"type", "file_download_start"}, {"transferId", "T1"},
                                              {"fileName", "photo.jpg"}, {"size", bytes.size()},
                                              {"hash", hash.toStdString()}}),
                              test::jsonText({{"type", "file_download_end"}, {"transferId", "T1"}, {"status", "ok"}})}));
    }

    void downloadOpenedDuringAnUploadStartsWhenItEnds()
    {
        RelayHub hub;
        QVERIFY(hub.serving);
        Peers &peers = *m_peers;
        const QByteArray bytes = randomBytes(2 * 1024 * 1024);
        const QString source = scratchFile(u"running.bin"_s, bytes);
        // 1 MiB, which is four 256 KiB messages, so the upload stops on a message boundary.
        const qint64 half = bytes.size() / 2;

        QVERIFY(peers.open(u"up"_s, hub.url(u"/upload"_s)));
        peers.json(u"up"_s, header(u"running.bin"_s, bytes.size(), u"T2"_s));
        QVERIFY(peers.sendFile(u"up"_s, source, 256 * 1024, 0, half));
        // Waits until the hub has reported exactly the first half. The upload is then still open
        // and not complete when the download asks for it.
        QTRY_VERIFY(!hub.observer.ofType("file_progress").isEmpty()
                    && hub.observer.ofType("file_progress").constLast()["received"] == half);

        QVERIFY(peers.open(u"down"_s, hub.url(u"/download?transferId=T2"_s)));
        // An empty object, because the transfer id comes from the query.
        peers.json(u"down"_s, Json::object());
        // Past the polling phase, the download waits for the upload instead of answering "not_ready".
        QTest::qWait(600);
        // No answer at all, neither a start nor "not_ready", while the upload is still running.
        QCOMPARE(peers.texts(u"down"_s), QStringList());

        // Sends the second half and closes. The waiting download should then deliver the whole 2
        // MiB.
        QVERIFY(peers.sendFile(u"up"_s, source, 256 * 1024, half, bytes.size()));
        peers.close(u"up"_s);
        const auto closed = peers.waitFor(u"down"_s, {"close"});
        QVERIFY(closed);
        QCOMPARE((*closed)["binaryBytes"].get<qint64>(), bytes.size());
        QCOMPARE(QString::fromStdString((*closed)["sha256"].get<std::string>()), sha256(bytes));
        const QStringList texts = peers.texts(u"down"_s);
        QCOMPARE(texts.size(), 2);
        QVERIFY2(texts.constFirst().contains(u"file_download_start"_s), qPrintable(texts.constFirst()));
    }

    void uploadOutcomes_data()
    {
        QTest::addColumn<QStringList>("textsBefore");
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<int>("sent");
        // "size_mismatch" and "ok" still save the file and report it as completed, with the note.
        // Only "incomplete" saves nothing.
        QTest::addColumn<QString>("expected"); // "ok", "size_mismatch" or "incomplete"

        QTest::newRow("all bytes") << QStringList() << qint64(10) << 10 << u"ok"_s;
        QTest::newRow("fewer bytes than announced") << QStringList() << qint64(10) << 8 << u"size_mismatch"_s;
        QTest::newRow("more bytes than announced") << QStringList() << qint64(10) << 12 << u"size_mismatch"_s;
        // An announced size of 0 means no size, so any count of bytes counts as complete.
        QTest::newRow("no size announced") << QStringList() << qint64(0) << 7 << u"ok"_s;
        QTest::newRow("closed right after the header") << QStringList() << qint64(10) << 0 << u"incomplete"_s;
        // Each of these frames fails to be a usable header: not JSON, not an object, a fractional
        // size, a number as the name, a non-string id, a string as the size. The row expects the
        // hub to pass over them and accept the valid header that follows.
        QTest::newRow("header after unusable text frames")
            << QStringList{u"not json"_s, u"[1,2]"_s, uR"({"fileName":"w.bin","size":1.5})"_s,
                           uR"({"fileName":7})"_s, uR"({"fileName":"w.bin","transferId":false})"_s,
                           uR"({"fileName":"w.bin","size":"10"})"_s}
            << qint64(10) << 10 << u"ok"_s;
    }
    void uploadOutcomes()
    {
        QFETCH(QStringList, textsBefore);
        QFETCH(qint64, announced);
        QFETCH(int, sent);
        QFETCH(QString, expected);
        RelayHub hub;
        QVERIFY(hub.serving);
        Peers &peers = *m_peers;

        // With `sent` of 0 the bytes are empty, so `upload` sends the header and closes at once.
        const QByteArray bytes = randomBytes(sent);
        const auto outcome = upload(hub, peers, u"up"_s, header(u"a.bin"_s, announced, u"T3"_s), bytes,
                                    u"127.0.0.1"_s, textsBefore);
        QVERIFY(outcome);
        const QString savePath = hub.saveDir() + u"/a.bin"_s;
        if (expected == u"incomplete"_s) {
            QCOMPARE(test::jsonText(*outcome),
                     test::jsonText({{"type", "file_transfer_error"}, {"transferId", "T3"}, {"fileName", "a.bin"},
                                     {"reason", "incomplete"}, {"received", 0}, {"expected", announced}}));
            // Nothing was saved. `tmp` exists under the root, but it is a folder, and `filesUnder`
            // lists files only.
            QCOMPARE(filesUnder(hub.root.path()), QStringList());
            return;
        }
        // The header had no `fromId`, so it is reported as null. "expected" repeats the announced
        // size, while "size" is what actually arrived.
        QCOMPARE(test::jsonText(*outcome),
                 test::jsonText({{"type", "file_completed"}, {"fileName", "a.bin"}, {"size", sent},
                                 {"fromId", nullptr}, {"fromName", "B"}, {"savePath", savePath.toStdString()},
                                 {"transferId", "T3"}, {"hash", sha256(bytes).toStdString()},
                                 {"note", expected.toStdString()}, {"expected", announced}}));
        QCOMPARE(readFile(savePath), bytes);
    }

    void downloadRequests_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("frame"); // "<binary>" for a binary frame
        QTest::addColumn<QString>("answer"); // empty: closed without a message

        // Both answers carry the reason. "not_ready" also repeats the id that was asked for.
        const QString missing = uR"({"type":"file_transfer_error","reason":"missing_transferId"})"_s;
        const QString notReady = uR"({"type":"file_transfer_error","transferId":"nope","reason":"not_ready"})"_s;
        QTest::newRow("no id in the frame or the query") << QString() << u"{}"_s << missing;
        QTest::newRow("binary frame, no query") << QString() << u"<binary>"_s << missing;
        // An empty id, in the query and in the frame alike, counts as missing.
        QTest::newRow("empty id") << u"?transferId="_s << uR"({"transferId":""})"_s << missing;
        // A text that is not JSON closes the connection without an answer, even though the query
        // names an id.
        QTest::newRow("text that does not parse") << u"?transferId=nope"_s << u"{transferId"_s << QString();
        QTest::newRow("unknown id in the frame") << QString() << uR"({"transferId":"nope"})"_s << notReady;
        QTest::newRow("unknown id in the query") << u"?transferId=nope"_s << u"<binary>"_s << notReady;
    }
    void downloadRequests()
    {
        QFETCH(QString, query);
        QFETCH(QString, frame);
        QFETCH(QString, answer);
        RelayHub hub;
        QVERIFY(hub.serving);
        Peers &peers = *m_peers;

        QVERIFY(peers.open(u"down"_s, hub.url(u"/download"_s + query)));
        QElapsedTimer waited;
        waited.start();
        if (frame == u"<binary>"_s)
            peers.binary(u"down"_s, "x");
        else
            peers.text(u"down"_s, frame);
        QVERIFY(peers.waitFor(u"down"_s, {"close"}));
        QCOMPARE(peers.texts(u"down"_s), answer.isEmpty() ? QStringList() : QStringList{answer});
        // "not_ready" comes only after `readyWait` (300 ms). The 250 ms bound leaves room for
        // timer slack.
        if (answer.contains(u"not_ready"_s))
            QVERIFY2(waited.elapsed() >= 250, "not_ready comes only after the waits");
    }

    void hostileFileNamesStayInsideTheSaveFolder_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("stored");
        // x.txt exists already.
        QTest::newRow("parent segments") << u"../../x.txt"_s << u"x (1).txt"_s;
        QTest::newRow("backslashes") << u"..\\..\\x.txt"_s << u"x (1).txt"_s;
        QTest::newRow("absolute path") << u"/etc/passwd"_s << u"passwd"_s;
        QTest::newRow("ends in a parent segment") << u"a/.."_s << u"file.bin"_s;
        QTest::newRow("folder only") << u"a/b/"_s << u"file.bin"_s;
        QTest::newRow("empty") << QString() << u"file.bin"_s;
    }
    void hostileFileNamesStayInsideTheSaveFolder()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, stored);
        RelayHub hub;
        QVERIFY(hub.serving);
        // The save folder is created in advance, so that x.txt can be placed there to collide
        // with.
        QVERIFY(QDir().mkpath(hub.saveDir()));
        QVERIFY(writeFile(hub.saveDir() + u"/x.txt"_s, "keep me"));
        Peers &peers = *m_peers;

        const QByteArray bytes("hostile payload");
        const auto outcome = upload(hub, peers, u"up"_s, header(fileName, bytes.size(), u"T5"_s), bytes);
        QVERIFY(outcome);
        const QString savePath = hub.saveDir() + u'/' + stored;
        QCOMPARE(QString::fromStdString((*outcome)["savePath"].get<std::string>()), savePath);
        QCOMPARE(readFile(savePath), bytes);
        QCOMPARE(readFile(hub.saveDir() + u"/x.txt"_s), QByteArray("keep me"));
        const QStringList files = filesUnder(hub.root.path());
        // Exactly two files exist anywhere under the root. The upload wrote nothing outside the
        // save folder.
        QCOMPARE(QSet<QString>(files.cbegin(), files.cend()), QSet<QString>({hub.saveDir() + u"/x.txt"_s, savePath}));
    }

    // Per route, only the member naming its own id from its own address is allowed. A wrong
    // address, a missing id or an unknown id each lead to refusal.
    void strangersWriteAndLearnNothing_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("fromId"); // empty: none given
        QTest::addColumn<bool>("allowed");

        const QString id = QString::fromLatin1(member);
        // Each of the two routes gets the same five cases, with the route as the row name's
        // prefix.
        for (const QString route : {u"/upload"_s, u"/download"_s}) {
            const QByteArray r = route.toLatin1();
            QTest::addRow("%s: the member from its own address", r.constData()) << route << memberAddress << id << true;
            QTest::addRow("%s: a host that never joined", r.constData()) << route << strangerAddress << u"ghost"_s
                                                                         << false;
            QTest::addRow("%s: the member's id from another address", r.constData())
                << route << strangerAddress << id << false;
            QTest::addRow("%s: the member's address without an id", r.constData())
                << route << memberAddress << QString() << false;
            QTest::addRow("%s: an id that never joined from the member's address", r.constData())
                << route << memberAddress << u"ghost"_s << false;
        }
    }
    void strangersWriteAndLearnNothing()
    {
        QFETCH(QString, route);
        QFETCH(QString, from);
        QFETCH(QString, fromId);
        QFETCH(bool, allowed);
        RelayHub hub;
        QVERIFY(hub.serving);
        Peers &peers = *m_peers;
        QVERIFY(peers.join(u"session"_s, hub.url(u"/ws"_s), memberAddress, member, *hub.service));
        // A relayed file that a download could fetch.
        const QByteArray secret = randomBytes(100000);
        const QString secretPath = scratchFile(u"secret.bin"_s, secret);
        // The hub machine publishes a file that the relay can serve as T-secret. It lives in the
        // scratch folder, outside the hub's root.
        hub.observer.sendJson({{"type", "file_host_publish"}, {"transferId", "T-secret"},
                               {"path", secretPath.toStdString()}, {"size", secret.size()}});
        QTRY_COMPARE(hub.observer.ofType("file_completed").size(), 1);
        // The observer's messages are cleared, so that `announced()` and the counts below only see
        // what this peer causes.
        hub.observer.texts.clear();

        const std::optional<QString> id = fromId.isEmpty() ? std::nullopt : std::optional(fromId);
        // Refused peers may fail to open, so `opened` is checked only in the allowed rows.
        const bool opened = peers.open(u"peer"_s, hub.url(route), from);
        if (route == u"/upload"_s) {
            peers.json(u"peer"_s, header(u"drop.exe"_s, 50000, u"T6"_s, id));
            // The result is not checked, because a refused connection may close while the file is
            // still being sent.
            peers.sendFile(u"peer"_s, scratchFile(u"drop.exe"_s, randomBytes(50000)), 10000, 0, 50000);
            peers.close(u"peer"_s);
        } else {
            Json request{{"transferId", "T-secret"}};
            if (id)
                request["fromId"] = id->toStdString();
            peers.json(u"peer"_s, request);
        }
        // "error" also ends the wait, since a refused connection may report an error instead of a
        // close.
        const auto closed = peers.waitFor(u"peer"_s, {"close", "error"});
        QVERIFY(closed);

        if (allowed) {
            QVERIFY(opened);
            if (route == u"/upload"_s) {
                QTRY_COMPARE(hub.observer.ofType("file_completed").size(), 1);
                // Only drop.exe exists under the root. The published secret lives outside it, in
                // the scratch folder.
                QCOMPARE(filesUnder(hub.root.path()), QStringList{hub.saveDir() + u"/drop.exe"_s});
            } else {
                QCOMPARE((*closed)["binaryBytes"].get<qint64>(), secret.size());
            }
            return;
        }
        QCOMPARE(peers.texts(u"peer"_s), QStringList());
        // A refused connection may close without a "binaryBytes" field, so a missing field counts
        // as 0 bytes received.
        QCOMPARE((*closed).value("binaryBytes", qint64(0)), qint64(0));
        QTest::qWait(200); // anything the hub would announce has arrived by now
        QCOMPARE(hub.announced().size(), 0);
        // A refused upload leaves no file behind, not even a partial one.
        QCOMPARE(filesUnder(hub.root.path()), QStringList());
    }

    void oversizedTextFramesEndTheConnection_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("upload") << u"/upload"_s;
        QTest::newRow("download") << u"/download"_s;
    }
    void oversizedTextFramesEndTheConnection()
    {
        QFETCH(QString, route);
        RelayHub hub;
        QVERIFY(hub.serving);
        Peers &peers = *m_peers;

        QVERIFY(peers.open(u"big"_s, hub.url(route)));
        // A header-like object far beyond any real header or request.
        Json big = header(u"big.bin"_s, 1, u"T7"_s);
        // Pads the header with 256 KiB of text. This makes the frame far larger than any header or
        // download request.
        big["padding"] = std::string(256 * 1024, 'x');
        peers.json(u"big"_s, big);
        QVERIFY(peers.waitFor(u"big"_s, {"close"}));
        QCOMPARE(peers.texts(u"big"_s), QStringList());
        // The frame is dropped without any answer or announcement, and nothing is written under
        // the root.
        QCOMPARE(hub.announced().size(), 0);
        QCOMPARE(filesUnder(hub.root.path()), QStringList());
    }

    void publicationFromTheHubMachineOnly_data()
    {
        QTest::addColumn<bool>("fromHubMachine");
        QTest::newRow("hub machine") << true;
        QTest::newRow("another host") << false;
    }
    void publicationFromTheHubMachineOnly()
    {
        QFETCH(bool, fromHubMachine);
        RelayHub hub;
        QVERIFY(hub.serving);
        Peers &peers = *m_peers;
        QVERIFY(peers.join(u"session"_s, hub.url(u"/ws"_s), memberAddress, member, *hub.service));
        const QByteArray bytes = randomBytes(70000);
        const QString path = scratchFile(u"pub.bin"_s, bytes);
        // Publishes an existing file under transfer id P1. The path points to the file itself,
        // which the relay serves where it lies.
        const Json publication{{"type", "file_host_publish"}, {"transferId", "P1"}, {"path", path.toStdString()},
                               {"size", bytes.size()}};
        // Cleared so that the counts below reflect only this publication.
        hub.observer.texts.clear();
        if (fromHubMachine)
            hub.observer.sendJson(publication);
        else
            peers.json(u"session"_s, publication);

        if (fromHubMachine) {
            QTRY_COMPARE(hub.observer.ofType("file_completed").size(), 1);
            QCOMPARE(test::jsonText(hub.observer.ofType("file_completed").constFirst()),
                     test::jsonText({{"type", "file_completed"}, {"fileName", "pub.bin"}, {"size", bytes.size()},
                                     {"savePath", path.toStdString()}, {"transferId", "P1"}}));
        } else {
            // From another host, the message is passed on to the session's connections unchanged,
            // and nothing is published.
            QTRY_COMPARE(hub.observer.ofType("file_host_publish").size(), 1); // relayed as it came
            QCOMPARE(hub.observer.ofType("file_completed").size(), 0);
        }

        QVERIFY(peers.open(u"down"_s, hub.url(u"/download?transferId=P1"_s)));
        // A binary frame starts the download, with the transfer id coming from the query.
        peers.binary(u"down"_s, "x");
        const auto closed = peers.waitFor(u"down"_s, {"close"});
        QVERIFY(closed);
        if (fromHubMachine) {
            QCOMPARE(QString::fromStdString((*closed)["sha256"].get<std::string>()), sha256(bytes));
        } else {
            // Since nothing was published, P1 is unknown and the download gets "not_ready".
            QCOMPARE(peers.texts(u"down"_s),
                     QStringList{uR"({"type":"file_transfer_error","transferId":"P1","reason":"not_ready"})"_s});
        }
    }

    void saveFolderFallsBack_data()
    {
        QTest::addColumn<RelayHub::Blocked>("blocked");
        // The temporary fallback gets a fresh folder whose name starts with "velacast_recv". The
        // "*" stands for the rest of that name.
        QTest::addColumn<QString>("folder"); // under the root; a trailing "*" matches any ending
        QTest::newRow("downloads") << RelayHub::Blocked::none << u"dl/VelaCast"_s;
        QTest::newRow("documents") << RelayHub::Blocked::downloads << u"docs/Received"_s;
        QTest::newRow("new temporary folder") << RelayHub::Blocked::downloadsAndDocuments << u"tmp/velacast_recv*"_s;
    }
    void saveFolderFallsBack()
    {
        QFETCH(RelayHub::Blocked, blocked);
        QFETCH(QString, folder);
        RelayHub hub(blocked);
        QVERIFY(hub.serving);
        Peers &peers = *m_peers;

        // Uploads 3 bytes, "abc", with no transfer id, which is enough to learn which folder the
        // relay chose.
        const auto outcome = upload(hub, peers, u"up"_s, header(u"f.txt"_s, 3, std::nullopt), "abc");
        QVERIFY(outcome);
        const QString savePath = QString::fromStdString((*outcome)["savePath"].get<std::string>());
        const QString expected = hub.root.path() + u'/' + folder + u"/f.txt"_s;
        // Turns the expected path into a wildcard pattern, so the "*" in the temporary folder's
        // name matches whatever ending the relay picked.
        QVERIFY2(QRegularExpression(QRegularExpression::wildcardToRegularExpression(
                                        expected, QRegularExpression::UnanchoredWildcardConversion))
                         .match(savePath)
                         .hasMatch(),
                 qPrintable(savePath));
        QCOMPARE(readFile(savePath), QByteArray("abc"));
    }
};

QTEST_GUILESS_MAIN(TestHubRelay)
#include "tst_hubrelay.moc"
