#pragma once

#include "protocol/directtransferprotocol.h"
#include "transfer/receive/receivehost.h"

#include <QByteArrayView>
#include <QFile>
#include <QPointer>

#include <functional>

namespace velacast {

// One POST to "/receive/upload" after its offset check: appends the body's chunks to the target file, reports
// progress, and gives the verdict and its acknowledgement at the end. Made by
// DirectFileReceiverService::beginHttpUpload; the HTTP binding only feeds it.
//
// A receive ends exactly once: by finish() after the whole body, by fail() when the body broke off or storing
// failed, by cancel() when the sender cancelled, or by supersede() when a newer query or POST took the transfer over
// (then without any verdict: the file is left to the newer exchange). Destroying it before that ends it as broken off.
class HttpUploadReceive : public ActiveReceive
{
public:
    HttpUploadReceive(ReceiveHost *host, QString transferId, ReceiveInfo info, qint64 received, quint64 generation);
    ~HttpUploadReceive() override;
    HttpUploadReceive(const HttpUploadReceive &) = delete;
    HttpUploadReceive &operator=(const HttpUploadReceive &) = delete;

    // Opens the target: truncated when nothing is held yet, else for appending.
    [[nodiscard]] bool open();
    // Called when the receive is superseded or cancelled, before its file closes: ends the request's connection.
    void setConnectionAbort(std::function<void()> abort) { m_abortConnection = std::move(abort); }

    // Writes the chunk completely. False when writing failed or the receive is over; it must then be ended with
    // fail().
    [[nodiscard]] bool append(QByteArrayView chunk);
    // The target's descriptor for writing past this object (spliced bytes), positioned at its end, with everything
    // written through append() before on disk; -1 when there is none. Valid until the receive ends. Report such
    // bytes with recordStored().
    [[nodiscard]] int storeDescriptor();
    // Count bytes written to storeDescriptor() as received. False when the receive is over.
    [[nodiscard]] bool recordStored(qint64 count);
    // The body ended normally.
    [[nodiscard]] directtransfer::UploadAck finish();
    // The body broke off or could not be stored: the answer is 500 with the verdict's reason ("exception").
    [[nodiscard]] directtransfer::UploadAck fail();

    void supersede() override;
    void cancel(const QString &reason) override;

    [[nodiscard]] qint64 received() const { return m_received; }
    [[nodiscard]] const QString &transferId() const { return m_transferId; }
    [[nodiscard]] bool ended() const { return m_ended; }

private:
    directtransfer::UploadAck end(bool bodyComplete, const QString &cancelReason = {});
    void abortConnection();

    QPointer<ReceiveHost> m_host;
    QString m_transferId;
    ReceiveInfo m_info;
    quint64 m_generation;
    QFile m_file;
    ReceiveMetricsTracker m_tracker;
    ReceiveProgressPacer m_pacer;
    qint64 m_received;
    std::function<void()> m_abortConnection;
    bool m_ended = false;
};

} // namespace velacast
