// A 1280x720 screen share between two processes: frames per second received, time from the start of sharing to the
// first decoded frame, and CPU of each side; next to the same capture, encoding and decoding sent as plain RTP over
// UDP (no WebRTC) in the same run. The shared display is an Xvfb showing a moving test picture.
//
//     bench_screenshare [seconds]
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "hub/localtransportservice.h"
#include "messaging/wsmessagingservice.h"
#include "model/session.h"
#include "protocol/sessionmessages.h"
#include "screenshare/webrtcscreenshare.h"
#include "silentadvertiser.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <QCoroTask>

#include <atomic>
#include <cstdio>
#include <unistd.h>

using namespace velacast;
using namespace Qt::StringLiterals;

namespace {

// CPU seconds used by this process so far.
double cpuSeconds()
{
    // The command name in /proc/self/stat sits in parentheses and may contain spaces, so parsing
    // starts two characters after the last ')'. Index 0 is then field 3, so indexes 11 and 12 are
    // fields 14 and 15, user and system time in clock ticks. Dividing by ticks per second gives
    // seconds. An unreadable file gives 0.
    QFile stat(u"/proc/self/stat"_s);
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Wall-clock milliseconds since the epoch, not a per-process timer. Child processes print FIRST
// with this clock, and the parent subtracts its own start time from it, so both sides need the
// same clock.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Measures a window of `seconds` from one second after the first frame: frames counted by `frames`, CPU of this
// process. Prints "FIRST <ms>" at the first frame and "RESULT <fps> <cpu %>" at the end, then quits.
class Meter : public QObject
{
public:
    // Polls the frame counter every 5 ms, so the first frame is noticed within about that delay.
    Meter(std::function<quint64()> frames, int seconds) : m_frames(std::move(frames)), m_seconds(seconds)
    {
        connect(&m_poll, &QTimer::timeout, this, [this] { _tick(); });
        m_poll.start(5);
    }

private:
    // Has three phases: waiting for the first frame, a one-second settling period, then the
    // measured window. m_startFrames == 0 marks "window not started"; the count is already
    // positive by then.
    void _tick()
    {
        const quint64 frames = m_frames();
        if (frames > 0 && m_first < 0) {
            m_first = nowMs();
            std::printf("FIRST %lld\n", m_first);
            std::fflush(stdout);
        }
        if (m_first < 0)
            return;
        const qint64 since = nowMs() - m_first;
        if (m_startFrames == 0 && since >= 1000) {
            m_startFrames = frames;
            m_startCpu = cpuSeconds();
            m_startMs = nowMs();
        } else if (m_startFrames > 0 && since >= 1000 + m_seconds * 1000) {
            // The wall time is measured rather than assumed, because ticks arrive late. For
            // example, 240 frames over 8.0 s prints 30.0 fps, and 2.4 CPU seconds over the same
            // window prints 30.0, meaning 30% of one core.
            const double wall = (nowMs() - m_startMs) / 1000.0;
            std::printf("RESULT %.1f %.1f\n", (frames - m_startFrames) / wall, 100 * (cpuSeconds() - m_startCpu) / wall);
            std::fflush(stdout);
            QCoreApplication::exit(0);
        }
    }

    std::function<quint64()> m_frames;
    int m_seconds;
    QTimer m_poll;
    qint64 m_first = -1;
    quint64 m_startFrames = 0;
    double m_startCpu = 0;
    qint64 m_startMs = 0;
};

// Atomic because appsink callbacks run on a GStreamer streaming thread, while Meter reads the
// count on the main thread.
std::atomic<quint64> g_samples{0};

// Pulls each sample only to count it and drop it at once. Returning GST_FLOW_OK keeps the pipeline
// running.
GstFlowReturn countSample(GstAppSink *sink, gpointer)
{
    if (GstSample *sample = gst_app_sink_pull_sample(sink)) {
        gst_sample_unref(sample);
        ++g_samples;
    }
    return GST_FLOW_OK;
}

// Any parse failure ends the process with exit code 2. A pipeline can be returned with a
// recoverable error set, which is cleared here. The caller owns the returned pipeline, already set
// to PLAYING.
GstElement *launch(const QString &description)
{
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline) {
        std::fprintf(stderr, "pipeline: %s\n", error ? error->message : "?");
        std::exit(2);
    }
    g_clear_error(&error);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    return pipeline;
}

// udpsrc receives bare datagrams with no type, so these RTP caps are stated for the elements that
// follow it.
const char *rtpCaps = "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000";

// Runs this same binary in a viewer mode and records its stdout reports. first stays -1, and fps
// and cpu stay 0, if the child never reports.
struct Child
{
    QProcess process;
    qint64 first = -1;
    double fps = 0;
    double cpu = 0;

