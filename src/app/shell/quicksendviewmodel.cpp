/*
 * Drives quick send. It mirrors the device service's nearby list into maps for QML and arms a
 * single-shot timer while exactly one device is listed and shared files are pending. A send copies
 * the shared files into the quick-send folder, joins the device's session as a guest, and polls
 * for a remote participant with a host and file port. It then offers the files and awaits the
 * outcome that a separate consumer coroutine decides. Unless the object was destroyed during a
 * suspension, the send ends by leaving the session, calling cleanup() and emitting finished().
 */
#include "quicksendviewmodel.h"

#include "appcontext.h"
#include "shareintentcontroller.h"

#include "l10n/messageformat.h"
#include "platform/platformfolders.h"
#include "platform/preferencestore.h"
#include "platform/uuid.h"
#include "protocol/sessionmessages.h"
#include "session/deviceservice.h"
#include "session/serviceregistry.h"
#include "transfer/filetransferservice.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace velacast::app {

namespace sm = velacast::sessionmessages;

namespace {

// The one outcome of a send: whichever of the stream, the first-record limit and the overall limit decides first.
class SendOutcome : public QObject
{
    Q_OBJECT
public:
    // The first decision wins; later calls from the stream, the first-record timer or the overall
    // limit are ignored, so settled() is emitted at most once.
    void decide(std::optional<QString> error)
    {
        if (decided)
            return;
        decided = true;
        this->error = std::move(error);
        Q_EMIT settled();
    }

    bool decided = false;
    // Set by the stream on its first record; the first-record timer fails the send only while this
    // is still false.
    bool recordArrived = false;
    std::optional<QString> error;

Q_SIGNALS:
    void settled();
};

// "name (2).ext" for the second file of that name.
QString numberedName(const QString &name, int number)
{
    const QFileInfo info(name);
    // The complete suffix is everything after the first dot: "a.tar.gz" with 2 gives base "a" and
    // "a (2).tar.gz", and "a" with 2 gives "a (2)".
    const QString suffix = info.completeSuffix();
    const QString base = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
    return base + u" ("_s + QString::number(number) + u')' + (suffix.isEmpty() ? QString() : u'.' + suffix);
}

} // namespace

QuickSendViewModel::QuickSendViewModel(QObject *parent)
    : QObject(parent)
    , m_autoSendTimer(new QTimer(this))
{
    m_autoSendTimer->setSingleShot(true);
    // Everything is checked again when the timer fires, because the list, the pending files or the
    // send state may have changed during the delay. The only device must still be the one seen
    // when the timer was armed.
    connect(m_autoSendTimer, &QTimer::timeout, this, [this] {
        if (m_isSending || m_autoSendTriggered || !m_shareIntent || !m_shareIntent->hasPendingFiles()
            || m_devices.size() != 1 || m_devices.constFirst().id != m_autoSendDeviceId)
            return;
        // Marked before the send starts, and nothing here clears the flag again, so the automatic
        // send happens at most once per view model.
        m_autoSendTriggered = true;
        _sendTo(m_devices.constFirst());
    });
}

QuickSendViewModel::~QuickSendViewModel()
{
    disconnect(m_devicesSubscription);
}

void QuickSendViewModel::classBegin()
{
    // Services are fetched here rather than in the constructor, because qmlEngine(this) needs the
    // context that QML gives the object while creating it.
    AppContext *context = AppContext::of(qmlEngine(this));
    m_registry = context->registry();
    m_shareIntent = context->shareIntentController();
    // Without a registry nothing is subscribed, the device list stays empty, and _sendTo returns
    // at once.
    if (!m_registry)
        return;
    m_autoSendTimer->setInterval(m_options.autoSendDelay);
    m_registry->startDeviceService();
    DeviceService *devices = m_registry->deviceService();
    m_devicesSubscription = connect(devices, &DeviceService::nearbyDevicesChanged, this, &QuickSendViewModel::_onDevices);
    // Seeds the list with the devices already known, since the signal only reports later changes.
    _onDevices(devices->nearbyDevices());
}

