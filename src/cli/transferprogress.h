#pragma once

#include "clisupport.h"
#include "model/filetransfer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>

#include <deque>

namespace velacast::cli {

// What `send` shows while it runs. On a terminal: a line for every file that ended, and below them a live block with a
// bar for each file in flight and a total with speed and time left, redrawn a few times a second. Elsewhere: one
// plain line per file that ended and a total line now and then. With JSON: one object per event.
class TransferProgress : public QObject
{
public:
    explicit TransferProgress(Output output, QObject *parent = nullptr);
    ~TransferProgress() override;

    // The files about to go (a transfer's value tells its own size; these give the total from the start).
    void expect(int files, qint64 bytes);
    // A new value of a transfer of this send.
    void update(const FileTransfer &transfer);
    // Draws the last state and stops redrawing; the live block stays as it is.
    void finish();

    [[nodiscard]] bool knows(const QString &transferId) const { return m_entries.contains(transferId); }
    [[nodiscard]] int completedCount() const;
    [[nodiscard]] int unfinishedCount() const;
    // The transfers that did not complete, with their reasons.
    [[nodiscard]] QList<FileTransfer> unsuccessful() const;

private:
    struct Entry
    {
        FileTransfer latest;
        bool announced = false; // its end was printed
        qint64 lastEventMs = -1;
    };

    void _redraw();
    void _printEnd(Entry &entry);
    void _clearLiveBlock();
    [[nodiscard]] qint64 _bytesDone() const;
    [[nodiscard]] double _speed();

    Output m_output;
    QHash<QString, Entry> m_entries;
    QList<QString> m_order;
    int m_expectedFiles = 0;
    qint64 m_expectedBytes = 0;
    int m_liveLines = 0;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastPlainTotalMs = 0;
    std::deque<std::pair<qint64, qint64>> m_samples; // (ms, bytes done) over the last few seconds
    bool m_finished = false;
};

} // namespace velacast::cli
