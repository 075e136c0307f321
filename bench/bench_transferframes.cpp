// Frame times of the session screen while 5,000 small files are received, next to the same window idle.
//
// Two complete instances in this process on loopback ports: the host shows its session screen (the real QML, with
// the transfers sheet open) in a window of 1100x760; the guest sends it 5,000 files of 1 KiB. Every frame the
// window presents is timed (interval between two presented frames), first for a few seconds with nothing happening
// (a spinning mark keeps the window drawing), then while the files arrive and every transfer value goes through the
// session state into the transfer list model. Prints the median and worst frame of both phases and their ratios.
//
//   bench_transferframes [FILES]      (QT_QPA_PLATFORM=offscreen and QT_QUICK_BACKEND=software unless set)
#include "hub/localtransportservice.h"
#include "l10n/translationswitcher.h"
#include "platform/deviceinfo.h"
#include "session/serviceregistry.h"
#include "shell/appcontext.h"
#include "shell/shareintentchannel.h"
#include "support/loopbackbackends.h"
#include "transfer/filetransferservice.h"

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace velacast;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

struct Instance
{
    Instance(const QString &id, const QString &name, quint16 hubPort)
        : receiverPort(test::freePort())
    {
        ServiceRegistry::Options options{.hubPort = hubPort, .receiverPort = receiverPort};
        ServiceRegistry::Backends backends =
            test::loopbackBackends(dir.path(), std::make_unique<test::NamedDeviceInfo>(name));
        registry = std::make_unique<ServiceRegistry>(std::move(backends), options);
        local = Participant(id, name, ParticipantRole::guest, ParticipantStatus::connected, true, std::nullopt,
                            receiverPort);
    }

    QTemporaryDir dir;
    quint16 receiverPort;
    std::unique_ptr<ServiceRegistry> registry;
    Participant local;
};

struct Figures
{
    double median = 0;
    double p99 = 0;
    double worst = 0;
    qsizetype frames = 0;
    qsizetype over50 = 0; // frames that took longer than 50 ms
};

Figures figures(QList<qint64> swaps)
{
    QList<double> intervals;
    for (qsizetype i = 1; i < swaps.size(); ++i)
        intervals.append((swaps[i] - swaps[i - 1]) / 1e6);
    if (intervals.isEmpty())
        return {};
    std::sort(intervals.begin(), intervals.end());
    const auto over50 = std::count_if(intervals.cbegin(), intervals.cend(), [](double ms) { return ms > 50; });
    return {intervals[intervals.size() / 2], intervals[intervals.size() * 99 / 100], intervals.constLast(),
            intervals.size(), over50};
}

// Runs the event loop until `done` holds (looked at every 10 ms) or `limit` passes.
bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer poll;
    bool result = done();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if ((result = done()) || timer.elapsed() > limit.count())
            loop.quit();
    });
    if (!result) {
        poll.start(10);
        loop.exec();
    }
    return result;
}

QCoro::Task<> send(Instance *from, QList<TransferFileInput> files, Participant recipient, QString sessionId)
{
    FileTransferService *sender = from->registry->fileSender();
    SessionNetworkCoordinator *coordinator = from->registry->coordinator();
    const std::optional<QString> ownName;
    const bool askFirst = false;
    const QList<Participant> recipients{recipient};
    auto stream = sender->sendFiles(std::move(files), from->local, std::move(sessionId), recipients, ownName,
                                    askFirst);
    for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it)
        coordinator->syncTransferIntoState(*it);
}

QCoro::Task<> sendAndMark(Instance *from, QList<TransferFileInput> files, Participant recipient, QString sessionId,
                          bool *ended)
{
    co_await send(from, std::move(files), std::move(recipient), std::move(sessionId));
    *ended = true;
}

