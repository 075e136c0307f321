/*
 * Turns QML calls into file sends and offer answers for the current session. Recipient ids are
 * checked again against the live participant list, and picked files, folders or dropped URLs
 * become TransferFileInput lists, with folder entries nested under the folder's name and sorted.
 * _startSend hands both to the registry's file sender through mergeSendStream, which is not
 * awaited and feeds each streamed FileTransfer value into the session controller's state. Folder
 * sends first await the folder access service for each folder, so they run as a coroutine that
 * checks the controller still exists after each wait. Offers arrive as QVariantMaps and go through
 * toJson before they are described for display or answered over the messaging client.
 */
#include "transfersendcontroller.h"

#include "protocol/limits.h"
#include "protocol/sessionmessages.h"
#include "session/serviceregistry.h"
#include "shell/appcontext.h"
#include "transfer/filetransferservice.h"
#include "transfers/transferformat.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velacast::app {

namespace sm = velacast::sessionmessages;

namespace {
// Round-trips the map through compact JSON text; text that Json cannot parse gives an empty
// object, so every reader below sees an object with no members rather than a discarded value.
Json toJson(const QVariantMap &map)
{
    const QByteArray text = QJsonDocument::fromVariant(map).toJson(QJsonDocument::Compact);
    Json json = Json::parse(text.toStdString(), nullptr, false);
    return json.is_discarded() ? Json::object() : json;
}

// A whole number of bytes; a number with a fraction is cut, anything else gives nothing.
std::optional<qint64> byteCount(const Json &object, const char *key)
{
    // present() is only asked of objects; a missing member, a non-object or a non-number all give
    // nullopt.
    const Json *value = object.is_object() ? jsonmember::present(object, key) : nullptr;
    if (!value || !value->is_number())
        return std::nullopt;
    // The clamp keeps the cast within qint64: 1.5e19 becomes 9e18, and 2.7 becomes 2 because the
    // cast truncates toward zero.
    if (value->is_number_float())
        return qint64(std::clamp(value->get<double>(), -9.0e18, 9.0e18));
    // Unsigned values above INT64_MAX are capped at INT64_MAX; signed values are taken as they
    // are.
    return value->is_number_unsigned() ? qint64(std::min<quint64>(value->get<quint64>(), quint64(INT64_MAX)))
                                       : value->get<qint64>();
}

QString text(const Json &object, const char *key)
{
    // Gives an empty string for a non-object, or when optionalString finds no value for the key.
    return object.is_object() ? jsonmember::optionalString(object, key).value_or(QString()) : QString();
}

QString lastComponent(const QString &path)
{
    // cleanPath drops a trailing slash first, so "/a/b/" gives "b"; a path with no slash gives
    // lastIndexOf -1, so mid(0) returns the whole path.
    const QString cleaned = QDir::cleanPath(path);
    return cleaned.mid(cleaned.lastIndexOf(u'/') + 1);
}
} // namespace

TransferSendController::TransferSendController(QObject *parent)
    : QObject(parent)
{
}

TransferSendController::~TransferSendController() = default;

void TransferSendController::classBegin()
{
    // classBegin runs before QML sets any property, so the registry is known before the first
    // call. It may still be null, which is why every method below checks m_registry.
    m_registry = AppContext::of(qmlEngine(this))->registry();
}

QVariantMap TransferSendController::prepareSend() const
{
    // With no registry there is no state; both cases give the same error as having no session.
    const SessionState *state = m_registry ? &m_registry->sessionController()->state() : nullptr;
    if (!state || !state->currentSession)
        return {{u"error"_s, qtTrId("noActiveSession")}};
    QVariantList eligible;
    bool someoneReceiveOnly = false;
    // Participants are visited in session order. The local device is never a recipient, and
    // receive-only participants only decide which error text is shown.
    for (const Participant &p : state->currentSession->participants()) {
        if (p.isLocalDevice())
            continue;
        if (p.isReceiveOnly()) {
            someoneReceiveOnly = true;
            continue;
        }
        eligible.append(QVariantMap{{u"id"_s, p.id()}, {u"name"_s, p.displayName()}});
    }
    if (eligible.isEmpty())
        return {{u"error"_s, qtTrId(someoneReceiveOnly ? "othersReceiveOnly" : "noOtherParticipants")}};
    return {{u"recipients"_s, eligible}};
}

