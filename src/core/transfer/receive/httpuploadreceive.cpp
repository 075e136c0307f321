#include "transfer/receive/httpuploadreceive.h"

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace velacast {

namespace dt = directtransfer;

HttpUploadReceive::HttpUploadReceive(DirectFileReceiverService *service, QString transferId, ReceiveInfo info,
                                     qint64 received, quint64 generation)
    : m_service(service), m_transferId(std::move(transferId)), m_info(std::move(info)), m_generation(generation),
      m_file(m_info.savePath), m_tracker(received), m_received(received), m_lastEventBytes(received),
      m_lastMessageBytes(received)
{
    m_clock.start();
}

HttpUploadReceive::~HttpUploadReceive()
{
    if (!m_ended)
        (void)fail();
}

bool HttpUploadReceive::open()
{
    const QIODevice::OpenMode mode =
        m_received < 1 ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::WriteOnly | QIODevice::Append;
    return m_file.open(mode);
}

bool HttpUploadReceive::append(QByteArrayView chunk)
{
    if (m_ended || !m_file.isOpen())
        return false;
    qint64 written = 0;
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
        if (::lseek(fd, 0, SEEK_END) < 0 || ::fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0)
            return -1;
    }
    return fd;
#else
    return -1;
#endif
}

bool HttpUploadReceive::recordStored(qint64 count)
{
    if (m_ended || !m_file.isOpen())
        return false;
    m_received += count;
    if (!m_service)
        return true;

    const qint64 now = m_clock.elapsed();
    const qint64 size = m_info.size;
    if (m_received >= size || m_received - m_lastEventBytes >= dt::kProgressByteStep
        || now - m_lastEventAt >= dt::kReceiverEventInterval.count()) {
        m_service->_emitIncomingTransferProgress(m_info, m_received, m_tracker.record(m_received));
        m_lastEventAt = now;
        m_lastEventBytes = m_received;
    }
    if (m_received >= size || m_received - m_lastMessageBytes >= dt::kProgressByteStep
        || now - m_lastMessageAt >= dt::kReceiverMessageInterval.count()) {
        m_service->_sendProgressMessage(m_info, m_received);
        m_lastMessageAt = now;
        m_lastMessageBytes = m_received;
    }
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

dt::UploadAck HttpUploadReceive::end(bool bodyComplete)
{
    const qint64 size = m_info.size;
    if (m_ended)
        return dt::UploadAck::storeFailure(m_transferId, QString::fromLatin1(dt::reason::exception), m_received, size);
    m_ended = true;

    bool stored = bodyComplete;
    if (m_file.isOpen()) {
        stored = m_file.flush() && stored;
        m_file.close();
        stored = stored && m_file.error() == QFileDevice::NoError;
    }
    if (!m_service)
        return dt::UploadAck::storeFailure(m_transferId, QString::fromLatin1(dt::reason::exception), m_received, size);

    const TransferSpeedSnapshot speed = m_tracker.finalize(m_received);
    dt::UploadAck ack;
    if (stored) {
        const bool ok = size == 0 || m_received == size;
        const auto result = m_service->_finalizeReceive(
            m_info, speed, ok, ok ? QString() : QString::fromLatin1(dt::reason::incomplete), m_received, {});
        ack = dt::UploadAck::verdict(m_transferId, result.ok, result.reason, result.received, size);
    } else {
        const auto result = m_service->_finalizeReceive(m_info, speed, false,
                                                        QString::fromLatin1(dt::reason::exception), m_received, {});
        ack = dt::UploadAck::storeFailure(m_transferId, result.reason, result.received, size);
    }
    m_service->_endPendingHttpUpload(m_transferId, m_generation, m_info.savePath);
    return ack;
}

} // namespace velacast
