#pragma once

#include "transfer/receive/directfilereceiverservice.h"

#include <QByteArrayView>
#include <QElapsedTimer>
#include <QFile>

namespace velacast {

// One POST to "/receive/upload" after its offset check: appends the body's chunks to the target file, reports
// progress, and gives the verdict and its acknowledgement at the end. Made by
// DirectFileReceiverService::beginHttpUpload; the HTTP binding only feeds it.
//
// A receive ends exactly once: by finish() after the whole body, or by fail() when the body broke off or storing
// failed. Destroying it before that ends it as broken off.
class HttpUploadReceive
{
public:
    ~HttpUploadReceive();
    HttpUploadReceive(const HttpUploadReceive &) = delete;
    HttpUploadReceive &operator=(const HttpUploadReceive &) = delete;

    // Writes the chunk completely. False when writing failed; the receive must then be ended with fail().
    [[nodiscard]] bool append(QByteArrayView chunk);
    // The target's descriptor for writing past this object (spliced bytes), positioned at its end, with everything
    // written through append() before on disk; -1 when there is none. Report such bytes with recordStored().
    [[nodiscard]] int storeDescriptor();
    // Count bytes written to storeDescriptor() as received. False when the receive is over.
    [[nodiscard]] bool recordStored(qint64 count);
    // The body ended normally.
    [[nodiscard]] directtransfer::UploadAck finish();
    // The body broke off or could not be stored: the answer is 500 with the verdict's reason ("exception").
    [[nodiscard]] directtransfer::UploadAck fail();

    [[nodiscard]] qint64 received() const { return m_received; }
    [[nodiscard]] const QString &transferId() const { return m_transferId; }

private:
    friend class DirectFileReceiverService;
    using ReceiveInfo = DirectFileReceiverService::ReceiveInfo;

    HttpUploadReceive(DirectFileReceiverService *service, QString transferId, ReceiveInfo info, qint64 received,
                      quint64 generation);
    // Opens the target: truncated when nothing is held yet, else for appending.
    bool open();
    directtransfer::UploadAck end(bool bodyComplete);

    QPointer<DirectFileReceiverService> m_service;
    QString m_transferId;
    ReceiveInfo m_info;
    quint64 m_generation;
    QFile m_file;
    ReceiveMetricsTracker m_tracker;
    qint64 m_received;
    QElapsedTimer m_clock;
    qint64 m_lastEventAt = 0;
    qint64 m_lastEventBytes;
    qint64 m_lastMessageAt = 0;
    qint64 m_lastMessageBytes;
    bool m_ended = false;
};

} // namespace velacast
