// Fan-out of the session hub next to a reference relay on the npm "ws" package, measured with the same node load
// (tools/node/fanout-load.mjs): N peers, every peer sends one message per round, the relay delivers it to the N-1
// others. Prints deliveries per second and p50/p99 latency of both, and their ratio.
//
// Usage: bench_hubfanout [peers=20] [rounds=300] [repeats=3]
#include "silentadvertiser.h"
#include "hub/localtransportservice.h"
#include "model/session.h"
#include "presence/discoveryservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>

using namespace velacast;
using namespace Qt::StringLiterals;

namespace {

using bench::SilentAdvertiser;

// One run's measurements as read from the load script's JSON output. The three timing fields are
// medians across repeats, but deliveries is carried over as a raw count.
struct Figures
{
    double perSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    qint64 deliveries = 0;
};

// The path is built from the compile-time source directory, so the node scripts and their
// node_modules are found in the source tree, whatever directory the binary runs from.
QString toolsDir()
{
    return QDir(QStringLiteral(VELACAST_SOURCE_DIR)).filePath(u"tools/node"_s);
}

// Runs the process to its end with the event loop turning (the hub lives on it).
QByteArray runToEnd(QProcess &process, int timeoutMs)
{
    // A local event loop is used instead of waitForFinished because the hub's sockets live on this
    // thread and must keep serving the load script while it runs. The loop quits either when the
    // process finishes or after timeoutMs.
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // A process that already ended, or never started, would never emit finished, so the wait is
    // skipped rather than sitting out the whole timeout.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    // Still running after the timeout: it is killed and reaped, and whatever it printed so far is
    // returned.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    return process.readAllStandardOutput();
}

// Returns nullopt when the script's stdout isn't a JSON object containing perSecond. That covers a
// crash, a timeout and empty output. The script's stderr goes straight to this console.
std::optional<Figures> load(const QString &node, const QString &url, int peers, int rounds)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // After the URL come the peer and round counts, then the session name and code that main
    // advertises on the hub.
    process.start(node, {toolsDir() + u"/fanout-load.mjs"_s, url, QString::number(peers), QString::number(rounds),
                         u"bench"_s, u"BEN-123"_s});
    // The run is capped at 300000 ms, that is five minutes.
    const QByteArray out = runToEnd(process, 300000);
    // Parsed without exceptions (third argument false), so malformed output becomes a non-object
    // and fails the check below.
    const Json result = Json::parse(out.toStdString(), nullptr, false);
    if (!result.is_object() || !result.contains("perSecond"))
        return std::nullopt;
    return Figures{result["perSecond"].get<double>(), result["p50Ms"].get<double>(), result["p99Ms"].get<double>(),
                   result["deliveries"].get<qint64>()};
}

// Takes a per-field median: each field is sorted on its own, so the result may combine values from
// different runs. With an even count the upper middle is taken; for 4 runs, size/2 is 2, the third
// smallest. It needs at least one run, since it uses at() and first().
Figures median(QList<Figures> runs)
{
    auto pick = [&](auto member) {
        QList<double> values;
        for (const Figures &f : runs)
            values << f.*member;
        std::sort(values.begin(), values.end());
        return values.at(values.size() / 2);
    };
    // Deliveries is taken from the first run, not a median.
    return {pick(&Figures::perSecond), pick(&Figures::p50Ms), pick(&Figures::p99Ms), runs.first().deliveries};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // A non-numeric argument becomes 0 through toInt.
    const int peers = args.size() > 1 ? args.at(1).toInt() : 20;
    const int rounds = args.size() > 2 ? args.at(2).toInt() : 300;
    const int repeats = args.size() > 3 ? args.at(3).toInt() : 3;

    const QString node = QStandardPaths::findExecutable(u"node"_s);
    // Missing prerequisites exit with 2, so they can be told apart from a failed measurement,
    // which exits with 1.
    if (node.isEmpty() || !QFileInfo::exists(toolsDir() + u"/node_modules/ws/package.json"_s)) {
        std::fprintf(stderr, "needs node on PATH and the npm package ws in tools/node (run scripts/setup.sh)\n");
        return 2;
    }

    // With port 0 the system picks a free port, read back through serverPort(). The address
    // callback always yields loopback.
    LocalTransportService hub(std::make_unique<SilentAdvertiser>(),
                              []() -> QCoro::Task<std::optional<QString>> { co_return u"127.0.0.1"_s; },
                              LocalTransportService::Options{.port = 0});
    const Participant host(u"host"_s, u"Host"_s, ParticipantRole::host, ParticipantStatus::connected, true);
    // Blocks until advertising is done; only then is isListening meaningful.
    QCoro::waitFor(hub.advertiseSession(
        Session(u"bench"_s, u"BEN-123"_s, std::nullopt, true, false, {host}, {}, DateTime::now())));
    if (!hub.isListening()) {
        std::fprintf(stderr, "the hub could not listen\n");
        return 1;
    }
    const QString hubUrl = u"ws://127.0.0.1:%1/ws"_s.arg(hub.serverPort());

    QProcess relay;
    relay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    relay.start(node, {toolsDir() + u"/ws-relay.mjs"_s});
    // The relay script reports its port as its first stdout line, which readLine takes below.
    if (!relay.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the ws relay did not start\n");
        return 1;
    }
    const QString relayUrl = u"ws://127.0.0.1:%1/"_s.arg(QString::fromUtf8(relay.readLine().trimmed()));

    std::printf("fan-out: %d peers, %d rounds (each peer sends one message per round), %d repeats, median shown\n",
                peers, rounds, repeats);
    QList<Figures> hubRuns, relayRuns;
    // Each repeat runs the hub, then the relay.
    for (int i = 0; i < repeats; ++i) {
        // Alternate, so that both see the same machine load.
        const auto h = load(node, hubUrl, peers, rounds);
        const auto r = load(node, relayUrl, peers, rounds);
        if (!h || !r) {
            std::fprintf(stderr, "a load run failed\n");
            // The relay child is killed and reaped before the early return, so no node process is
            // left behind.
            relay.kill();
            relay.waitForFinished();
            return 1;
        }
        std::printf("  run %d: hub %.0f/s (p50 %.2f ms, p99 %.2f ms)   ws relay %.0f/s (p50 %.2f ms, p99 %.2f ms)\n",
                    i + 1, h->perSecond, h->p50Ms, h->p99Ms, r->perSecond, r->p50Ms, r->p99Ms);
        hubRuns << *h;
        relayRuns << *r;
    }
    relay.kill();
    relay.waitForFinished();

    const Figures h = median(hubRuns), r = median(relayRuns);
    std::printf("\n%-22s %14s %10s %10s\n", "relay", "deliveries/s", "p50 ms", "p99 ms");
    std::printf("%-22s %14.0f %10.2f %10.2f\n", "VelaCast hub", h.perSecond, h.p50Ms, h.p99Ms);
    std::printf("%-22s %14.0f %10.2f %10.2f\n", "npm ws relay", r.perSecond, r.p50Ms, r.p99Ms);
    // Each ratio divides hub by relay. For example, 60000 against 40000 deliveries per second
    // prints 1.50x.
    std::printf("\nratio hub / ws relay: throughput %.2fx, p50 latency %.2fx, p99 latency %.2fx "
                "(throughput above 1 and latency below 1 favour the hub)\n",
                h.perSecond / r.perSecond, h.p50Ms / r.p50Ms, h.p99Ms / r.p99Ms);
    return 0;
}
