/*
 * Writes one upload body into its target file and turns its end into an acknowledgement. Bytes
 * arrive either through append() or through the raw descriptor from storeDescriptor(), which are
 * then counted with recordStored(). Each counted step goes through the pacer and may report
 * progress to the host. m_ended makes the first of finish(), fail(), cancel() or supersede() the
 * only real ending. end() closes the file, releases the transfer, asks the host for the verdict
 * and then reports the upload as ended, while supersede() only stops and reports nothing.
 */
#include "transfer/receive/httpuploadreceive.h"

#include <QFileInfo>
#include <QStorageInfo>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace velacast {

namespace dt = directtransfer;

namespace {

// Why storing failed: "storage_full" when the disk of the file has no room for the rest of it, else "exception".
QString storeFailureReason(const QString &savePath, qint64 received, qint64 size)
{
    const QStorageInfo storage(QFileInfo(savePath).absolutePath());
    // With nothing left to store (size 0 or already reached), one byte is asked for, so only a
    // full disk counts; e.g. size 100, received 40 needs 60, and 50 free bytes give storage_full.
    const qint64 needed = size > received ? size - received : 1;
    // A negative or invalid reading means the free space is unknown, and that falls back to
    // "exception".
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < needed)
        return QString::fromLatin1(dt::reason::storageFull);
    return QString::fromLatin1(dt::reason::exception);
}

} // namespace

// Tracker and pacer start from the bytes already held, so a resumed upload measures its speed and
// byte steps from its offset, not from zero.
HttpUploadReceive::HttpUploadReceive(ReceiveHost *host, QString transferId, ReceiveInfo info, qint64 received,
                                     quint64 generation)
    : m_host(host), m_transferId(std::move(transferId)), m_info(std::move(info)), m_generation(generation),
      m_file(m_info.savePath), m_tracker(received), m_pacer(received), m_received(received)
{
}

HttpUploadReceive::~HttpUploadReceive()
{
    // An upload dropped without an ending still gets a verdict, as broken off, through fail().
    if (!m_ended)
        (void)fail();
}

bool HttpUploadReceive::open()
{
    // Nothing held means leftover bytes in the file are discarded; otherwise new bytes go after
    // the held ones.
    const QIODevice::OpenMode mode =
        m_received < 1 ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::WriteOnly | QIODevice::Append;
    return m_file.open(mode);
}

bool HttpUploadReceive::append(QByteArrayView chunk)
{
    if (m_ended || !m_file.isOpen())
        return false;
    qint64 written = 0;
    // A write may take only part of the chunk, so the rest is retried; a write of zero or less
    // fails without ending the receive.
    while (written < chunk.size()) {
        const qint64 n = m_file.write(chunk.data() + written, chunk.size() - written);
        if (n <= 0)
            return false;
        written += n;
    }
    return recordStored(chunk.size());
}

int HttpUploadReceive::storeDescriptor()
{
#ifdef __linux__
    // The flush puts earlier append() bytes on disk before raw writes through the descriptor,
    // which would otherwise land ahead of them.
    if (m_ended || !m_file.isOpen() || !m_file.flush())
        return -1;
    const int fd = m_file.handle();
    if (fd < 0)
        return -1;
    // Splicing refuses append-mode files; nothing else writes this file, so writing at its end is the same.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return -1;
    if (flags & O_APPEND) {
        // Moving to the end first keeps writes at the file's end once append mode is cleared.
        if (::lseek(fd, 0, SEEK_END) < 0 || ::fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0)
            return -1;
    }
    return fd;
#else
    // Without a descriptor the caller has to use append().
    return -1;
#endif
}

bool HttpUploadReceive::recordStored(qint64 count)
{
    if (m_ended || !m_file.isOpen())
        return false;
    m_received += count;
    // With the host gone, bytes are still counted, but nothing is reported.
    if (!m_host)
        return true;
    // The speed is sampled only for an event; a report that is due only as a message gets an empty
    // snapshot.
    const auto due = m_pacer.next(m_received, m_info.size);
    if (due.event || due.message)
        m_host->reportProgress(m_info, m_received, due, due.event ? m_tracker.record(m_received) : TransferSpeedSnapshot{});
    return true;
}

dt::UploadAck HttpUploadReceive::finish()
{
    return end(true);
}

dt::UploadAck HttpUploadReceive::fail()
{
    return end(false);
}

void HttpUploadReceive::abortConnection()
{
    // Taking the callback out lets it run at most once, even when both supersede() and cancel()
    // reach it.
    if (const auto abort = std::exchange(m_abortConnection, nullptr))
        abort();
}

void HttpUploadReceive::supersede()
{
    if (m_ended)
        return;
    // Marked ended before the abort, so the aborted body wait cannot write, release the transfer
    // or ask for a verdict; the newer receive owns the transfer.
    m_ended = true;
    // The connection goes first: the request's body wait then ends without touching the file again.
    abortConnection();
    m_file.close();
}

void HttpUploadReceive::cancel(const QString &reason)
{
    if (m_ended)
        return;
    abortConnection();
    (void)end(false, reason.isEmpty() ? QString::fromLatin1(dt::reason::cancelled) : reason);
}

dt::UploadAck HttpUploadReceive::end(bool bodyComplete, const QString &cancelReason)
{
    const qint64 size = m_info.size;
    // A second ending reports nothing again and only answers with a store failure.
    if (m_ended)
        return dt::UploadAck::storeFailure(m_transferId, QString::fromLatin1(dt::reason::exception), m_received, size);
    m_ended = true;

    // The body counts as stored only if it ended normally and both flush and close succeeded.
    bool stored = bodyComplete;
    if (m_file.isOpen()) {
        stored = m_file.flush() && stored;
        m_file.close();
        stored = stored && m_file.error() == QFileDevice::NoError;
    }
    if (!m_host)
        return dt::UploadAck::storeFailure(m_transferId, QString::fromLatin1(dt::reason::exception), m_received, size);
    // The transfer is released before the verdict, so a newer receive can claim it while the
    // verdict runs.
    m_host->releaseTransfer(m_transferId, this);

    const TransferSpeedSnapshot speed = m_tracker.finalize(m_received);
    dt::UploadAck ack;
    // A cancellation wins over a complete body: its verdict always has ok set to false.
    if (!cancelReason.isEmpty()) {
        const auto verdict =
            m_host->finishReceive(m_info, speed, false, cancelReason, m_received, {.cancelled = true});
        ack = dt::UploadAck::verdict(m_transferId, false, verdict.reason, verdict.received, size);
    } else if (stored) {
        // Size 0 accepts any count; otherwise the count must match exactly, e.g. 900 of 1000 gives
        // "incomplete".
        const bool ok = size == 0 || m_received == size;
        const auto verdict = m_host->finishReceive(
            m_info, speed, ok, ok ? QString() : QString::fromLatin1(dt::reason::incomplete), m_received, {});
        ack = dt::UploadAck::verdict(m_transferId, verdict.ok, verdict.reason, verdict.received, size);
    } else {
        const auto verdict = m_host->finishReceive(m_info, speed, false,
                                                   storeFailureReason(m_info.savePath, m_received, size), m_received,
                                                   {});
        ack = dt::UploadAck::storeFailure(m_transferId, verdict.reason, verdict.received, size);
    }
    // Only an ended POST reaches this; a superseded one never does.
    m_host->httpUploadEnded(m_transferId, m_generation, m_info.savePath);
    return ack;
}

} // namespace velacast
