/*
 * Keeps the latest value of each transfer of a send and turns it into output in one of three modes
 * chosen by the Output flags: JSON events, plain lines, or a terminal block redrawn by a 200 ms
 * timer instead of on each update. update() merges every new value into an entry kept in
 * first-arrival order, and the counts, unsuccessful() and the drawing all read these entries. An
 * ended file is printed once, through its announced flag, by update() in plain mode and by
 * _redraw() on a terminal; finish() stops the timer and draws one last time.
 */
#include "transferprogress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velacast::cli {

namespace {

constexpr int kMaxBars = 8;
// In JSON mode a transfer whose status stays the same emits at most one event per this many
// milliseconds.
constexpr qint64 kJsonProgressIntervalMs = 250;
constexpr qint64 kPlainTotalIntervalMs = 10000;

// A failed size query, or a terminal narrower than 40 columns, falls back to 80.
int terminalWidth()
{
    winsize size{};
    if (::ioctl(fileno(programOutput()), TIOCGWINSZ, &size) == 0 && size.ws_col >= 40)
        return size.ws_col;
    return 80;
}

QString bar(double fraction, int width)
{
    // Rounds to the nearest cell after clamping: a fraction of 0.37 at width 20 gives 7.4 + 0.5,
    // so 7 filled and 13 empty, and the bar always has width + 2 characters.
    const int filled = int(std::clamp(fraction, 0.0, 1.0) * width + 0.5);
    return u'[' + QString(filled, u'#') + QString(width - filled, u'-') + u']';
}

// A short text is padded to exactly width. A longer one keeps its end behind an ellipsis, so
// "abcdefghijkl" at width 5 becomes "…ijkl".
QString elide(const QString &text, int width)
{
    if (text.size() <= width)
        return text.leftJustified(width);
    return u"…"_s + text.right(width - 1);
}

std::string statusName(TransferStatus status)
{
    return enumName(status).toStdString();
}

} // namespace

TransferProgress::TransferProgress(Output output, QObject *parent)
    : QObject(parent)
    , m_output(output)
{
    m_clock.start();
    if (m_output.terminal && !m_output.json) {
        m_timer.setInterval(200);
        connect(&m_timer, &QTimer::timeout, this, &TransferProgress::_redraw);
        m_timer.start();
    }
}

TransferProgress::~TransferProgress() = default;

void TransferProgress::expect(int files, qint64 bytes)
{
    m_expectedFiles = files;
    m_expectedBytes = bytes;
}

void TransferProgress::update(const FileTransfer &transfer)
{
    // The first value of a transfer fixes its place in m_order, and that place sets the order of
    // the bars and of unsuccessful().
    auto it = m_entries.find(transfer.id());
    const bool isNew = it == m_entries.end();
    if (isNew) {
        it = m_entries.insert(transfer.id(), Entry{transfer});
        m_order.append(transfer.id());
    }
    Entry &entry = *it;
    const TransferStatus before = entry.latest.status();
    // A terminal value is kept; bytes only grow.
    if (!isNew && (isTerminal(before)
                   || (before == transfer.status() && entry.latest.transferredBytes() >= transfer.transferredBytes())))
        return;
    // A value with a new status but fewer bytes is still taken, yet keeps the larger byte count.
    const qint64 bytes = std::max(entry.latest.transferredBytes(), transfer.transferredBytes());
    entry.latest = transfer.copyWith({.transferredBytes = bytes});

    const qint64 now = m_clock.elapsed();
    if (m_output.json) {
        // A new transfer, a status change or a terminal status emits at once. Otherwise an event
        // waits until 250 ms have passed, so byte updates every 60 ms give about four events a
        // second.
        const bool statusChanged = isNew || before != transfer.status();
        if (statusChanged || now - entry.lastEventMs >= kJsonProgressIntervalMs || isTerminal(transfer.status())) {
            entry.lastEventMs = now;
            Json event{{"event", "transfer"},
                       {"id", transfer.id().toStdString()},
                       {"file", transfer.fileName().toStdString()},
                       {"size", transfer.fileSizeBytes()},
                       {"bytes", bytes},
                       {"status", statusName(transfer.status())}};
            if (transfer.currentSpeedBytesPerSecond())
                event["speed"] = *transfer.currentSpeedBytesPerSecond();
            if (transfer.errorMessage() && !transfer.errorMessage()->isEmpty())
                event["error"] = transfer.errorMessage()->toStdString();
            m_output.event(event);
        }
        return;
    }
    // Without a terminal the end line is printed as soon as the value arrives. On a terminal,
    // _redraw() prints it at its next tick, above the live block.
    if (isTerminal(transfer.status()) && !m_output.terminal)
        _printEnd(entry);
    if (!m_output.terminal && now - m_lastPlainTotalMs >= kPlainTotalIntervalMs) {
        m_lastPlainTotalMs = now;
        // Clamped only for the division, so an expected total of 0 does not divide by zero.
        const qint64 total = std::max(m_expectedBytes, qint64(1));
        m_output.line(u"progress %1 of %2 (%3%), %4/s"_s.arg(formatBytes(double(_bytesDone())),
                                                               formatBytes(double(m_expectedBytes)))
                          .arg(int(100.0 * double(_bytesDone()) / double(total)))
                          .arg(formatBytes(_speed())));
    }
}

void TransferProgress::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_timer.stop();
    // The live block is not cleared here, so the last drawing stays on screen.
    if (m_output.terminal && !m_output.json)
        _redraw();
}

