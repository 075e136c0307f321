// The session controller over an in-memory preference store that counts its writes.
#include "model/session.h"
#include "platform/preferencestore.h"
#include "session/sessioncontroller.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <functional>

using namespace velacast;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// In-memory PreferenceStore that reports success on every call and tallies, per key, each
// setString and remove. Tests can then count how often the controller wrote or deleted a value,
// not only what the store holds at the end.
class CountingStore final : public platform::PreferenceStore
{
public:
    bool isAvailable() const override { return true; }
    // Absent keys yield nullopt and present keys yield their stored value, so a missing entry is
    // never confused with a stored one.
    std::optional<QString> getString(const QString &key) const override
    {
        return values.contains(key) ? std::optional(values.value(key)) : std::nullopt;
    }
    bool contains(const QString &key) const override { return values.contains(key); }
    // The count rises before the insert, so a write of an unchanged value still counts; the
    // debounce tests rely on this to see every save the controller makes.
    bool setString(const QString &key, const QString &value) override
    {
        ++writes[key];
        values.insert(key, value);
        return true;
    }
    // Counted even when the key was never stored, since QHash::remove on an absent key is simply a
    // no-op here.
    bool remove(const QString &key) override
    {
        ++removals[key];
        values.remove(key);
        return true;
    }

    // Backing map read by getString and contains. Tests seed it directly to stand for values left
    // by an earlier run, and inspect it to see whether a key was deleted.
    QHash<QString, QString> values;
    // Per-key number of setString calls; value() on a key never written gives 0, which the save
    // tests compare against before the delay has passed.
    QHash<QString, int> writes;
    QHash<QString, int> removals;
};

// Converted once so tests can seed the store and read its counters under the same keys the
// controller uses.
const QString sessionKey = SessionController::activeSessionKey.toString();
const QString settingsKey = SessionController::screenShareSettingsKey.toString();

// The local host participant; its id "me" is what the restart test expects first in the restored
// participant list.
Participant localParticipant()
{
    return Participant(u"me"_s, u"My PC"_s, ParticipantRole::host, ParticipantStatus::connected, true,
                       u"192.168.1.5"_s, 49495);
}

// Guest participant with a chosen id, so tests can add distinct peers or the same id twice.
Participant peer(const QString &id = u"peer"_s)
{
    return Participant(id, u"Peer"_s, ParticipantRole::guest, ParticipantStatus::connected, false);
}

// Session "S1" whose participant list already holds the local participant, which is why joining
// must not append "me" a second time; transfers default to none.
Session session(QList<FileTransfer> transfers = {})
{
    return Session(u"S1"_s, u"123-ABC"_s, std::nullopt, true, false, {localParticipant()}, std::move(transfers),
                   DateTime::now(), std::nullopt, u"192.168.1.5"_s, 49494);
}

// Download from a peer to the local participant. Size, byte count and progress are passed
// separately, so rows can start from states where they disagree.
FileTransfer transfer(const QString &id, TransferStatus status, qint64 size, qint64 bytes, double progress,
                      TransferDirection direction = TransferDirection::download)
{
    return FileTransfer(id, u"a.bin"_s, size, u"application/octet-stream"_s, peer(), {localParticipant()},
                        direction, status, progress, DateTime::now(), bytes);
}

// Short delays keep the timing tests quick: settings are saved 100 ms and the session 50 ms after
// the last change.
SessionController::Options fastOptions()
{
    return {.settingsSaveDelay = 100ms, .sessionSaveDelay = 50ms};
}

// Returns the first transfer of the current session.
const FileTransfer &onlyTransfer(const SessionController &controller)
{
    return controller.state().currentSession->transfers().constFirst();
}

} // namespace