QList<Participant> TransferSendController::_recipients(const QStringList &ids) const
{
    QList<Participant> recipients;
    const SessionState *state = m_registry ? &m_registry->sessionController()->state() : nullptr;
    if (!state || !state->currentSession)
        return recipients;
    for (const Participant &p : state->currentSession->participants()) {
        // Ids from QML are matched against the live list, so an id that has left or has become
        // receive-only since prepareSend is dropped. Repeated ids do not repeat a recipient,
        // because the loop runs over participants rather than ids.
        if (!p.isLocalDevice() && !p.isReceiveOnly() && ids.contains(p.id()))
            recipients.append(p);
    }
    return recipients;
}

QList<TransferFileInput> TransferSendController::_fileInputs(const QList<QUrl> &files)
{
    QList<TransferFileInput> inputs;
    for (const QUrl &url : files) {
        // A non-file URL gives an empty path and is skipped; the URI is rebuilt from the local
        // path.
        const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
        if (path.isEmpty())
            continue;
        inputs.append(TransferFileInput{.uri = QUrl::fromLocalFile(path), .displayName = lastComponent(path)});
    }
    return inputs;
}

QList<TransferFileInput> TransferSendController::_folderInputs(const PickedFolderFiles &folder)
{
    QString root = folder.folderName.trimmed();
    if (root.isEmpty())
        root = u"Folder"_s;
    QList<TransferFileInput> inputs;
    inputs.reserve(folder.entries.size());
    for (const FolderAccessEntry &entry : folder.entries) {
        // Empty segments are skipped, so a folder named " Photos " with the entry "trip//x.jpg/"
        // gives "Photos/trip/x.jpg".
        QStringList parts{root};
        for (const QString &part : entry.relativePath.split(u'/', Qt::SkipEmptyParts))
            parts.append(part);
        inputs.append(TransferFileInput{.uri = QUrl::fromLocalFile(entry.path),
                                        .displayName = lastComponent(entry.path),
                                        .relativePath = parts.join(u'/')});
    }
    // Code unit by code unit; a prefix sorts first.
    std::stable_sort(inputs.begin(), inputs.end(), [](const TransferFileInput &a, const TransferFileInput &b) {
        // Every input built here has a relative path, so the display-name fallback gives an empty
        // key only for inputs without one.
        const QString &ka = a.relativePath ? *a.relativePath : a.displayName.value_or(QString());
        const QString &kb = b.relativePath ? *b.relativePath : b.displayName.value_or(QString());
        // The compare is case-sensitive, so "Z.txt" sorts before "a.txt". The stable sort keeps
        // entries with equal paths in the order the folder listed them.
        return QStringView(ka).compare(QStringView(kb), Qt::CaseSensitive) < 0;
    });
    return inputs;
}

void TransferSendController::sendFiles(const QStringList &recipientIds, const QList<QUrl> &files)
{
    // Nothing is reported when no recipient or file is left, because _startSend then returns false
    // without a message.
    _startSend(_recipients(recipientIds), _fileInputs(files));
}

void TransferSendController::sendFolder(const QStringList &recipientIds, const QUrl &folder)
{
    // Named values only: GCC 12 destroys a temporary handed to a coroutine's by-value parameter twice.
    const QList<QUrl> files;
    const QList<QUrl> folders{folder};
    // The call returns at the coroutine's first suspension; the send goes on after each folder
    // pick completes.
    _sendFolderAndDropped(recipientIds, files, folders);
}

void TransferSendController::sendDropped(const QStringList &recipientIds, const QList<QUrl> &urls)
{
    QList<QUrl> files;
    QList<QUrl> folders;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        (QFileInfo(url.toLocalFile()).isDir() ? folders : files).append(url);
    }
    _sendFolderAndDropped(recipientIds, files, folders);
}

