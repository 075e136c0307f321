/*
 * Runs a program to its end inside a nested event loop, so servers in this process keep answering
 * it.
 */
#include "support/processrun.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

namespace velacast::test {

ProcessResult runProcess(const QString &program, const QStringList &arguments, int timeoutMs,
                         const QByteArray &stdinData)
{
    ProcessResult result;
    QProcess process;
    QEventLoop loop;
    // The connections and the timer are set up before start, so an early finish or a start failure
    // still ends the loop.
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    process.start(program, arguments);
    if (!stdinData.isEmpty())
        process.write(stdinData);
    // Closing stdin gives the program end of input, so a program that reads stdin does not wait
    // forever.
    process.closeWriteChannel();
    // If start has already failed, exec is skipped, since no signal would quit the loop before the
    // timeout.
    if (process.state() != QProcess::NotRunning || process.error() != QProcess::FailedToStart)
        loop.exec();
    result.started = process.error() != QProcess::FailedToStart;
    // A program still running here was stopped by the timer, so it is killed and finished stays
    // false.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
    } else {
        result.finished = result.started && process.exitStatus() == QProcess::NormalExit;
    }
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace velacast::test
