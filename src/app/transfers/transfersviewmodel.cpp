/*
 * Connects the session controller to the transfers panel. Each session state is pushed into a
 * TransferListModel, which is also seen through a TransferFilterModel, and is condensed into a
 * "spotlight" map naming the newest pending offer or the latest active transfer. State arrives
 * only after classBegin has taken the registry and locale controller from the engine's AppContext.
 * Completed downloads reported by the list model while the window is inactive are gathered by a
 * single-shot timer and announced in one desktop notice, whose action opens the file's folder.
 */
#include "transfersviewmodel.h"

#include "transferformat.h"
#include "transferlistmodel.h"

#include "l10n/localecontroller.h"
#include "l10n/messageformat.h"
#include "platform/freedesktopnotifier.h"
#include "session/serviceregistry.h"
#include "shell/appcontext.h"

#include <QDesktopServices>
#include <QQmlEngine>
#include <QTimer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace velacast::app {

namespace {
// Files received within this time of each other share one notice.
constexpr auto kNoticeGathering = std::chrono::milliseconds(1200);

bool isActive(const FileTransfer &t)
{
    // Only pending and in-progress transfers count as active.
    return t.status() == TransferStatus::pending || t.status() == TransferStatus::inProgress;
}

std::optional<qint64> integerMember(const Json &object, const char *key)
{
    // Missing keys and non-numbers give nullopt. Floats are truncated toward zero, so 2.9 gives 2.
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    if (it->is_number_float())
        return qint64(it->get<double>());
    return it->is_number_unsigned() ? qint64(it->get<quint64>()) : it->get<qint64>();
}

QString stringMember(const Json &object, const char *key)
{
    const auto it = object.find(key);
    // Missing keys and values that are not strings both give an empty string.
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}
} // namespace

TransfersViewModel::TransfersViewModel(QObject *parent)
    : QObject(parent)
    , m_transfers(new TransferListModel(this))
    , m_filtered(new TransferFilterModel(m_transfers, this))
    , m_noticeTimer(new QTimer(this))
{
    // Single-shot and never restarted while it runs, so one notice gathers every download that
    // completes within 1.2 s of the first.
    m_noticeTimer->setSingleShot(true);
    m_noticeTimer->setInterval(kNoticeGathering);
    connect(m_noticeTimer, &QTimer::timeout, this, &TransfersViewModel::_flushNotice);
    connect(m_transfers, &TransferListModel::downloadCompleted, this, &TransfersViewModel::_onDownloadCompleted);
    // Starts from the idle map, so the first comparison in _onStateChanged has something to
    // compare against.
    m_spotlight = _buildTransferSpotlight({}, {}, false);
}

TransfersViewModel::~TransfersViewModel() = default;

void TransfersViewModel::classBegin()
{
    AppContext *context = AppContext::of(qmlEngine(this));
    m_registry = context->registry();
    if (LocaleController *locale = context->localeController()) {
        // After the new catalogue is installed.
        connect(locale, &LocaleController::languageChanged, this, [this] {
            // Status labels and the spotlight texts are translated, so both are rebuilt. The
            // spotlight is emitted only if it comes out different.
            m_transfers->retranslate();
            if (m_registry)
                _onStateChanged(m_registry->sessionController()->state());
        }, Qt::QueuedConnection);
    }
    if (!m_registry)
        return;
    connect(m_registry->sessionController(), &SessionController::stateChanged, this,
            &TransfersViewModel::_onStateChanged);
    // Syncs once at once, so the panel shows a session that already exists.
    _onStateChanged(m_registry->sessionController()->state());
}

void TransfersViewModel::setNotifier(platform::DesktopNotifier *notifier)
{
    // Removes every connection from the previous notifier, so its actions no longer open folders.
    if (m_notifier)
        disconnect(m_notifier, nullptr, this, nullptr);
    m_notifier = notifier;
    if (notifier)
        connect(notifier, &platform::DesktopNotifier::actionInvoked, this, &TransfersViewModel::_onNoticeAction);
}

