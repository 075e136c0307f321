#pragma once

#include "model/filetransfer.h"
#include "model/json.h"
#include "model/participant.h"
#include "model/session.h"
#include "transfer/filetransferservice.h"
#include "transfer/send/preparedoutgoingtransfer.h"

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace velacast {

class MessagingService;

// The file sender of a session. For every file and recipient it asks the recipient's direct receiver, through
// session messages, from which byte to continue, then streams the file from there in one HTTP POST to the
// receiver's port and reads the JSON acknowledgement; up to three attempts, each renegotiating the offset. Every
// outgoing transfer is reported as a sequence of FileTransfer values (direction upload). An upload that did not
// finish keeps a record on disk so that restorePendingTransfers() can continue it later in the same run.
//
// The sender never holds more of a file than a few read pieces, and never uses a proxy.
//
// Uploads keep the sender's state alive while they run, so the object may be destroyed at any time; dispose()
// (also run by the destructor) aborts every connection, after which uploads end quickly as failed.
class WsFileTransferService : public FileTransferService
{
    Q_OBJECT
public:
    // `messaging` carries the session messages (not owned; may go away first). Records of unfinished uploads go to
    // "outgoing_transfer_registry" under `applicationSupportDir` (empty: kept in memory only).
    WsFileTransferService(MessagingService *messaging, QString applicationSupportDir, QObject *parent = nullptr);
    ~WsFileTransferService() override;

    // Missing inputs give a failed value at once. Then, recipient after recipient: a pending value per file, the
    // batch offer when `sessionId` is empty or `askRecipientsFirst` is set (declined or unanswered in 30 s: every
    // file cancelled), and the files' uploads one after another. An empty recipient list sends nothing.
    QCoro::AsyncGenerator<FileTransfer> sendFiles(QList<TransferFileInput> files, Participant sender,
                                                  QString sessionId, QList<Participant> recipients,
                                                  std::optional<QString> senderDisplayName = {},
                                                  bool askRecipientsFirst = false) override;
    QCoro::Task<> clearPendingTransfers() override;

    // Marks the transfer cancelled, forgets its record, tells the receiver (`file_transfer_cancel`) and wakes the
    // upload wherever it waits; the upload then ends with a cancelled value.
    QCoro::Task<> cancelTransfer(QString transferId);
    // `file_offer_batch_response` (and single-file `file_offer_response`) from a recipient.
    void handleOfferResponse(const Json &message);
    // `file_resume_response` from a receiver; answers from anyone but the asked receiver are dropped.
    void handleResumeResponse(const Json &message);
    // Continues the unfinished uploads of this session whose receiver is reachable now; reports refused records as
    // failed values on incomingTransfer(). Returns once every record was examined; the uploads run on.
    QCoro::Task<> restorePendingTransfers(Session session);
    // Aborts every connection, stops the offer timers and ends the incomingTransfer() stream.
    void dispose();
    // How long an upload may go without the receiver taking body bytes before that attempt fails (and the next one,
    // if any, starts after the usual pause). 30 s unless set.
    void setStallLimit(std::chrono::milliseconds limit);

    // The dedupe key of an input within one sendFiles call: "relative:", "path:" or "uri:" followed by the
    // normalised relative path, the path or the URI.
    [[nodiscard]] static QString _dedupeKeyForInput(const TransferFileInput &input);

Q_SIGNALS:
    // The incomingTransfers stream: every value of restored uploads and the failed values of refused records.
    void incomingTransfer(const velacast::FileTransfer &transfer);

public:
    struct State;

private:
    static QCoro::AsyncGenerator<FileTransfer> _sendPreparedTransfer(std::shared_ptr<State> state,
                                                                     PreparedOutgoingTransfer prepared,
                                                                     QString senderDisplayName);
    static QCoro::Task<> _runRestore(std::shared_ptr<State> state, PreparedOutgoingTransfer prepared,
                                     QString senderDisplayName);

    std::shared_ptr<State> m_state;
};

} // namespace velacast