// With BENCH_SLOW_EVENTS set, names every event that kept the event loop busy for more than 40 ms.
class TimedApplication : public QGuiApplication
{
public:
    using QGuiApplication::QGuiApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!m_report)
            return QGuiApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        const int type = event->type();
        const char *className = receiver->metaObject()->className();
        const char *owner = receiver->parent() ? receiver->parent()->metaObject()->className() : "-";
        const bool result = QGuiApplication::notify(receiver, event);
        if (timer.elapsed() > 40)
            std::fprintf(stderr, "slow event: %lld ms, type %d, to %s of %s\n", qint64(timer.elapsed()), type,
                         className, owner);
        return result;
    }

private:
    bool m_report = qEnvironmentVariableIsSet("BENCH_SLOW_EVENTS");
};

} // namespace

// The sending side, in a process of its own (as on another computer): joins the hub at `hubPort`, waits for the
// host's file port, sends `fileCount` files of 1 KiB and ends when its stream ends.
int runGuest(quint16 hubPort, int fileCount)
{
    const QString sessionId = u"BENCH"_s;
    Instance guest(u"guest-id"_s, u"Guest PC"_s, test::freePort());
    const Session joined(sessionId, u"123-ABC"_s, u"Session 123-ABC"_s, false, false, {guest.local}, {},
                         DateTime::now(), std::nullopt, u"127.0.0.1"_s, hubPort);
    guest.registry->sessionController()->joinSession(guest.local, joined);
    QCoro::waitFor(guest.registry->enterCurrentSession());
    const auto hostOnGuest = [&]() -> std::optional<Participant> {
        const auto &session = guest.registry->sessionController()->state().currentSession;
        if (session)
            for (const Participant &p : session->participants())
                if (p.id() == u"host-id" && p.filePort().value_or(0) > 0)
                    return p;
        return std::nullopt;
    };
    if (!runUntil([&] { return hostOnGuest().has_value(); }, 10s)) {
        std::fprintf(stderr, "the guest never saw the host\n");
        return 1;
    }
    QList<TransferFileInput> files;
    const QString source = guest.dir.path() + u"/source"_s;
    QDir().mkpath(source);
    for (int i = 0; i < fileCount; ++i) {
        const QString path = source + u"/small-"_s + QString::number(i) + u".bin"_s;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(QByteArray(1024, char('a' + i % 26)));
        files.append(TransferFileInput{.uri = QUrl::fromLocalFile(path), .displayName = QFileInfo(path).fileName()});
    }
    bool ended = false;
    // Named arguments only: GCC 12 destroys temporaries handed to a coroutine twice.
    const Participant recipient = *hostOnGuest();
    sendAndMark(&guest, files, recipient, sessionId, &ended);
    runUntil([&] { return ended; }, 900s);
    QMap<QString, int> outcomes;
    for (const FileTransfer &t : guest.registry->sessionController()->state().currentSession->transfers())
        ++outcomes[enumName(t.status()) + u' ' + t.errorMessage().value_or(QString())];
    for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it)
        std::fprintf(stderr, "sent: %d %s\n", it.value(), qPrintable(it.key()));
    // Stays in the session until the host has counted every file (its screen leaves once the last guest goes).
    QFile input;
    input.open(stdin, QIODevice::ReadOnly);
    input.readLine();
    return ended ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc > 3 && qstrcmp(argv[1], "--guest") == 0) {
        QCoreApplication app(argc, argv);
        return runGuest(quint16(QString::fromLocal8Bit(argv[2]).toUInt()), QString::fromLocal8Bit(argv[3]).toInt());
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    TimedApplication app(argc, argv);
    const int fileCount = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 5000;

    const QString sessionId = u"BENCH"_s;
    const quint16 hubPort = test::freePort();
    Instance host(u"host-id"_s, u"Host PC"_s, hubPort);
    host.local = Participant(host.local.id(), host.local.displayName(), ParticipantRole::host,
                             ParticipantStatus::connected, true, u"127.0.0.1"_s, host.receiverPort);
    const Session hosted(sessionId, u"123-ABC"_s, std::nullopt, true, false, {host.local}, {}, DateTime::now(),
                         std::nullopt, u"127.0.0.1"_s, hubPort);
    if (!QCoro::waitFor(host.registry->transport()->advertiseSession(hosted))) {
        std::fprintf(stderr, "the host's hub did not start\n");
        return 1;
    }
    host.registry->sessionController()->joinSession(host.local, hosted);
    QCoro::waitFor(host.registry->enterCurrentSession());
    // The host's window: its session screen with the transfers sheet open, and a mark that turns all the time.
    QQmlEngine engine;
    engine.addImportPath(u"qrc:/"_s);
    app::AppContext::Parts parts;
    parts.registry = host.registry.get();
    parts.preferences = host.registry->preferences();
    parts.systemLocale = u"en_US"_s;
    parts.translationsDirectory = app::TranslationSwitcher::defaultDirectory();
    app::AppContext context(std::move(parts));
    context.attachTo(&engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport VelaCast.Session\n"
                      "Item {\n"
                      "    width: 1100; height: 760\n"
                      "    SessionScreen { id: screen; anchors.fill: parent\n"
                      "        Component.onCompleted: Qt.callLater(screen._toggleTransfersSheet) }\n"
                      "    Rectangle { width: 8; height: 8; color: \"red\"\n"
                      "        RotationAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite } }\n"
                      "}\n",
                      QUrl::fromLocalFile(QDir::tempPath() + u"/bench_transferframes.qml"_s));
    if (component.isError()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    auto *root = qobject_cast<QQuickItem *>(component.create());
    if (!root) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow view;
    view.resize(1100, 760);
    root->setParentItem(view.contentItem());
    view.show();

    QElapsedTimer clock;
    clock.start();
    QList<qint64> swaps;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] { swaps.append(clock.nsecsElapsed()); });

    // Idle: the same window with nothing happening.
    runUntil([] { return false; }, 3s);
    const Figures idle = figures(swaps);

    swaps.clear();
    const auto completed = [&] {
        const auto &session = host.registry->sessionController()->state().currentSession;
        if (!session)
            return 0;
        int n = 0;
        for (const FileTransfer &t : session->transfers())
            n += t.direction() == TransferDirection::download && t.status() == TransferStatus::completed;
        return n;
    };
    QElapsedTimer receiving;
    receiving.start();
    QProcess sender;
    sender.setProcessChannelMode(QProcess::ForwardedChannels);
    sender.start(QCoreApplication::applicationFilePath(),
                 {u"--guest"_s, QString::number(hubPort), QString::number(fileCount)});
    // Counted from the list model's side too rarely to matter: twice a second.
    int done = 0;
    QElapsedTimer lastCount;
    lastCount.start();
    const bool finished = runUntil([&] {
        if (lastCount.elapsed() < 500)
            return false;
        lastCount.restart();
        done = completed();
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
            std::fprintf(stderr, "completed %d\n", done);
        return done >= fileCount;
    }, 900s);
    sender.write("done\n");
    sender.closeWriteChannel();
    sender.waitForFinished(10000);
    if (sender.exitStatus() != QProcess::NormalExit || sender.exitCode() != 0)
        std::fprintf(stderr, "the sending process ended with %d\n", sender.exitCode());
    const double seconds = receiving.elapsed() / 1000.0;
    const Figures busy = figures(swaps);

    std::printf("files received: %d of %d in %.1f s (%.0f files/s)%s\n", done, fileCount, seconds, done / seconds,
                finished ? "" : "  (stopped: time limit)");
    std::printf("idle window:      %5lld frames, median %6.1f ms, 99th %6.1f ms, worst %7.1f ms, over 50 ms: %lld\n",
                qint64(idle.frames), idle.median, idle.p99, idle.worst, qint64(idle.over50));
    std::printf("while receiving:  %5lld frames, median %6.1f ms, 99th %6.1f ms, worst %7.1f ms, over 50 ms: %lld\n",
                qint64(busy.frames), busy.median, busy.p99, busy.worst, qint64(busy.over50));
    std::printf("ratio receiving/idle: median %.2fx, worst %.2fx\n", idle.median > 0 ? busy.median / idle.median : 0.0,
                idle.worst > 0 ? busy.worst / idle.worst : 0.0);
    return finished ? 0 : 1;
}