void QuickSendViewModel::_onDevices(const QList<NearbyDevice> &devices)
{
    m_devices = devices;
    // Rebuilt from scratch, so removed devices disappear; an unnamed device gets the label
    // "VelaCast <code>".
    m_deviceMaps.clear();
    for (const NearbyDevice &device : devices) {
        m_deviceMaps.append(QVariantMap{
            {u"id"_s, device.id},
            {u"label"_s, device.name.isEmpty() ? u"VelaCast "_s + device.code : device.name},
            {u"host"_s, device.host},
            {u"code"_s, device.code},
        });
    }
    Q_EMIT devicesChanged();
    // Every list change restarts the delay, so the automatic send fires autoSendDelay after the
    // last change.
    _scheduleAutoSendIfEligible();
}

void QuickSendViewModel::_scheduleAutoSendIfEligible()
{
    // Stopping first means that a list which grew to two devices cancels an automatic send that
    // was already armed.
    m_autoSendTimer->stop();
    if (m_autoSendTriggered || m_isSending)
        return;
    if (m_shareIntent && m_shareIntent->hasPendingFiles() && m_devices.size() == 1) {
        // The remembered id lets the timer refuse when the single device was swapped for another
        // one during the delay.
        m_autoSendDeviceId = m_devices.constFirst().id;
        m_autoSendTimer->start();
    }
}

void QuickSendViewModel::sendTo(const QString &deviceId)
{
    // An unknown id is ignored without any signal.
    for (const NearbyDevice &device : std::as_const(m_devices)) {
        if (device.id == deviceId) {
            _sendTo(device);
            return;
        }
    }
}

void QuickSendViewModel::_setStatus(std::optional<QString> text)
{
    // The status shares sendingChanged with isSending and targetDeviceId, so QML rereads all three
    // together.
    m_statusText = std::move(text);
    Q_EMIT sendingChanged();
}

QString QuickSendViewModel::_quickSendFolder() const
{
    // Empty when there is no registry or no support folder; _ensureFilesStable then makes no
    // copies and cleanup() removes nothing.
    const std::optional<QString> support = m_registry ? m_registry->folders()->applicationSupport() : std::nullopt;
    return support ? *support + u"/quick_send"_s : QString();
}

// Reads the device id stored under the device service's key, or creates and saves a random one on
// first use. The join and the leave message therefore carry the same id.
QCoro::Task<QString> QuickSendViewModel::_ensurePersistentId()
{
    platform::PreferenceStore *preferences = m_registry->preferences();
    const QString key = DeviceService::deviceIdKey.toString();
    std::optional<QString> id = preferences->getString(key);
    // A stored empty string counts as missing and is replaced.
    if (!id || id->isEmpty()) {
        id = platform::newUuidV4();
        preferences->setString(key, *id);
    }
    co_return *id;
}

QList<TransferFileInput> QuickSendViewModel::_ensureFilesStable(const QList<TransferFileInput> &files,
                                                                 const QString &supportFolder,
                                                                 const QString &quickSendFolder)
{
    // If the folder cannot be made, every file is sent from where it is.
    if (quickSendFolder.isEmpty() || !QDir().mkpath(quickSendFolder))
        return files;
    const QString supportPrefix = QDir::cleanPath(supportFolder);
    QSet<QString> used;
    QList<TransferFileInput> stable;
    stable.reserve(files.size());
    for (const TransferFileInput &file : files) {
        const std::optional<QString> path = file.filePathOrNull();
        const QString name = QFileInfo(file.displayName.value_or(QString())).fileName();
        // Entries without a path, paths already under the support folder (earlier copies
        // included), non-regular files, and entries whose name is empty, "." or ".." are kept as
        // they came.
        if (!path || QDir::cleanPath(*path).startsWith(supportPrefix) || !QFileInfo(*path).isFile() || name.isEmpty()
            || name == u"."_s || name == u".."_s) {
            stable.append(file);
            continue;
        }
        // Two shared files with the same name must not end as one copy: the later one gets a numbered name.
        QString copyName = name;
        // Both names taken in this call and files already in the folder are avoided: two shared
        // "a.txt" give "a.txt" then "a (2).txt", and if "a (2).txt" already exists the second
        // becomes "a (3).txt".
        for (int n = 2; used.contains(copyName) || QFileInfo::exists(quickSendFolder + u'/' + copyName); ++n)
            copyName = numberedName(name, n);
        const QString copyPath = quickSendFolder + u'/' + copyName;
        // A failed copy keeps the original entry, so the file is still sent, only not from a copy.
        if (!QFile::copy(*path, copyPath)) {
            stable.append(file);
            continue;
        }
        used.insert(copyName);
        // The copy replaces the uri and the local path; the display name, size and MIME type are
        // carried over.
        TransferFileInput copy = file;
        copy.uri = QUrl::fromLocalFile(copyPath);
        copy.localPath = copyPath;
        stable.append(copy);
    }
    return stable;
}

