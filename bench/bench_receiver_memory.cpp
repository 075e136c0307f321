// Peak memory of the direct receiver while it takes one large POST from curl on loopback.
//
//   bench_receiver_memory [MiB]      (default 2048)
//
// The body comes from a sparse file, so nothing large is prepared in memory or on disk beforehand; the receiver writes
// the whole body into its save folder below a temporary directory, which is removed at the end. Printed: the process's
// peak resident set (VmHWM) before and after the upload, and the receive speed next to a baseline measured in the same
// run (the same number of bytes copied from the sparse file to a file of the same disk by this process).
#include "benchfigures.h"
#include "platform/fixedplatformfolders.h"
#include "transfer/receive/directfilereceiverservice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace velacast;
using namespace velacast::bench;
using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 2048;
    const qint64 size = mib * 1024 * 1024;
    constexpr qint64 limitKiB = 64 * 1024;

    QTemporaryDir root;
    const QString source = root.filePath(u"source.bin"_s);
    if (!makeSparseFile(source, size)) {
        std::fprintf(stderr, "cannot make the sparse source file\n");
        return 2;
    }

    const double baselineSeconds = copySeconds(source, root.filePath(u"baseline.bin"_s));
    QFile::remove(root.filePath(u"baseline.bin"_s));

    platform::FixedPlatformFolders folders({root.filePath(u"support"_s), root.filePath(u"Downloads"_s),
                                            root.filePath(u"Documents"_s), root.filePath(u"tmp"_s)});
    DirectFileReceiverService receiver(folders, 0);
    int progressMessages = 0;
    if (!receiver.start(u"me"_s, [&progressMessages](const Json &message) {
            if (message.value("type", std::string()) == "file_progress")
                ++progressMessages;
        })) {
        std::fprintf(stderr, "receiver did not start: %s\n", qPrintable(receiver.errorString()));
        return 2;
    }
    directtransfer::ResumeQuery query;
    query.transferId = u"bench"_s;
    query.fileName = u"big.bin"_s;
    query.size = size;
    query.fromId = u"peer"_s;
    query.toId = u"me"_s;
    receiver.handleSessionMessage(query.toJson());

    const qint64 idleKiB = statusKiB("VmHWM:");
    QProcess curl;
    QEventLoop loop;
    QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    curl.start(u"curl"_s, {u"-sS"_s, u"--noproxy"_s, u"*"_s, u"-X"_s, u"POST"_s, u"-T"_s, source, u"-H"_s,
                           u"x-velacast-offset: 0"_s,
                           u"http://127.0.0.1:"_s + QString::number(receiver.serverPort())
                               + u"/receive/upload?transferId=bench"_s});
    loop.exec();
    const double seconds = timer.elapsed() / 1000.0;
    const qint64 peakKiB = statusKiB("VmHWM:");
    const QByteArray ack = curl.readAllStandardOutput();
    const qint64 saved = QFile(receiver.saveDir() + u"/big.bin"_s).size();

    std::printf("body                 %lld MiB (sparse source, curl -T, loopback)\n", mib);
    std::printf("acknowledgement      %s\n", ack.constData());
    std::printf("saved bytes          %lld (%s)\n", saved, saved == size ? "complete" : "WRONG");
    std::printf("progress messages    %d\n", progressMessages);
    std::printf("VmHWM idle           %.1f MiB\n", idleKiB / 1024.0);
    std::printf("VmHWM after upload   %.1f MiB (limit %.0f MiB): %s\n", peakKiB / 1024.0, limitKiB / 1024.0,
                peakKiB < limitKiB ? "under" : "OVER");
    std::printf("peak / idle          %.2f\n", double(peakKiB) / double(idleKiB));
    std::printf("receive speed        %.0f MiB/s (%.2f s)\n", mib / seconds, seconds);
    std::printf("baseline file copy   %.0f MiB/s (%.2f s)\n", mib / baselineSeconds, baselineSeconds);
    std::printf("receive / baseline   %.2f\n", baselineSeconds / seconds);
    return peakKiB < limitKiB && saved == size ? 0 : 1;
}