class TestSessionController : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row gives a starting transfer, an update and the merged result. Where no progress is
    // supplied and the size is known, progress follows bytes over size. In "pending starts", 250
    // of 1000 gives 0.25.
    void transferMerge_data()
    {
        QTest::addColumn<TransferStatus>("status");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<double>("progress");
        QTest::addColumn<TransferStatus>("newStatus");
        QTest::addColumn<qint64>("newBytes"); // -1: not given
        QTest::addColumn<double>("newProgress"); // -1: not given
        QTest::addColumn<TransferStatus>("expectedStatus");
        QTest::addColumn<qint64>("expectedBytes");
        QTest::addColumn<double>("expectedProgress");

        using enum TransferStatus;
        QTest::newRow("completed stays completed") << completed << 1000LL << 1000LL << 1.0 << inProgress << 100LL
                                                   << -1.0 << completed << 1000LL << 1.0;
        QTest::newRow("progress never goes back") << inProgress << 1000LL << 500LL << 0.5 << inProgress << -1LL << 0.2
                                                  << inProgress << 500LL << 0.5;
        QTest::newRow("bytes never go back") << inProgress << 1000LL << 600LL << 0.6 << inProgress << 100LL << 0.1
                                             << inProgress << 600LL << 0.6;
        // 5000 bytes against a size of 4000 are held at 4000, and the derived progress becomes
        // 4000/4000 = 1.0.
        QTest::newRow("bytes held within the size") << inProgress << 4000LL << 0LL << 0.0 << inProgress << 5000LL
                                                    << -1.0 << inProgress << 4000LL << 1.0;
        // Completion sets bytes to the full size, 1000 rather than the reported 20, and progress
        // to 1.0.
        QTest::newRow("completion fills the size") << inProgress << 1000LL << 10LL << 0.01 << completed << 20LL
                                                   << -1.0 << completed << 1000LL << 1.0;
        QTest::newRow("failed may still complete") << failed << 1000LL << 200LL << 0.2 << completed << -1LL << -1.0
                                                   << completed << 1000LL << 1.0;
        QTest::newRow("failed may become cancelled") << failed << 1000LL << 200LL << 0.2 << cancelled << -1LL
                                                     << -1.0 << cancelled << 200LL << 0.2;
        // The status stays cancelled, yet the byte count still advances to 300, giving a derived
        // progress of 300/1000 = 0.3.
        QTest::newRow("cancelled does not run again") << cancelled << 1000LL << 200LL << 0.2 << inProgress << 300LL
                                                      << -1.0 << cancelled << 300LL << 0.3;
        QTest::newRow("pending starts") << pending << 1000LL << 0LL << 0.0 << inProgress << 250LL << -1.0
                                        << inProgress << 250LL << 0.25;
        // With size 0 no progress can be derived, so the supplied 0.3 is kept and 50 bytes are not
        // clamped.
        QTest::newRow("unknown size counts bytes freely") << inProgress << 0LL << 0LL << 0.0 << inProgress << 50LL
                                                          << 0.3 << inProgress << 50LL << 0.3;
        QTest::newRow("unknown size completes at its count") << pending << 0LL << 0LL << 0.0 << completed << 10LL
                                                             << -1.0 << completed << 10LL << 1.0;
        QTest::newRow("negative count is raised to zero") << pending << 0LL << 0LL << 0.0 << inProgress << -5LL
                                                          << -1.0 << inProgress << 0LL << 0.0;
        // NaN never compares equal, so the test body checks this row with std::isnan instead of
        // QCOMPARE.
        QTest::newRow("a NaN progress stays visible") << inProgress << 1000LL << 0LL << 0.0 << inProgress << -1LL
                                                      << std::nan("") << inProgress << 0LL << std::nan("");
    }

    void transferMerge()
    {
        QFETCH(TransferStatus, status);
        QFETCH(qint64, size);
        QFETCH(qint64, bytes);
        QFETCH(double, progress);
        QFETCH(TransferStatus, newStatus);
        QFETCH(qint64, newBytes);
        QFETCH(double, newProgress);
        QFETCH(TransferStatus, expectedStatus);
        QFETCH(qint64, expectedBytes);
        QFETCH(double, expectedProgress);

        CountingStore store;
        SessionController controller(&store, fastOptions());
        controller.joinSession(localParticipant(), session());
        // A second transfer with the same id is updated alike; another id is left alone.
        controller.addFileTransfer(transfer(u"t"_s, status, size, bytes, progress));
        controller.addFileTransfer(transfer(u"other"_s, TransferStatus::inProgress, 10, 1, 0.1));
        // The repeated id becomes a third list entry, not a replacement (the size of 3 is checked
        // below), so the update has to reach positions 0 and 2.
        controller.addFileTransfer(transfer(u"t"_s, status, size, bytes, progress));

        // Only fields set on the update are applied. The speed is always set, so every row also
        // checks that it is copied onto the matching entries.
        SessionController::TransferUpdate update;
        if (newBytes != -1)
            update.transferredBytes = newBytes;
        if (newProgress != -1.0)
            update.progress = newProgress;
        update.averageSpeedBytesPerSecond = 42.0;
        // Taken before the update, so a completedAt stamped by it must be at or after this
        // instant.
        const DateTime before = DateTime::now();
        controller.updateFileTransfer(u"t"_s, newStatus, update);

        const QList<FileTransfer> &transfers = controller.state().currentSession->transfers();
        QCOMPARE(transfers.size(), 3);
        // Positions 0 and 2 are the two "t" entries; position 1 is "other".
        for (const qsizetype i : {0, 2}) {
            const FileTransfer &t = transfers.at(i);
            QCOMPARE(enumName(t.status()), enumName(expectedStatus));
            QCOMPARE(t.transferredBytes(), expectedBytes);
            if (std::isnan(expectedProgress))
                QVERIFY(std::isnan(t.progress()));
            else
                QCOMPARE(t.progress(), expectedProgress);
            QCOMPARE(t.averageSpeedBytesPerSecond(), std::optional(42.0));
            // Set afresh whenever the result is terminal, kept otherwise.
            QCOMPARE(t.completedAt().has_value(), isTerminal(expectedStatus));
            if (isTerminal(expectedStatus))
                QVERIFY(*t.completedAt() >= before);
        }
        // The entry with a different id keeps its own single byte and its status.
        QCOMPARE(transfers.at(1).transferredBytes(), 1);
        QCOMPARE(enumName(transfers.at(1).status()), enumName(TransferStatus::inProgress));

        // The index answers for the session it was built for only.
        QVERIFY(controller.hasTransfer(u"t"_s) && controller.hasTransfer(u"other"_s));
        QVERIFY(!controller.hasTransfer(u"unknown"_s));
        // After leaving, lookups fail. Rejoining with a session that has no transfers must not
        // bring the old ids back either.
        controller.leaveSession();
        QVERIFY(!controller.hasTransfer(u"t"_s));
        controller.joinSession(localParticipant(), session());
        QVERIFY(!controller.hasTransfer(u"t"_s));
    }

    // One row per operation. The row value indexes the operations array in the test, so these
    // names must stay in the same order as the lambdas there.
    void onlyAFailedJoinLeavesAnErrorMessage_data()
    {
        QTest::addColumn<int>("operation");
        const QStringList names{u"join"_s,           u"addParticipant"_s, u"removeParticipant"_s,
                                u"toggleReceiveOnly"_s, u"toggleAnonymous"_s, u"addFileTransfer"_s,
                                u"updateFileTransfer"_s, u"addFileOffer"_s, u"removeFileOffer"_s,
                                u"setScreenShareOffer"_s, u"setScreenShareStarting"_s,
                                u"setScreenSharingActive"_s, u"updateScreenShareSettings"_s,
                                u"setSessionEndReason"_s, u"leaveSession"_s};
        for (int i = 0; i < names.size(); ++i)
            QTest::newRow(qPrintable(names.at(i))) << i;
    }

    void onlyAFailedJoinLeavesAnErrorMessage()
    {
        QFETCH(int, operation);
        CountingStore store;
        SessionController controller(&store, fastOptions());
        // Seeds transfer "t" and offer batch "B", so the update and offer-removal lambdas act on
        // something that exists.
        controller.joinSession(localParticipant(), session({transfer(u"t"_s, TransferStatus::inProgress, 10, 0, 0)}));
        controller.addFileOffer(Json{{"type", "file_offer_batch"}, {"batchId", "B"}});

        // A session without id is refused with the fixed French text; the session in force stays.
        const Session noId(QString(), u"111-AAA"_s, std::nullopt, false, false, {}, {}, DateTime::now());
        controller.joinSession(localParticipant(), noId);
        QVERIFY(controller.state().errorMessage);
        QVERIFY(controller.state().errorMessage->startsWith(u"Erreur lors de la jonction à la session: "_s));
        QVERIFY(!controller.state().isLoading);
        QCOMPARE(controller.state().currentSession->id(), u"S1"_s);

        // Index order matches the names listed in the _data function.
        const std::function<void()> operations[] = {
            [&] { controller.joinSession(localParticipant(), session()); },
            [&] { controller.addParticipant(peer()); },
            [&] { controller.removeParticipant(u"nobody"_s); },
            [&] { controller.toggleReceiveOnlyMode(true); },
            [&] { controller.toggleAnonymousMode(true); },
            [&] { controller.addFileTransfer(transfer(u"u"_s, TransferStatus::pending, 1, 0, 0)); },
            [&] { controller.updateFileTransfer(u"t"_s, TransferStatus::inProgress); },
            [&] { controller.addFileOffer(Json::object()); },
            [&] { controller.removeFileOffer(std::nullopt, u"B"_s); },
            [&] { controller.setScreenShareOffer(Json::object()); },
            [&] { controller.setScreenShareStarting(true); },
            [&] { controller.setScreenSharingActive(true); },
            [&] { controller.updateScreenShareSettings(ScreenShareSettings::lowLatency()); },
            [&] { controller.setSessionEndReason(); },
            [&] { controller.leaveSession(); },
        };
        // The spy is created after the refused join, so it sees only the chosen operation. Each
        // one must publish at least one change and leave the error cleared.
        QSignalSpy changed(&controller, &SessionController::stateChanged);
        operations[operation]();
        QCOMPARE(changed.size() > 0, true);
        QVERIFY(!controller.state().errorMessage);
    }

    void participantsAndOffers()
    {
        CountingStore store;
        SessionController controller(&store, fastOptions());
        // Operations on the session do nothing without one.
        controller.addParticipant(peer());
        QVERIFY(!controller.state().currentSession);

        controller.joinSession(localParticipant(), session());
        QCOMPARE(controller.state().currentSession->participants().size(), 1); // not appended twice
        controller.addParticipant(peer(u"a"_s));
        // Adding the same id again keeps one entry, so the count of 3 is me, a and b.
        controller.addParticipant(peer(u"a"_s));
        controller.addParticipant(peer(u"b"_s));
        QCOMPARE(controller.state().currentSession->participants().size(), 3);

        QSignalSpy changed(&controller, &SessionController::stateChanged);
        // "a" was added as a guest with receive-only false, so setting false is no change and
        // emits nothing.
        controller.updateParticipantReceiveOnly(u"a"_s, false); // no change: nothing published
        QCOMPARE(changed.size(), 0);
        controller.updateParticipantReceiveOnly(u"a"_s, true);
        QCOMPARE(changed.size(), 1);
        // Position 1 is "a" because participants keep insertion order: me, a, b.
        QVERIFY(controller.state().currentSession->participants().at(1).isReceiveOnly());
        controller.removeParticipant(u"a"_s);
        QCOMPARE(controller.state().currentSession->participants().size(), 2);

        // Offers are matched by batchId or transferId. Removing "B" drops both n=1 and n=3,
        // leaving C (n=2) first, then T; removing "T" then leaves only C.
        controller.addFileOffer(Json{{"batchId", "B"}, {"n", 1}});
        controller.addFileOffer(Json{{"batchId", "C"}, {"n", 2}});
        controller.addFileOffer(Json{{"batchId", "B"}, {"n", 3}});
        controller.addFileOffer(Json{{"transferId", "T"}, {"n", 4}});
        controller.removeFileOffer(std::nullopt, std::nullopt); // neither given: nothing removed
        QCOMPARE(controller.state().pendingFileOffers.size(), 4);
        controller.removeFileOffer(std::nullopt, u"B"_s);
        QCOMPARE(controller.state().pendingFileOffers.size(), 2);
        QVERIFY(controller.state().pendingFileOffers.at(0)["n"] == 2);
        controller.removeFileOffer(u"T"_s, std::nullopt);
        QCOMPARE(controller.state().pendingFileOffers.size(), 1);
    }

    // With a 100 ms settings delay, three changes 20 ms apart fall inside one window and give one
    // write. A 250 ms gap lets each change save alone. Disposing before the delay drops the
    // pending save.
    void screenShareSettingsSaveDebounced_data()
    {
        QTest::addColumn<int>("changes");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<bool>("disposeAtOnce");
        QTest::addColumn<int>("expectedWrites");
        QTest::newRow("a burst gives one write") << 3 << 20 << false << 1;
        QTest::newRow("changes apart give one write each") << 2 << 250 << false << 2;
        QTest::newRow("disposed before the save: lost") << 3 << 0 << true << 0;
    }

    void screenShareSettingsSaveDebounced()
    {
        QFETCH(int, changes);
        QFETCH(int, gapMs);
        QFETCH(bool, disposeAtOnce);
        QFETCH(int, expectedWrites);
        CountingStore store;
        SessionController controller(&store, fastOptions());
        ScreenShareSettings last;
        for (int i = 0; i < changes; ++i) {
            // A different targetFps each time makes every change a new value; the last one is kept
            // to compare against the stored copy.
            last = ScreenShareSettings::quality().copyWith({.targetFps = 11 + i});
            controller.updateScreenShareSettings(last);
            QCOMPARE(controller.state().screenShareSettings, last); // published at once
            if (gapMs > 0)
                QTest::qWait(gapMs);
        }
        if (disposeAtOnce)
            controller.dispose();
        // Waits well past the 100 ms delay so any pending save has had time to run.
        QTest::qWait(300);
        QCOMPARE(store.writes.value(settingsKey), expectedWrites);
        if (expectedWrites > 0) {
            // Read back by a new controller: the last settings.
            SessionController reader(&store, fastOptions());
            QCOMPARE(reader.state().screenShareSettings, last);
        }
    }

    void sessionPersistedCoalescedAndFoundAgain()
    {
        CountingStore store;
        {
            SessionController controller(&store, fastOptions());
            controller.joinSession(localParticipant(), session());
            for (int i = 0; i < 200; ++i)
                controller.addFileTransfer(transfer(QString::number(i), TransferStatus::pending, 1000, 0, 0));
            for (int step = 1; step <= 10; ++step) {
                for (int i = 0; i < 200; ++i)
                    controller.updateFileTransfer(QString::number(i),
                                                  i == 0 && step == 10 ? TransferStatus::completed
                                                                       : TransferStatus::inProgress,
                                                  {.transferredBytes = step * 100});
            }
            // 2,201 changes in one turn of the event loop: one write once the delay has passed.
            QCOMPARE(store.writes.value(sessionKey), 0);
            // QTRY_COMPARE runs the event loop until the 50 ms session timer fires and the
            // coalesced write lands.
            QTRY_COMPARE(store.writes.value(sessionKey), 1);
            controller.toggleAnonymousMode(true);
            // The controller ends with a change not yet written: it is written on the way out.
        }
        // Destroying the controller at the end of the scope wrote the pending anonymous-mode
        // change, giving the second write.
        QCOMPARE(store.writes.value(sessionKey), 2);

        // The constructor restores the session stored by the destroyed controller.
        SessionController restarted(&store, fastOptions());
        const std::optional<Session> &found = restarted.state().currentSession;
        QVERIFY(found);
        QCOMPARE(found->id(), u"S1"_s);
        QCOMPARE(found->participants().constFirst().id(), u"me"_s);
        QCOMPARE(found->transfers().size(), 200);
        QCOMPARE(enumName(found->transfers().at(0).status()), enumName(TransferStatus::completed));
        // Nothing carries on the others after a restart: they are over, not running for ever.
        QCOMPARE(enumName(found->transfers().at(1).status()), enumName(TransferStatus::failed));
        // Transfer 1 keeps the 1000 bytes reached at step 10 (10 × 100), even though its status
        // was turned to failed.
        QCOMPARE(found->transfers().at(1).transferredBytes(), 1000);
        QVERIFY(found->isAnonymousMode());
        // Restored transfers that were left unfinished carry the error message "incomplete".
        QCOMPARE(found->transfers().at(1).errorMessage(), std::optional(u"incomplete"_s));

        // Leaving removes the stored session at once and restores the quality preset.
        restarted.updateScreenShareSettings(ScreenShareSettings::lowLatency());
        restarted.leaveSession();
        QVERIFY(!store.values.contains(sessionKey));
        QCOMPARE(restarted.state().screenShareSettings, ScreenShareSettings::quality());
        QVERIFY(!restarted.state().currentSession);
        // Waits past the 50 ms session delay to confirm no late save writes the removed session
        // back.
        QTest::qWait(100);
        QVERIFY(!store.values.contains(sessionKey));
    }

    // Each row seeds both keys with text that cannot become a session or settings. "too deep"
    // nests 100 arrays.
    void unreadableStoredValuesAreIgnored_data()
    {
        QTest::addColumn<QString>("storedSession");
        QTest::addColumn<QString>("storedSettings");
        QTest::newRow("not JSON") << u"{nope"_s << u"]"_s;
        QTest::newRow("not objects") << u"[1,2]"_s << u"42"_s;
        QTest::newRow("wrong member types") << u"{\"id\":1,\"code\":\"x\"}"_s << u"{\"width\":\"wide\"}"_s;
        QTest::newRow("too deep") << QString(u"["_s.repeated(100) + u"]"_s.repeated(100)) << u"{}"_s;
    }

    void unreadableStoredValuesAreIgnored()
    {
        QFETCH(QString, storedSession);
        QFETCH(QString, storedSettings);
        CountingStore store;
        // Both values are seeded before construction, since the controller reads the store when it
        // is built.
        store.values.insert(sessionKey, storedSession);
        store.values.insert(settingsKey, storedSettings);
        SessionController controller(&store, fastOptions());
        // Unreadable values fall back to no session and the quality preset, without throwing.
        QVERIFY(!controller.state().currentSession);
        QCOMPARE(controller.state().screenShareSettings, ScreenShareSettings::quality());
    }
};

// QTEST_GUILESS_MAIN provides a QCoreApplication, whose event loop drives the save timers, qWait
// and QTRY_COMPARE.
QTEST_GUILESS_MAIN(TestSessionController)
#include "tst_sessioncontroller.moc"