QCoro::Task<> QuickSendViewModel::_sendTo(NearbyDevice device)
{
    // A call made during a send is dropped. m_isSending is set before the first suspension, so two
    // sends cannot overlap.
    if (m_isSending || !m_registry)
        co_return;
    // Stops the timer so that a manual send and the automatic send cannot both start.
    m_autoSendTimer->stop();
    if (!m_shareIntent || !m_shareIntent->hasPendingFiles())
        co_return;
    m_isSending = true;
    m_targetDeviceId = device.id;
    Q_EMIT sendingChanged();

    // The coroutine may outlive the view model. The guarded pointer is checked after every
    // suspension, and the registry is held in a local.
    QPointer<QuickSendViewModel> self(this);
    ServiceRegistry *registry = m_registry;
    std::optional<QString> failure;
    try {
        _setStatus(u"Préparation du fichier…"_s);
        const QString supportFolder = registry->folders()->applicationSupport().value_or(QString());
        const QList<TransferFileInput> files
            = _ensureFilesStable(m_shareIntent->state().files, supportFolder, _quickSendFolder());
        const QString deviceId = co_await _ensurePersistentId();
        if (!self)
            co_return;

        const Participant local(deviceId, registry->deviceService()->deviceName(), ParticipantRole::guest,
                                ParticipantStatus::connected, true);
        // The session is built from the discovered device's id, code, host and port, with a name
        // filled in from the localized template and the local guest as its only participant.
        const Session session(device.id, device.code,
                              MessageFormat::fill(qtTrId("sessionNameFromCode"), {{u"code"_s, device.code}}, false),
                              false, false, {local}, {}, DateTime::now(), std::nullopt, device.host, device.port);
        _setStatus(u"Connexion à "_s + (device.name.isEmpty() ? u"VelaCast "_s + device.code : device.name)
                   + u"…"_s);
        // The join is recorded first, and entering the session is awaited before the participant
        // list is polled.
        registry->sessionController()->joinSession(local, session);
        co_await registry->enterCurrentSession();
        if (!self)
            co_return;
        _setStatus(u"En attente de l'appareil…"_s);

        std::optional<Participant> found;
        // Up to participantPolls rounds, participantPoll apart (by default 50 × 200 ms, about ten
        // seconds), for a remote participant with a non-empty host address and a file port above
        // zero.
        for (int poll = 0; poll < m_options.participantPolls && !found; ++poll) {
            const auto &current = registry->sessionController()->state().currentSession;
            if (current) {
                for (const Participant &p : current->participants()) {
                    if (!p.isLocalDevice() && !p.hostAddress().value_or(QString()).isEmpty()
                        && p.filePort().value_or(0) > 0) {
                        found = p;
                        break;
                    }
                }
            }
            if (!found) {
                co_await QCoro::sleepFor(m_options.participantPoll);
                if (!self)
                    co_return;
            }
        }
        if (!self)
            co_return;
        // A ready participant comes first, followed by every other remote participant. The send
        // therefore still goes ahead when none became ready in time, as long as any remote
        // participant is listed.
        QList<Participant> recipients;
        if (found)
            recipients.append(*found);
        const auto &current = registry->sessionController()->state().currentSession;
        if (current) {
            for (const Participant &p : current->participants()) {
                if (!p.isLocalDevice() && (!found || p.id() != found->id()))
                    recipients.append(p);
            }
        }
        if (recipients.isEmpty()) {
            failure = u"L'appareil distant n'est pas prêt. Vérifiez que VelaCast est ouvert sur l'autre appareil."_s;
        } else {
            _setStatus(u"Envoi en cours…"_s);
            for (const Participant &recipient : std::as_const(recipients)) {
                // Each recipient gets an automatic batch response whose id is
                // "quicksend-auto-<session id>-<recipient id>", registered before the files go
                // out.
                registry->sessionController()->addFileOffer(
                    sm::FileOfferBatchResponseMessage{u"quicksend-auto-"_s + session.id() + u'-' + recipient.id(),
                                                      true, recipient.id()}
                        .toJson());
            }
            failure = co_await _sendFilesAndWait(files, local, session.id(), recipients);
            if (!self)
                co_return;
        }
    } catch (const std::exception &error) {
        // An exception from any step above becomes the failure message; the leave and cleanup
        // below still run.
        failure = QString::fromUtf8(error.what());
    }

    // Leave, drop everything, report; the screen goes home on finished().
    const QString leaveId = co_await _ensurePersistentId();
    if (!self)
        co_return;
    registry->messaging()->send(sm::LeaveMessage{leaveId}.toJson());
    // cleanup() drops the shared files, the copies, the session and the per-session services, and
    // also ends the device-list subscription. Only after that is the sending state reset.
    cleanup();
    m_isSending = false;
    m_targetDeviceId.reset();
    m_statusText.reset();
    Q_EMIT sendingChanged();
    if (failure)
        Q_EMIT finished(*failure, true);
    else
        Q_EMIT finished(u"Envoi terminé"_s, false);
}

