#pragma once

#include "model/filetransfer.h"
#include "model/participant.h"

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <stdexcept>

namespace velacast {

// The two operations that screens call on whichever sender the service registry handed out: the real sender of a
// session or the simulated one used while no session is current.
class FileTransferService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~FileTransferService() override = default;

    // Sends every file to every recipient and yields each new value of every transfer it makes, in order. The
    // stream ends when all work of the call is done; destroying it while it waits for its next value stops the
    // work there. Failures of single transfers arrive as values (failed/cancelled), not as exceptions; only the
    // simulated sender ends its stream with an UnsupportedTransferInput for an input that is no local file.
    // `askRecipientsFirst` offers the files to each recipient and waits for the answer also inside a session (the
    // session screen asks; quick send does not).
    virtual QCoro::AsyncGenerator<FileTransfer> sendFiles(QList<TransferFileInput> files, Participant sender,
                                                          QString sessionId, QList<Participant> recipients,
                                                          std::optional<QString> senderDisplayName = {},
                                                          bool askRecipientsFirst = false) = 0;

    // Forgets every unfinished upload kept for a later restore, in memory and on disk.
    virtual QCoro::Task<> clearPendingTransfers() = 0;
};

// An input that the simulated sender cannot read (not a local file); names the URI's scheme.
class UnsupportedTransferInput : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace velacast