QCoro::Task<> TransferSendController::_sendFolderAndDropped(QStringList recipientIds, QList<QUrl> files,
                                                            QList<QUrl> folders)
{
    // The controller can be destroyed while the coroutine is suspended, for example when the
    // screen goes away; self is checked after each await before any member is used.
    QPointer<TransferSendController> self(this);
    // Loose files come first, so they precede every folder's contents in the one send.
    QList<TransferFileInput> inputs = _fileInputs(files);
    for (const QUrl &folder : std::as_const(folders)) {
        // The folder was chosen already (dialog or drop): the pick only lists it.
        const QString path = folder.toLocalFile();
        // A named picker (see sendFolder); its coroutine reads no capture after its first suspension.
        const FolderAccessService::FolderPicker picker = [path]() -> QCoro::Task<std::optional<QString>> {
            co_return path;
        };
        const FolderPickResult picked = co_await FolderAccessService::pickFolderFiles(picker);
        if (!self)
            co_return;
        // A failed pick ends the whole send, including the files already gathered.
        if (picked.failed()) {
            Q_EMIT message(qtTrId("folderPickUnavailable"));
            co_return;
        }
        // No folder means nothing to add for this entry; the remaining folders are still picked.
        if (!picked.folder)
            continue;
        const QList<TransferFileInput> folderInputs = _folderInputs(*picked.folder);
        // An empty folder is reported, but the other inputs are still sent.
        if (folderInputs.isEmpty()) {
            Q_EMIT message(qtTrId("folderEmpty"));
            continue;
        }
        inputs.append(folderInputs);
    }
    // Recipients are resolved after all the awaits, so they reflect who is in the session at that
    // point.
    _startSend(_recipients(recipientIds), inputs);
}

bool TransferSendController::_startSend(const QList<Participant> &recipients, const QList<TransferFileInput> &inputs)
{
    // Every early return here gives false and emits no message.
    if (!m_registry || recipients.isEmpty() || inputs.isEmpty())
        return false;
    const SessionState &state = m_registry->sessionController()->state();
    if (!state.currentSession)
        return false;
    // The local participant is the sender of the transfer; without one nothing is sent.
    const std::optional<Participant> local = state.localParticipant();
    if (!local)
        return false;
    // In anonymous mode recipients see the masked device name; otherwise no display name is
    // passed.
    const std::optional<QString> displayName = state.currentSession->isAnonymousMode()
        ? std::optional<QString>(qtTrId("maskedDevice"))
        : std::nullopt;
    // Not awaited: the send outlives this call and the screen.
    mergeSendStream(m_registry->sessionController(), m_registry->fileSender(), inputs, *local,
                    state.currentSession->id(), recipients, displayName, true);
    // The message reports that the send has started, not that it has finished.
    Q_EMIT message(qtTrId("sendingInProgress"));
    return true;
}

QCoro::Task<> mergeSendStream(SessionController *controller, FileTransferService *sender,
                              QList<TransferFileInput> files, Participant local, QString sessionId,
                              QList<Participant> recipients, std::optional<QString> senderDisplayName,
                              bool askRecipientsFirst)
{
    // The session controller may be destroyed while the stream is awaited; guard is checked after
    // each value.
    QPointer<SessionController> guard(controller);
    // Transfers leave a session's list only with the session itself: a value seen in this send is held as long as
    // the session it was added to is current.
    const QString startSessionId = sessionId;
    // Holds the ids this send has already seen: the first value for an id adds the transfer, and
    // later values update it.
    QSet<QString> seen;
    try {
        auto stream = sender->sendFiles(std::move(files), std::move(local), std::move(sessionId),
                                        std::move(recipients), std::move(senderDisplayName), askRecipientsFirst);
        for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
            if (!guard)
                co_return;
            const FileTransfer &value = *it;
            const auto &session = guard->state().currentSession;
            if (!seen.contains(value.id())) {
                seen.insert(value.id());
                // A first value is added only while the session the send started in is still
                // current, yet its id is marked as seen either way.
                if (session && session->id() == startSessionId)
                    guard->addFileTransfer(value);
                continue;
            }
            // Later values copy status, progress, byte counts, both speeds and the error text into
            // the held transfer.
            guard->updateFileTransfer(value.id(), value.status(),
                                      {.progress = value.progress(),
                                       .transferredBytes = value.transferredBytes(),
                                       .currentSpeedBytesPerSecond = value.currentSpeedBytesPerSecond(),
                                       .averageSpeedBytesPerSecond = value.averageSpeedBytesPerSecond(),
                                       .errorMessage = value.errorMessage()});
        }
    } catch (const std::exception &error) {
        // An exception thrown by the stream ends the merge with a log line; transfers keep
        // whatever state was last merged.
        qInfo().noquote() << "[UPLOAD] send stopped:" << error.what();
    }
}