// Resolves to nullopt on success or to a message. Whichever of the stream, the first-record timer
// and the overall limit calls decide() first sets the result.
QCoro::Task<std::optional<QString>> QuickSendViewModel::_sendFilesAndWait(QList<TransferFileInput> files,
                                                                           Participant local, QString sessionId,
                                                                           QList<Participant> recipients)
{
    ServiceRegistry *registry = m_registry;
    QPointer<SessionController> controller(registry->sessionController());
    // Shared, because the consumer coroutine may still run after this one returns and still writes
    // to the outcome.
    auto outcome = std::make_shared<SendOutcome>();
    QSet<QString> recipientIds;
    for (const Participant &p : std::as_const(recipients))
        recipientIds.insert(p.id());

    // The stream runs in its own coroutine; the outcome object keeps what it decided.
    auto consume = [](std::shared_ptr<SendOutcome> outcome, QPointer<SessionController> controller,
                      FileTransferService *sender, QList<TransferFileInput> files, Participant local,
                      QString sessionId, QList<Participant> recipients,
                      QSet<QString> recipientIds) -> QCoro::Task<> {
        try {
            // Every argument named (GCC 12 destroys temporaries handed to coroutines twice).
            const std::optional<QString> ownName;
            const bool askFirst = false;
            auto stream = sender->sendFiles(std::move(files), std::move(local), std::move(sessionId),
                                            std::move(recipients), ownName, askFirst);
            for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
                outcome->recordArrived = true;
                // When the controller is gone, records are still drained but no longer mirrored.
                if (!controller)
                    continue;
                const FileTransfer &value = *it;
                const auto &session = controller->state().currentSession;
                if (!session)
                    continue;
                const auto &transfers = session->transfers();
                const bool held = std::any_of(transfers.cbegin(), transfers.cend(),
                                              [&value](const FileTransfer &t) { return t.id() == value.id(); });
                // A new transfer is added; a known one is updated with status, progress, speeds
                // and error.
                if (!held) {
                    controller->addFileTransfer(value);
                } else {
                    controller->updateFileTransfer(value.id(), value.status(),
                                                   {.progress = value.progress(),
                                                    .transferredBytes = value.transferredBytes(),
                                                    .currentSpeedBytesPerSecond = value.currentSpeedBytesPerSecond(),
                                                    .averageSpeedBytesPerSecond = value.averageSpeedBytesPerSecond(),
                                                    .errorMessage = value.errorMessage()});
                }
                // Once the outcome is decided, records are still mirrored but no longer judged.
                if (outcome->decided || !controller->state().currentSession)
                    continue;
                bool running = false;
                int relevant = 0;
                // Only uploads to one of this send's recipients count. Any failed or cancelled one
                // fails the send at once, and success needs at least one such upload with none
                // pending or in progress. Example: one completed and one inProgress upload set
                // running, so nothing is decided yet.
                for (const FileTransfer &t : controller->state().currentSession->transfers()) {
                    if (t.direction() != TransferDirection::upload)
                        continue;
                    if (std::none_of(t.to().cbegin(), t.to().cend(),
                                     [&recipientIds](const Participant &p) { return recipientIds.contains(p.id()); }))
                        continue;
                    ++relevant;
                    if (t.status() == TransferStatus::failed || t.status() == TransferStatus::cancelled) {
                        const QString error = t.errorMessage().value_or(QString());
                        outcome->decide(error.isEmpty() ? u"Échec du transfert"_s : error);
                        break;
                    }
                    if (t.status() == TransferStatus::pending || t.status() == TransferStatus::inProgress)
                        running = true;
                }
                if (!outcome->decided && !running && relevant > 0)
                    outcome->decide(std::nullopt);
            }
            // The stream ending undecided is itself a failure; after a decision this call has no
            // effect.
            outcome->decide(u"Le flux de transfert s'est terminé sans résultat"_s);
        } catch (const std::exception &error) {
            outcome->decide(QString::fromUtf8(error.what()));
        }
    };
    consume(outcome, controller, registry->fileSender(), std::move(files), std::move(local), std::move(sessionId),
            std::move(recipients), std::move(recipientIds));

    // Lives on this coroutine's frame, so it cannot fire after the result is returned;
    // firstRecordLimit is 30 s by default.
    QTimer firstRecord;
    firstRecord.setSingleShot(true);
    connect(&firstRecord, &QTimer::timeout, outcome.get(), [outcome] {
        if (!outcome->recordArrived)
            outcome->decide(u"Aucun transfert initié dans le délai imparti"_s);
    });
    firstRecord.start(m_options.firstRecordLimit);
    if (!outcome->decided) {
        // With a timeout, qCoro yields an empty optional when settled() does not arrive within
        // outcomeLimit (180 s by default), and that becomes the timeout failure.
        const auto settled = co_await qCoro(outcome.get(), &SendOutcome::settled, m_options.outcomeLimit);
        if (!settled)
            outcome->decide(u"Délai d'envoi dépassé"_s);
    }
    // The consumer may still be running, but decide() ignores later calls, so this value no longer
    // changes.
    co_return outcome->error;
}

void QuickSendViewModel::cleanup()
{
    // Also called when the screen closes. Without a registry only the subscription, the timer and
    // the shared files are dropped.
    disconnect(m_devicesSubscription);
    m_autoSendTimer->stop();
    if (m_shareIntent)
        m_shareIntent->clear();
    if (!m_registry)
        return;
    const QString folder = _quickSendFolder();
    // The copies folder is removed before pending transfers are cleared and the session is left.
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
    m_registry->fileSender()->clearPendingTransfers();
    m_registry->sessionController()->leaveSession();
    m_registry->discardCoordinator();
    m_registry->discardMessaging();
    m_registry->discardFileSender();
}

} // namespace velacast::app

#include "quicksendviewmodel.moc"
