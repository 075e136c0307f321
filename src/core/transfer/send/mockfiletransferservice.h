#pragma once

#include "transfer/filetransferservice.h"

namespace velacast {

// The simulated sender handed out while no session is current: sends nothing, only makes progress values.
class MockFileTransferService : public FileTransferService
{
    Q_OBJECT
public:
    using FileTransferService::FileTransferService;

    // Per input, in order: an inProgress value at 0, then every 50 ms a value 65,536 bytes further (clamped to the
    // size; 5 MiB when the file does not exist), and a completed value. transferredBytes stays 0 throughout.
    QCoro::AsyncGenerator<FileTransfer> sendFiles(QList<TransferFileInput> files, Participant sender,
                                                  QString sessionId, QList<Participant> recipients,
                                                  std::optional<QString> senderDisplayName = {},
                                                  bool askRecipientsFirst = false) override;
    QCoro::Task<> clearPendingTransfers() override;

    // By the lower-cased name's ending: jpg/jpeg, png, gif, mp4, pdf, zip; else "application/octet-stream".
    [[nodiscard]] static QString _guessMime(const QString &name);
};

} // namespace velacast
