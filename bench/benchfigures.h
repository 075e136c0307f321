#pragma once

// Figures shared by the benchmarks: this process's memory from /proc and a file-copy baseline.

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>

namespace velacast::bench {

// A value of /proc/self/status in KiB ("VmHWM:" the peak resident set, "VmRSS:" the current one); -1 when unknown.
inline qint64 statusKiB(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines)
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Seconds this process takes to copy one file to another in 256 KiB pieces; -1 when a file cannot be opened.
inline double copySeconds(const QString &from, const QString &to)
{
    QElapsedTimer timer;
    timer.start();
    QFile in(from), out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return -1;
    for (;;) {
        const QByteArray chunk = in.read(256 * 1024);
        if (chunk.isEmpty())
            break;
        out.write(chunk);
    }
    out.close();
    return timer.elapsed() / 1000.0;
}

// Makes `path` a sparse file of `size` bytes (reads as zeros, takes no disk space); false when it cannot.
inline bool makeSparseFile(const QString &path, qint64 size)
{
    QFile sparse(path);
    return sparse.open(QIODevice::WriteOnly) && sparse.resize(size);
}

} // namespace velacast::bench
