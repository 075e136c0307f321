/*
 * Runs a child process and gathers its merged output as complete lines. readOutput appends each
 * chunk to m_partial and moves finished lines into m_lines. waitForLine and waitForJson poll
 * m_lines with the event loop running, so readOutput keeps being called. stop and the destructor
 * kill the process and collect its last output.
 */
#include "support/lineprocess.h"

#include <QTest>

namespace velacast::test {

namespace {

// Only lines that start with '{' and parse, with exceptions off, to a JSON object count; anything
// else gives nullopt.
std::optional<Json> parseJsonLine(const QByteArray &line)
{
    if (!line.startsWith('{'))
        return std::nullopt;
    Json json = Json::parse(line.toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    return json;
}

} // namespace

LineProcess::LineProcess(const QStringList &command, QObject *parent)
    : QObject(parent)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // The handler is connected before start so no early output is missed.
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &LineProcess::readOutput);
    // command must not be empty, because its first entry is the program.
    m_process.start(command.constFirst(), command.mid(1));
    m_started = m_process.waitForStarted(5000);
}

LineProcess::~LineProcess()
{
    stop();
}

void LineProcess::write(const QByteArray &bytes)
{
    m_process.write(bytes);
}

bool LineProcess::waitForFinished(int timeoutMs)
{
    return QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
}

void LineProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
    // Output that arrived before the kill is read once more here, since no further event loop turn
    // may come.
    readOutput();
}

void LineProcess::readOutput()
{
    m_partial.append(m_process.readAllStandardOutput());
    qsizetype end;
    // For example, the buffer "ab\ncd" gives the line "ab" and keeps "cd" until its newline
    // arrives; a last line with no newline never reaches m_lines.
    while ((end = m_partial.indexOf('\n')) >= 0) {
        m_lines.append(m_partial.left(end));
        m_partial.remove(0, end + 1);
    }
}

std::optional<QByteArray> LineProcess::waitForLine(const std::function<bool(const QByteArray &)> &match,
                                                   int timeoutMs, qsizetype from, qsizetype *index)
{
    std::optional<QByteArray> found;
    qsizetype next = from;
    (void)QTest::qWaitFor(
        [&] {
            // next survives between polls, so each line is tested once. On timeout found stays
            // empty and *index is left unchanged.
            for (; next < m_lines.size(); ++next) {
                if (match(m_lines.at(next))) {
                    found = m_lines.at(next);
                    if (index)
                        *index = next;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

void LineProcess::send(const Json &command)
{
    write(QByteArray::fromStdString(command.dump()) + '\n');
}

std::optional<Json> LineProcess::waitForJson(const std::function<bool(const Json &)> &match, int timeoutMs,
                                             qsizetype from, qsizetype *index)
{
    std::optional<Json> found;
    waitForLine(
        [&](const QByteArray &line) {
            const auto json = parseJsonLine(line);
            if (json && match(*json)) {
                found = json;
                return true;
            }
            return false;
        },
        timeoutMs, from, index);
    return found;
}

QList<Json> LineProcess::jsonLines(qsizetype from) const
{
    QList<Json> result;
    for (qsizetype i = from; i < m_lines.size(); ++i) {
        if (auto json = parseJsonLine(m_lines.at(i)))
            result.append(std::move(*json));
    }
    return result;
}

} // namespace velacast::test
