// SHA-256 of a large warm file: sha256OfFile against coreutils' sha256sum on the same file, in the same run.
// Usage: bench_sha256 [existing file]   (without one, a 1 GiB file is made in a temporary folder and removed after)

#include "platform/sha256.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// One mebibyte: the block size for writing and reading, and the divisor that turns a byte count
// into MiB.
constexpr qint64 kMiB = 1024 * 1024;

// Writes whole 1 MiB blocks until at least `size` bytes are written, so a size of 1.5 MiB gives 2
// MiB. The generator is seeded with 1, so the same size always gives the same content. Returns
// false if the open fails or a block is written short, and otherwise returns the result of the
// final flush.
bool makeFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(kMiB, Qt::Uninitialized);
    QRandomGenerator random(1);
    for (qint64 written = 0; written < size; written += block.size()) {
        // fillRange counts 32-bit words, so the byte size is divided by 4: 1 MiB needs 262144
        // words.
        random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (file.write(block) != block.size())
            return false;
    }
    return file.flush();
}

// Reads the file once so both contenders find it in the page cache.
void warm(const QString &path)
{
    QFile file(path);
    // Unbuffered skips QFile's own buffer; the only point of the read is to pull the pages into
    // the system cache.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return;
    const auto buffer = std::make_unique<char[]>(kMiB);
    // The bytes are thrown away; the loop stops at end of file (0) or on a read error (-1).
    while (file.read(buffer.get(), kMiB) > 0) {
    }
}

// One contender's digest and the wall time it took.
struct Run
{
    QString hex;
    double seconds = 0;
};

Run ours(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    const auto hex = velacast::platform::sha256OfFile(path);
    // A failed hash (nullopt) becomes an empty digest, which main treats as a mismatch. The timed
    // span includes opening the file.
    return {hex.value_or(QString()), timer.nsecsElapsed() / 1e9};
}

Run coreutils(const QString &tool, const QString &path)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    // The timer is already running, so sha256sum's time includes starting its process.
    process.start(tool, {path});
    // -1 waits with no time limit.
    process.waitForFinished(-1);
    const double seconds = timer.nsecsElapsed() / 1e9;
    // sha256sum prints the 64 hex digits followed by the file name; left(64) keeps only the digits
    // so they can be compared with ours.
    return {QString::fromLatin1(process.readAllStandardOutput().left(64)), seconds};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString tool = QStandardPaths::findExecutable(u"sha256sum"_s);
    if (tool.isEmpty()) {
        std::fprintf(stderr, "sha256sum not found\n");
        return 1;
    }

    QTemporaryDir dir; // removed with everything in it on return
    QString path;
    if (argc > 1) {
        path = QString::fromLocal8Bit(argv[1]);
    } else {
        if (!dir.isValid()) {
            std::fprintf(stderr, "no temporary folder\n");
            return 1;
        }
        path = dir.filePath(u"bench_sha256.bin"_s);
        std::printf("making a 1 GiB file in %s\n", qPrintable(dir.path()));
        std::fflush(stdout);
        if (!makeFile(path, 1024 * kMiB)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return 1;
        }
    }
    // Measured before warming, e.g. a 1 GiB file gives 1024.0.
    const double mib = QFile(path).size() / double(kMiB);
    warm(path);

    // Alternate the two, three rounds each, and keep each one's best.
    Run bestOurs, bestTool;
    // Round 0 always sets the best values. Otherwise the default of 0 seconds would beat every
    // real run.
    for (int round = 0; round < 3; ++round) {
        const Run a = ours(path);
        const Run b = coreutils(tool, path);
        // A single empty or differing digest ends the benchmark with exit code 1, and no rates are
        // printed.
        if (a.hex.isEmpty() || a.hex != b.hex) {
            std::fprintf(stderr, "digests differ: ours %s, sha256sum %s\n", qPrintable(a.hex), qPrintable(b.hex));
            return 1;
        }
        if (round == 0 || a.seconds < bestOurs.seconds)
            bestOurs = a;
        if (round == 0 || b.seconds < bestTool.seconds)
            bestTool = b;
    }

    // Rate is MiB over the best seconds, e.g. 1024 MiB in 2.0 s gives 512.0 MiB/s; a ratio above 1
    // means sha256OfFile was faster.
    const double oursRate = mib / bestOurs.seconds;
    const double toolRate = mib / bestTool.seconds;
    std::printf("file: %.0f MiB, sha256 %s\n", mib, qPrintable(bestOurs.hex));
    std::printf("sha256OfFile: %8.1f MiB/s (%.3f s)\n", oursRate, bestOurs.seconds);
    std::printf("sha256sum:    %8.1f MiB/s (%.3f s)\n", toolRate, bestTool.seconds);
    std::printf("ratio ours/sha256sum: %.2f\n", oursRate / toolRate);
    return 0;
}
