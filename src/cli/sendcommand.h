#pragma once

#include "clisupport.h"
#include "model/filetransfer.h"
#include "model/participant.h"
#include "transfer/send/pendingoutgoingtransfer.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

namespace velacast::cli {

class TransferProgress;

// `velacast-cli send --to TARGET PATH...`: joins the target's session as a guest, sends the files (folders with their
// structure) to its host, waits until every transfer ended and leaves.
//
// Interrupted sends continue where they stopped: an upload that did not finish keeps the sender's record (the
// outgoing transfer registry of this program), and the receiver keeps the partial file under the same transfer id. A
// later send of the same file to the same device takes the record into the new session, and the sender's restore
// continues it from the receiver's partial instead of starting a new file.
class SendCommand : public QObject
{
public:
    SendCommand(ServiceRegistry *registry, Output output, QString target, QStringList paths,
                QObject *parent = nullptr);
    ~SendCommand() override;

    QCoro::Task<int> run();
    // Ctrl-C: stops the uploads where they are (nothing is cancelled, so everything stays resumable) and leaves.
    void interrupt();

private:
    struct Target
    {
        QString sessionId;
        QString code;
        QString host;
        int port = 0;
        QString name;
    };

    int _collectInputs();
    QCoro::Task<std::optional<Target>> _resolveTarget();
    void _adoptInterruptedUploads(const QString &sessionId, const QString &localId);
    QCoro::Task<std::optional<Participant>> _waitForHost(const Target &target);
    QCoro::Task<> _sendFresh(QList<TransferFileInput> files, Participant local, QString sessionId,
                             Participant recipient);
    QCoro::Task<int> _leave(int status);
    void _fail(const QString &text, const Json &extra = {});

    ServiceRegistry *m_registry;
    Output m_output;
    QString m_targetText;
    QStringList m_paths;
    QList<TransferFileInput> m_inputs;
    qint64 m_totalBytes = 0;
    // Records of interrupted uploads of these inputs, taken into this session, by source path + "\n" + relative path.
    QHash<QString, QList<PendingOutgoingTransfer>> m_resumable;
    QSet<QString> m_tracked; // transfer ids of this send
    TransferProgress *m_progress = nullptr;
    std::optional<QString> m_joinRefused;
    int m_resolveStatus = exitFailed; // why no target was found: a bad link or address is a usage error
    bool m_interrupted = false;
    bool m_freshDone = true;
};

} // namespace velacast::cli
