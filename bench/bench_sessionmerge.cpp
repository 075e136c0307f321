// Transfer updates merged into the session state: time per update with 5,000 transfers against the same with 50,
// measured in the same run. Every transfer gets 20 updates (18 progress steps, completion, one late progress value),
// the way a folder send reports them, with a listener on the state. The coalesced session save is timed apart (one
// write of the whole session): with the default delay it runs at most twice a second, whatever the update rate.
// A ratio near 1 means an update costs the same however many transfers the session holds.
// Usage: bench_sessionmerge

#include "platform/memorypreferencestore.h"
#include "session/sessioncontroller.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace velacast;
using namespace Qt::StringLiterals;

namespace {

struct Result
{
    double nsPerUpdate = 0;
    qint64 updates = 0;
    double msPerSave = 0; // one write of the whole session
};

class CountingStore final : public platform::PreferenceStore
{
public:
    bool isAvailable() const override { return true; }
    std::optional<QString> getString(const QString &key) const override { return m_store.getString(key); }
    bool contains(const QString &key) const override { return m_store.contains(key); }
    bool setString(const QString &key, const QString &value) override
    {
        ++saves;
        return m_store.setString(key, value);
    }
    bool remove(const QString &key) override { return m_store.remove(key); }
    int saves = 0;

private:
    platform::MemoryPreferenceStore m_store;
};

Result run(int transferCount)
{
    CountingStore store;
    // Saving is measured apart: here it waits until the end.
    SessionController controller(&store, {.sessionSaveDelay = std::chrono::hours(1)});
    qint64 seen = 0;
    QObject::connect(&controller, &SessionController::stateChanged, &controller,
                     [&seen](const SessionState &state) { seen += state.currentSession ? 1 : 0; });
    const Participant me(u"me"_s, u"Me"_s, ParticipantRole::guest, ParticipantStatus::connected, true);
    const Participant peer(u"peer"_s, u"Peer"_s, ParticipantRole::host, ParticipantStatus::connected, false);
    controller.joinSession(me, Session(u"S"_s, u"123-ABC"_s, std::nullopt, false, false, {me, peer}, {},
                                       DateTime::now(), std::nullopt, u"127.0.0.1"_s, 49494));
    constexpr qint64 size = 1 << 20;
    for (int i = 0; i < transferCount; ++i)
        controller.addFileTransfer(FileTransfer(u"transfer-%1"_s.arg(i), u"folder/file-%1.bin"_s.arg(i), size,
                                                u"application/octet-stream"_s, me, {peer},
                                                TransferDirection::upload, TransferStatus::pending, 0,
                                                DateTime::now()));
    controller.flushSessionSave();

    QElapsedTimer timer;
    timer.start();
    qint64 updates = 0;
    for (int step = 1; step <= 20; ++step) {
        for (int i = 0; i < transferCount; ++i) {
            const QString id = u"transfer-%1"_s.arg(i);
            const TransferStatus status = step == 19 ? TransferStatus::completed : TransferStatus::inProgress;
            controller.updateFileTransfer(id, status,
                                          {.progress = step / 20.0,
                                           .transferredBytes = size * std::min(step, 18) / 18,
                                           .currentSpeedBytesPerSecond = 1e6,
                                           .averageSpeedBytesPerSecond = 1e6});
            ++updates;
        }
        // The event loop turns between rounds, as it does between network reads: pending saves run here.
        QCoreApplication::processEvents();
    }
    const qint64 elapsed = timer.nsecsElapsed();
    timer.restart();
    controller.flushSessionSave();
    const double saveMs = double(timer.nsecsElapsed()) / 1e6;
    return {double(elapsed) / double(updates), updates, saveMs};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    run(50); // warm-up
    const Result small = run(50);
    const Result large = run(5000);
    std::printf("transfers  updates  ns/update  ms per session save\n");
    std::printf("%9d  %7lld  %9.0f  %19.2f\n", 50, static_cast<long long>(small.updates), small.nsPerUpdate,
                small.msPerSave);
    std::printf("%9d  %7lld  %9.0f  %19.2f\n", 5000, static_cast<long long>(large.updates), large.nsPerUpdate,
                large.msPerSave);
    std::printf("time per update, 5000 vs 50 transfers: %.2f (1.00 = independent of the number of transfers)\n",
                large.nsPerUpdate / small.nsPerUpdate);
    return 0;
}
