#pragma once

#include "model/json.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <functional>
#include <optional>

namespace velacast::test {

// A child process whose output (stdout and stderr merged) is read line by line while the test's event loop runs.
// The process is killed when this object goes.
class LineProcess : public QObject
{
    Q_OBJECT
public:
    // Starts `command` (program first). Check started().
    explicit LineProcess(const QStringList &command, QObject *parent = nullptr);
    ~LineProcess() override;

    [[nodiscard]] bool started() const { return m_started; }
    [[nodiscard]] QString errorString() const { return m_process.errorString(); }
    [[nodiscard]] const QList<QByteArray> &lines() const { return m_lines; }
    [[nodiscard]] QByteArray output() const { return m_lines.join('\n'); }
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }

    void write(const QByteArray &bytes);
    // Waits up to timeoutMs for the process to end by itself, with the event loop running.
    bool waitForFinished(int timeoutMs);
    // Kills the process and waits for its end.
    void stop();

    // The first line at index `from` or later that satisfies `match`, waiting up to timeoutMs while the event loop
    // runs. `index` receives its position.
    std::optional<QByteArray> waitForLine(const std::function<bool(const QByteArray &)> &match, int timeoutMs,
                                          qsizetype from = 0, qsizetype *index = nullptr);

    // Lines that are JSON objects, for programs that report in JSON lines.
    void send(const Json &command);
    std::optional<Json> waitForJson(const std::function<bool(const Json &)> &match, int timeoutMs,
                                    qsizetype from = 0, qsizetype *index = nullptr);
    [[nodiscard]] QList<Json> jsonLines(qsizetype from = 0) const;

private:
    void readOutput();

    QProcess m_process;
    QByteArray m_partial;
    QList<QByteArray> m_lines;
    bool m_started = false;
};

} // namespace velacast::test
