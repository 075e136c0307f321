#pragma once

#include "model/filetransfer.h"
#include "model/json.h"
#include "model/participant.h"
#include "transfer/folderaccessservice.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QQmlParserStatus>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace velacast {
class FileTransferService;
class ServiceRegistry;
class SessionController;
}

namespace velacast::app {

// What the session screen does to send files and to answer offers. The screen asks prepareSend() who can receive,
// lets the user choose recipients and then files, a folder or what was dropped on the window, and hands both here:
// the files go to the session's file sender, which offers them to each recipient and uploads them once accepted,
// and every value of its stream is merged into the session state (the screen's transfers panel shows them). Each
// send runs on after the call returns; it ends with its stream, also when the screen goes away.
class TransferSendController : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
public:
    explicit TransferSendController(QObject *parent = nullptr);
    ~TransferSendController() override;

    void classBegin() override;
    void componentComplete() override {}

    // Who may receive now: {"recipients": [{id, name}]} with the eligible participants in session order, or
    // {"error": text} when nobody can (no session, everybody else receive-only, nobody else).
    Q_INVOKABLE [[nodiscard]] QVariantMap prepareSend() const;
    // Sends the picked files (file URLs, in the picker's order) to the participants with these ids.
    Q_INVOKABLE void sendFiles(const QStringList &recipientIds, const QList<QUrl> &files);
    // Sends every file of a picked folder under the folder's name, in path order.
    Q_INVOKABLE void sendFolder(const QStringList &recipientIds, const QUrl &folder);
    // Sends what was dropped on the window: files as picked files, folders as picked folders, all in one send.
    Q_INVOKABLE void sendDropped(const QStringList &recipientIds, const QList<QUrl> &urls);
    // Answers an offer (the offer message as a map) through the session's messaging client, and takes it off the
    // pending offers.
    Q_INVOKABLE void answerOffer(const QVariantMap &offer, bool accept);
    // What an offer sheet shows of an offer message: fromName, and for a single offer fileName and sizeText, for a
    // batch count, totalText and lines ("• path (size)"). Missing or mistyped members take their defaults.
    Q_INVOKABLE [[nodiscard]] static QVariantMap describeOffer(const QVariantMap &offer, bool isBatch);

    // One input per local file, in order; URLs without a local path are left out.
    [[nodiscard]] static QList<TransferFileInput> _fileInputs(const QList<QUrl> &files);
    // The inputs of a picked folder: relative paths under the folder's trimmed name ("Folder" when blank), sorted by
    // relative path.
    [[nodiscard]] static QList<TransferFileInput> _folderInputs(const PickedFolderFiles &folder);
    // The answer to an offer message: a "file_offer_response" for a single offer, a "file_offer_batch_response"
    // for a batch, from `local` (null responder when there is none).
    [[nodiscard]] static Json _offerAnswer(const Json &offer, bool accept, const std::optional<Participant> &local);
    [[nodiscard]] static QVariantMap _describeOffer(const Json &offer, bool isBatch);

Q_SIGNALS:
    // A short message for the screen to show.
    void message(const QString &text);

private:
    // The participants with these ids in session order, eligible ones only.
    [[nodiscard]] QList<Participant> _recipients(const QStringList &ids) const;
    QCoro::Task<> _sendFolderAndDropped(QStringList recipientIds, QList<QUrl> files, QList<QUrl> folders);
    // Hands the inputs to the sender; false when there is no session or nothing to send.
    bool _startSend(const QList<Participant> &recipients, const QList<TransferFileInput> &inputs);

    ServiceRegistry *m_registry = nullptr;
};

// Drains a sender's stream into the session state: a value of a transfer the session holds updates it, the first
// value of a new one adds it, and values of a transfer that went with its session change nothing.
QCoro::Task<> mergeSendStream(SessionController *controller, FileTransferService *sender, QList<TransferFileInput> files,
                              Participant local, QString sessionId, QList<Participant> recipients,
                              std::optional<QString> senderDisplayName, bool askRecipientsFirst);

} // namespace velacast::app