void TransferSendController::answerOffer(const QVariantMap &offer, bool accept)
{
    if (!m_registry)
        return;
    // The offer is converted once and used both for the answer and for the removal.
    const Json json = toJson(offer);
    SessionController *controller = m_registry->sessionController();
    // The responder is the local participant in the current state; when there is none the answer
    // has a null responder.
    m_registry->messaging()->send(_offerAnswer(json, accept, controller->state().localParticipant()));
    // Answered here: the summary card no longer asks. (The host's coordinator also drops it when the answer passes
    // its hub; a guest would otherwise keep showing it until the session ends.)
    const auto member = [&json](const char *key) -> std::optional<QString> {
        const QString value = text(json, key);
        return value.isEmpty() ? std::nullopt : std::optional(value);
    };
    const bool isBatch = jsonmember::optionalString(json, "type") == u"file_offer_batch";
    // A batch is removed by its batchId and a single offer by its transferId, and only when that
    // id is present.
    if (isBatch ? member("batchId").has_value() : member("transferId").has_value())
        controller->removeFileOffer(isBatch ? std::nullopt : member("transferId"),
                                    isBatch ? member("batchId") : std::nullopt);
}

QVariantMap TransferSendController::describeOffer(const QVariantMap &offer, bool isBatch)
{
    return _describeOffer(toJson(offer), isBatch);
}

QVariantMap TransferSendController::_describeOffer(const Json &offer, bool isBatch)
{
    QString fromName = text(offer, "fromName");
    if (fromName.isEmpty())
        fromName = qtTrId("defaultUserName");
    if (!isBatch) {
        QString fileName = text(offer, "fileName");
        if (fileName.isEmpty())
            fileName = qtTrId("fileFallbackName");
        return {{u"fromName"_s, fromName},
                {u"fileName"_s, fileName},
                {u"sizeText"_s, TransferFormat::_formatSize(byteCount(offer, "size").value_or(0))}};
    }
    QVariantList lines;
    qint64 sum = 0;
    // A missing or non-array "files" member leaves lines empty and sum at zero.
    const Json *files = offer.is_object() ? jsonmember::present(offer, "files") : nullptr;
    if (files && files->is_array()) {
        for (const Json &item : *files) {
            if (!item.is_object())
                continue;
            // A file is named by its relative path if there is one, then by its file name, then by
            // the fallback text.
            QString name = text(item, "relativePath");
            if (name.isEmpty())
                name = text(item, "fileName");
            if (name.isEmpty())
                name = qtTrId("fileFallbackName");
            const qint64 size = byteCount(item, "size").value_or(0);
            sum += size;
            // Gives lines such as "• docs/a.txt (…)" with the formatted size in brackets; items
            // that are not objects add no line.
            lines.append(QString(u"\u2022 "_s + name + u" ("_s + TransferFormat::_formatSize(size) + u')'));
        }
    }
    // A numeric fileCount wins; otherwise the count is the number of lines built above.
    const qint64 count = byteCount(offer, "fileCount").value_or(lines.size());
    const std::optional<qint64> total = byteCount(offer, "totalSize");
    return {{u"fromName"_s, fromName},
            {u"count"_s, count},
            {u"totalText"_s, TransferFormat::_formatSize(total && *total >= 1 ? *total : sum)},
            {u"lines"_s, lines}};
}

Json TransferSendController::_offerAnswer(const Json &offer, bool accept, const std::optional<Participant> &local)
{
    const bool isBatch = jsonmember::optionalString(offer, "type") == u"file_offer_batch";
    const std::optional<QString> responderId = local ? std::optional(local->id()) : std::nullopt;
    if (isBatch) {
        // A missing batchId is answered with an empty id.
        return sm::FileOfferBatchResponseMessage{jsonmember::optionalString(offer, "batchId").value_or(QString()),
                                                 accept, responderId}
            .toJson();
    }
    const QString transferId = jsonmember::optionalString(offer, "transferId").value_or(QString());
    // A declined offer carries no address and no port.
    if (!accept)
        return sm::FileOfferResponseMessage{transferId, false, responderId, std::nullopt, std::nullopt}.toJson();
    // An accepted offer carries the local host address and the local file port when one is set,
    // else the default direct receive port.
    return sm::FileOfferResponseMessage{transferId, true, responderId,
                                        local ? local->hostAddress() : std::nullopt,
                                        local && local->filePort() ? *local->filePort() : int(limits::directReceivePort)}
        .toJson();
}

} // namespace velacast::app