int TransferProgress::completedCount() const
{
    return int(std::count_if(m_entries.cbegin(), m_entries.cend(),
                             [](const Entry &e) { return e.latest.status() == TransferStatus::completed; }));
}

int TransferProgress::unfinishedCount() const
{
    return int(std::count_if(m_entries.cbegin(), m_entries.cend(),
                             [](const Entry &e) { return !isTerminal(e.latest.status()); }));
}

// In m_order, so failures are listed in the order their transfers first appeared. Transfers still
// running count as well.
QList<FileTransfer> TransferProgress::unsuccessful() const
{
    QList<FileTransfer> result;
    for (const QString &id : m_order) {
        const FileTransfer &t = m_entries.value(id).latest;
        if (t.status() != TransferStatus::completed)
            result.append(t);
    }
    return result;
}

void TransferProgress::_printEnd(Entry &entry)
{
    if (entry.announced)
        return;
    entry.announced = true;
    const FileTransfer &t = entry.latest;
    if (t.status() == TransferStatus::completed)
        m_output.line(u"sent  %1  (%2)"_s.arg(t.fileName(), formatBytes(double(t.fileSizeBytes()))));
    else
        m_output.line(u"FAILED  %1: %2"_s.arg(t.fileName(),
                                              describeTransferError(t.errorMessage().value_or(enumName(t.status())))));
}

qint64 TransferProgress::_bytesDone() const
{
    qint64 done = 0;
    for (const Entry &e : m_entries)
        done += e.latest.status() == TransferStatus::completed ? e.latest.fileSizeBytes() : e.latest.transferredBytes();
    return done;
}

double TransferProgress::_speed()
{
    const qint64 now = m_clock.elapsed();
    const qint64 done = _bytesDone();
    m_samples.emplace_back(now, done);
    // Each call adds a sample and drops those older than five seconds, keeping at least two. The
    // speed is then the average over that window: 1,000,000 bytes at 3000 ms and 3,000,000 at 8000
    // ms give 2,000,000 × 1000 / 5000 = 400,000 B/s.
    while (m_samples.size() > 2 && now - m_samples.front().first > 5000)
        m_samples.pop_front();
    const auto &[then, before] = m_samples.front();
    // With a single sample, or two from the same millisecond, the speed is 0.
    return now > then ? double(done - before) * 1000.0 / double(now - then) : 0.0;
}

void TransferProgress::_clearLiveBlock()
{
    if (m_liveLines > 0) {
        // ANSI sequences move the cursor up to the first line of the block and erase to the end of
        // the screen, so the next drawing replaces it.
        const QByteArray up = "\x1b[" + QByteArray::number(m_liveLines) + "F\x1b[J";
        std::fwrite(up.constData(), 1, std::size_t(up.size()), programOutput());
        m_liveLines = 0;
    }
}

void TransferProgress::_redraw()
{
    // The old block goes first; otherwise the end lines printed next would land below stale bars.
    _clearLiveBlock();
    // Files that ended since the last drawing become permanent lines above the live block.
    for (const QString &id : std::as_const(m_order)) {
        Entry &entry = m_entries[id];
        if (isTerminal(entry.latest.status()))
            _printEnd(entry);
    }
    const int width = terminalWidth();
    const int nameWidth = std::max(10, width - 50);
    int bars = 0, running = 0;
    QStringList lines;
    for (const QString &id : std::as_const(m_order)) {
        const FileTransfer &t = m_entries.value(id).latest;
        if (t.status() != TransferStatus::inProgress)
            continue;
        ++running;
        // running counts every file in flight, but only the first kMaxBars get a line: 11 in
        // flight give 8 bars and "3 more".
        if (bars++ >= kMaxBars)
            continue;
        const double fraction = t.fileSizeBytes() > 0 ? double(t.transferredBytes()) / double(t.fileSizeBytes()) : 0;
        lines.append(elide(t.fileName(), nameWidth) + u' ' + bar(fraction, 20) + u' '
                     + u"%1%"_s.arg(int(fraction * 100), 3) + u' '
                     + formatBytes(t.currentSpeedBytesPerSecond().value_or(0)) + u"/s"_s);
    }
    if (running > kMaxBars)
        lines.append(u"… and %1 more files in flight"_s.arg(running - kMaxBars));
    const qint64 done = _bytesDone();
    const double speed = _speed();
    // The total is never below what is done, so the fraction stays at most 1 when more bytes
    // arrive than were expected.
    const qint64 total = std::max(m_expectedBytes, done);
    const double fraction = total > 0 ? double(done) / double(total) : (m_finished ? 1.0 : 0.0);
    const int ended = int(std::count_if(m_entries.cbegin(), m_entries.cend(),
                                        [](const Entry &e) { return isTerminal(e.latest.status()); }));
    const QString totals = u"%1% %2 of %3, %4/s, %5 left, %6/%7 files"_s.arg(int(fraction * 100))
                               .arg(formatBytes(double(done)), formatBytes(double(total)), formatBytes(speed),
                                    formatDuration(speed > 0 ? double(total - done) / speed : -1))
                               .arg(ended)
                               .arg(std::max(m_expectedFiles, int(m_entries.size())));
    // The bar takes what the line leaves free.
    const int barWidth = int(std::clamp<qsizetype>(width - 1 - totals.size() - 9, 8, 30));
    lines.append(u"Total "_s + bar(fraction, barWidth) + u' ' + totals);
    for (const QString &line : std::as_const(lines))
        m_output.line(line.left(width - 1));
    m_liveLines = int(lines.size());
}

} // namespace velacast::cli