void TransfersViewModel::_onStateChanged(const SessionState &state)
{
    // A static empty list lets `transfers` be a reference in both cases without copying the
    // session's list.
    static const QList<FileTransfer> none;
    const QList<FileTransfer> &transfers = state.currentSession ? state.currentSession->transfers() : none;
    const bool anonymous = state.currentSession && state.currentSession->isAnonymousMode();
    m_transfers->setTransfers(transfers, anonymous);
    QVariantMap spotlight = _buildTransferSpotlight(state.pendingFileOffers, transfers, anonymous);
    // Emitted only when the map differs, so an unchanged spotlight causes no new bindings.
    if (spotlight != m_spotlight) {
        m_spotlight = std::move(spotlight);
        Q_EMIT spotlightChanged();
    }
}

QVariantMap TransfersViewModel::_buildTransferSpotlight(const QList<Json> &pendingOffers,
                                                        const QList<FileTransfer> &transfers, bool isAnonymousMode)
{
    Q_UNUSED(isAnonymousMode)
    if (!pendingOffers.isEmpty()) {
        const Json &offer = pendingOffers.constLast();
        QList<const Json *> files;
        if (offer.is_object()) {
            const auto list = offer.find("files");
            if (list != offer.end() && list->is_array()) {
                for (const Json &item : *list) {
                    if (item.is_object())
                        files.append(&item);
                }
            }
        }
        // A single-file offer carries its file in fileName and size instead of the batch fields.
        const bool single = offer.is_object() && stringMember(offer, "type") == u"file_offer";
        // Example: a batch offer without fileCount whose "files" holds 3 objects gives count 3 and
        // "more" 2. An offer that is not an object gives 0.
        const qint64 count = single ? 1
            : offer.is_object()     ? integerMember(offer, "fileCount").value_or(files.size())
                                    : 0;
        qint64 total = 0;
        if (single) {
            total = integerMember(offer, "size").value_or(0);
        } else if (const auto given = offer.is_object() ? integerMember(offer, "totalSize") : std::nullopt) {
            total = *given;
        } else {
            for (const Json *file : std::as_const(files))
                total += integerMember(*file, "size").value_or(0);
        }
        QString fromName = offer.is_object() ? stringMember(offer, "fromName") : QString();
        if (fromName.isEmpty())
            fromName = qtTrId("defaultUserName");
        QString firstName = single ? stringMember(offer, "fileName") : QString();
        // For a batch, the first file's relativePath is preferred, then its fileName.
        if (!single && !files.isEmpty()) {
            firstName = stringMember(*files.constFirst(), "relativePath");
            if (firstName.isEmpty())
                firstName = stringMember(*files.constFirst(), "fileName");
        }
        if (firstName.isEmpty())
            firstName = qtTrId("fileFallbackName");
        return {
            {u"kind"_s, u"offer"_s},
            {u"fromName"_s, fromName},
            {u"count"_s, count},
            {u"firstName"_s, firstName},
            {u"more"_s, count >= 2 ? count - 1 : 0},
            {u"totalText"_s, TransferFormat::_formatSize(total)},
        };
    }
    const FileTransfer *last = nullptr;
    int active = 0;
    // Keeps the last active transfer in session order and counts all active ones. "othersActive"
    // is therefore at least 0.
    for (const FileTransfer &t : transfers) {
        if (isActive(t)) {
            last = &t;
            ++active;
        }
    }
    if (!last)
        return {{u"kind"_s, u"idle"_s}};
    const FileTransfer &t = *last;
    const bool received = t.direction() == TransferDirection::download;
    // The sender reads as "me" whenever it is the local device, whatever the mode.
    const QString counterpart = received
        ? u"\u2190 "_s + (t.from().isLocalDevice() ? qtTrId("me") : t.from().displayName())
        : u"\u2192 "_s + (t.to().isEmpty() ? qtTrId("recipientFallback") : t.to().constFirst().displayName());
    QString bytes = TransferFormat::_formatSize(t.transferredBytes());
    // The total is appended only when the size is at least 1 byte. The transferred count is not
    // clamped here.
    if (t.fileSizeBytes() >= 1)
        bytes += u'/' + TransferFormat::_formatSize(t.fileSizeBytes());
    const double speed = t.currentSpeedBytesPerSecond().value_or(0) > 0 ? *t.currentSpeedBytesPerSecond()
                                                                        : t.averageSpeedBytesPerSecond().value_or(0);
    return {
        {u"kind"_s, u"transfer"_s},
        {u"transferId"_s, t.id()},
        {u"fileName"_s, t.fileName()},
        {u"isReceived"_s, received},
        {u"counterpart"_s, counterpart},
        {u"status"_s, enumName(t.status())},
        {u"statusLabel"_s, TransferFormat::_transferStatusLabel(t.status())},
        {u"progress"_s, std::clamp(t.progress(), 0.0, 1.0)},
        {u"bytesText"_s, bytes},
        {u"speedText"_s, speed > 0 ? TransferFormat::_formatSpeed(speed) : QString()},
        {u"othersActive"_s, active - 1},
    };
}