    void start(const QStringList &arguments)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The loop drains every complete line, since one signal may bring several lines or only
        // part of one. Words other than FIRST and RESULT, such as READY, are ignored.
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            while (process.canReadLine()) {
                const QList<QByteArray> words = process.readLine().trimmed().split(' ');
                if (words.value(0) == "FIRST")
                    first = words.value(1).toLongLong();
                else if (words.value(0) == "RESULT") {
                    fps = words.value(1).toDouble();
                    cpu = words.value(2).toDouble();
                }
            }
        });
        process.start(QCoreApplication::applicationFilePath(), arguments);
        process.waitForStarted();
    }
};

// Runs the event loop until `done` or `ms` passed.
void spin(const std::function<bool()> &done, int ms)
{
    const qint64 until = nowMs() + ms;
    while (!done() && nowMs() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A firstMs of -1 means no frame arrived.
struct Figures
{
    double fps = 0;
    qint64 firstMs = -1;
    double senderCpu = 0;
    double viewerCpu = 0;
};

// The sender's CPU over the viewer's window: from one second after the first frame, for `seconds`.
double senderCpuDuring(Child &viewer, int seconds)
{
    spin([&] { return viewer.first > 0; }, 15000);
    spin([] { return false; }, 1000);
    const double cpu = cpuSeconds();
    const qint64 start = nowMs();
    spin([&] { return viewer.process.state() == QProcess::NotRunning; }, seconds * 1000 + 5000);
    return 100 * (cpuSeconds() - cpu) / ((nowMs() - start) / 1000.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    gst_init(&argc, &argv);
    const QStringList args = app.arguments();
    // The first argument picks a child role. Anything else is taken as the run length in seconds.
    const QString mode = args.value(1);

    // Draws a moving ball on the Xvfb display so the capture always has changing content. This
    // child runs until it is killed.
    if (mode == u"--animate") {
        launch(u"videotestsrc pattern=ball is-live=true ! video/x-raw,width=1280,height=720,framerate=30/1 "
               "! ximagesink display=%1 sync=false"_s.arg(args.value(2)));
        return app.exec();
    }
    if (mode == u"--baseline-viewer") {
        // Argument 2 is the UDP port and argument 3 the window in seconds. Frames are counted from
        // the decode pipeline's element named "frames".
        GstElement *pipeline = launch(u"udpsrc address=127.0.0.1 port=%1 caps=\"%2\" ! rtpjitterbuffer latency=50 ! %3"_s
                                          .arg(args.value(2), QLatin1StringView(rtpCaps),
                                               WebRTCScreenShare::decodePipeline()));
        GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = countSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, nullptr, nullptr);
        // READY tells the parent this receiver is set up before the sender starts.
        std::printf("READY\n");
        std::fflush(stdout);
        Meter meter([] { return g_samples.load(); }, args.value(3).toInt());
        return app.exec();
    }
    if (mode == u"--webrtc-viewer") {
        WsMessagingService messaging;
        WebRTCScreenShare share(&messaging, {.loopbackOnly = true});
        // Starts viewing on the first WebRTC offer. Offers arriving while a view is active are
        // ignored.
        QObject::connect(&messaging, &MessagingService::messageReceived, &share, [&](const Json &message) {
            if (sessionmessages::messageType(message) == QLatin1StringView(sessionmessages::type::webrtcOffer) &&
                !share.isActive())
                share.startViewingWithOffer(message);
        });
        QCoro::waitFor(messaging.connectTo(u"127.0.0.1"_s, args.value(2).toInt()));
        std::printf("READY\n");
        std::fflush(stdout);
        // Counts frames decoded by the remote stream, or 0 while there is none.
        Meter meter([&] { return share.currentRemoteStream() ? share.currentRemoteStream()->framesDecoded() : 0; },
                    args.value(3).toInt());
        return app.exec();
    }

    const int seconds = args.value(1, u"8"_s).toInt();
    const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
    if (xvfb.isEmpty()) {
        std::printf("Xvfb is not installed\n");
        return 77;
    }
    // The display number is derived from the PID, giving 300 to 389, and the UDP port below gives
    // 40000 to 59999. This makes collisions between concurrent runs less likely.
    const int number = 300 + int(QCoreApplication::applicationPid() % 90);
    const QString display = u":%1"_s.arg(number);
    QProcess server;
    server.start(xvfb, {display, u"-screen"_s, u"0"_s, u"1280x720x24"_s, u"-nolisten"_s, u"tcp"_s});
    // Xvfb creates this socket file once it accepts clients, so its presence signals that the
    // display is ready. The wait lasts up to 10 s.
    spin([&] { return QFileInfo::exists(u"/tmp/.X11-unix/X%1"_s.arg(number)); }, 10000);
    QProcess animation;
    animation.start(QCoreApplication::applicationFilePath(), {u"--animate"_s, display});
    spin([] { return false; }, 1000);
    const int frameRate = 30;
    const int bitrate = 2'500'000;

    // Baseline: the same capture, encoding and decoding, as plain RTP over UDP on loopback.
    Figures baseline;
    {
        const int udpPort = 40000 + int(QCoreApplication::applicationPid() % 20000);
        Child viewer;
        viewer.start({u"--baseline-viewer"_s, QString::number(udpPort), QString::number(seconds)});
        // Waits up to 10 s for the viewer's READY line.
        viewer.process.waitForReadyRead(10000);
        viewer.process.readLine();
        // The clock starts before the sender pipeline is launched, so firstMs includes the
        // sender's startup.
        const qint64 start = nowMs();
        GstElement *sender = launch(WebRTCScreenShare::capturePipeline(display, frameRate, bitrate) +
                                    u" ! udpsink host=127.0.0.1 port=%1 sync=false"_s.arg(udpPort));
        baseline.senderCpu = senderCpuDuring(viewer, seconds);
        // The pipeline is set to NULL before the unref, so its resources are released.
        gst_element_set_state(sender, GST_STATE_NULL);
        gst_object_unref(sender);
        baseline.fps = viewer.fps;
        baseline.viewerCpu = viewer.cpu;
        baseline.firstMs = viewer.first > 0 ? viewer.first - start : -1;
    }

    // WebRTC: a sharer in this process, a viewer in another, signalling through a hub on loopback.
    Figures webrtc;
    {
        // The hub only carries signalling between the sharer here and the viewer child, on a free
        // loopback port.
        LocalTransportService hub(std::make_unique<bench::SilentAdvertiser>(), []() -> QCoro::Task<std::optional<QString>> { co_return u"127.0.0.1"_s; },
                                  LocalTransportService::Options{.port = 0});
        const Participant host(u"h"_s, u"H"_s, ParticipantRole::host, ParticipantStatus::connected, true);
        QCoro::waitFor(hub.advertiseSession(
            Session(u"S1"_s, u"482-QWE"_s, std::nullopt, true, false, {host}, {}, DateTime::now())));
        WsMessagingService messaging;
        QCoro::waitFor(messaging.connectTo(u"127.0.0.1"_s, hub.serverPort()));
        WebRTCScreenShare share(&messaging, {.display = display, .frameRate = frameRate, .bitrate = bitrate,
                                             .loopbackOnly = true});
        Child viewer;
        viewer.start({u"--webrtc-viewer"_s, QString::number(hub.serverPort()), QString::number(seconds)});
        // Waits for the viewer's first line, then gives it 300 ms before sharing starts.
        spin([&] { return viewer.process.canReadLine(); }, 10000);
        viewer.process.readLine();
        spin([] { return false; }, 300);
        const qint64 start = nowMs();
        share.startSharing();
        webrtc.senderCpu = senderCpuDuring(viewer, seconds);
        // The stop is awaited inside the block, before the hub and messaging objects are destroyed
        // at its end.
        QCoro::waitFor(share.stop());
        webrtc.fps = viewer.fps;
        webrtc.viewerCpu = viewer.cpu;
        webrtc.firstMs = viewer.first > 0 ? viewer.first - start : -1;
    }
    // Tears down the animation child and the X server started above.
    animation.kill();
    animation.waitForFinished();
    server.terminate();
    server.waitForFinished();

    std::printf("1280x720 at %d fps asked, VP8 %d kbit/s, %d s measured, CPU in %% of one core\n", frameRate,
                bitrate / 1000, seconds);
    std::printf("%-26s %8s %14s %12s %12s\n", "", "fps", "first frame", "sender CPU", "viewer CPU");
    const auto row = [](const char *name, const Figures &f) {
        std::printf("%-26s %8.1f %11lld ms %11.1f%% %11.1f%%\n", name, f.fps, f.firstMs, f.senderCpu, f.viewerCpu);
    };
    row("RTP over UDP (baseline)", baseline);
    row("WebRTC through the hub", webrtc);
    std::printf("ratios WebRTC/baseline: fps %.2f, sender CPU %.2f, viewer CPU %.2f\n", webrtc.fps / baseline.fps,
                webrtc.senderCpu / baseline.senderCpu, webrtc.viewerCpu / baseline.viewerCpu);
    // firstMs must also be non-negative, because -1 means no frame was seen.
    std::printf("goals: >= 25 fps %s, first frame < 1 s %s\n", webrtc.fps >= 25 ? "met" : "NOT met",
                webrtc.firstMs >= 0 && webrtc.firstMs < 1000 ? "met" : "NOT met");
    return 0;
}
