#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace velacast::test {

struct ProcessResult
{
    bool started = false;
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end while the event loop keeps turning, so that it may talk to servers of this process.
// Kills it after timeoutMs.
ProcessResult runProcess(const QString &program, const QStringList &arguments, int timeoutMs = 30000,
                         const QByteArray &stdinData = {});

} // namespace velacast::test