void TransfersViewModel::cancelTransfer(const QString &transferId)
{
    // Without a current session, the request is ignored.
    if (!m_registry || !m_registry->sessionController()->state().currentSession)
        return;
    // Stops the upload (its receiver is told), then marks it cancelled; not awaited.
    m_registry->coordinator()->cancelTransfer(transferId);
}

QString TransfersViewModel::folderOf(const QString &savePath)
{
    // Splits only at '/'. Example: "/a/b.txt" gives "/a", while "b.txt" and "/b.txt" give an empty
    // string, so openFolder opens nothing.
    const qsizetype slash = savePath.lastIndexOf(u'/');
    return slash < 0 ? QString() : savePath.left(slash);
}

void TransfersViewModel::openFile(const QString &transferId)
{
    const FileTransfer *t = m_transfers->findTransfer(transferId);
    // The same conditions as the row's canOpenFile are checked again, because the transfer may
    // have changed since the view read them.
    if (!t || !TransferListModel::_canOpenFile(*t))
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(*t->savePath()));
}

void TransfersViewModel::openFolder(const QString &transferId)
{
    const FileTransfer *t = m_transfers->findTransfer(transferId);
    if (!t || !TransferListModel::_canOpenFile(*t))
        return;
    const QString folder = folderOf(*t->savePath());
    if (!folder.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void TransfersViewModel::_onDownloadCompleted(const FileTransfer &transfer)
{
    // Downloads that complete while the window is active are never announced, not even later.
    if (m_windowActive)
        return;
    m_unannounced.append(transfer);
    if (!m_noticeTimer->isActive())
        m_noticeTimer->start();
}

void TransfersViewModel::_flushNotice()
{
    // Takes the gathered batch and leaves the list empty for the next one.
    const QList<FileTransfer> files = std::exchange(m_unannounced, {});
    // If the window became active during gathering, the batch is dropped.
    if (files.isEmpty() || m_windowActive)
        return;
    if (!m_notifier)
        setNotifier(new platform::FreedesktopNotifier(u"VelaCast"_s, u"velacast"_s, this));
    const FileTransfer &last = files.constLast();
    // A counter makes every notice's action key unique. The folder recorded for it is that of the
    // last file in the batch.
    const QString key = u"open-folder-"_s + QString::number(++m_noticeCount);
    m_noticeFolders.insert(key, folderOf(last.savePath().value_or(QString())));
    // Example: one file fills the name and the sender, while three files fill the count 3. The
    // sender is taken from the last file in either case.
    const QString body = files.size() == 1
        ? MessageFormat::fill(qtTrId("fileReceivedBody"),
                              {{u"name"_s, last.fileName()}, {u"sender"_s, last.from().displayName()}}, false)
        : MessageFormat::fill(qtTrId("filesReceivedBody"),
                              {{u"count"_s, files.size()}, {u"sender"_s, last.from().displayName()}}, false);
    m_notifier->notify(qtTrId("fileReceivedTitle"), body, key, qtTrId("openFolder"));
}

void TransfersViewModel::_onNoticeAction(const QString &key)
{
    // An unknown key gives an empty folder, so nothing is opened.
    const QString folder = m_noticeFolders.value(key);
    if (!folder.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace velacast::app
