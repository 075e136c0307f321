/*
 * Keeps the state of the current session and publishes the whole state with stateChanged after
 * each change. The current session is written to the preference store after a delay, on a timer
 * that gathers a burst of changes into one write, and the screen share settings on a second timer;
 * both are read back once at construction. A transfer index maps each transfer id to its positions
 * in the session's transfer list, so that updates touch only those entries; it has to be rebuilt
 * whenever the list is replaced as a whole. mergeTransfer() keeps each transfer's status, byte
 * count and progress from going backwards. After dispose() no further state is published.
 */
#include "session/sessioncontroller.h"

#include "platform/preferencestore.h"
#include "protocol/jsonparse.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

using namespace Qt::StringLiterals;

namespace velacast {

namespace {

double clamp01(double value)
{
    // NaN is returned as it is, so that largestOf() below still sees it.
    return std::isnan(value) ? value : std::clamp(value, 0.0, 1.0);
}

// The largest of the values; NaN when any of them is NaN.
double largestOf(std::initializer_list<double> values)
{
    // Starts below every real number: {0.2, 0.5, 0.4} gives 0.5, and an empty list gives minus
    // infinity.
    double result = -std::numeric_limits<double>::infinity();
    for (const double value : values) {
        if (std::isnan(value))
            return value;
        result = std::max(result, value);
    }
    return result;
}

std::optional<Json> readStoredObject(const platform::PreferenceStore *preferences, QStringView key)
{
    const std::optional<QString> text = preferences->getString(key.toString());
    // A missing or empty entry and anything that does not parse to a JSON object all count as
    // nothing stored.
    if (!text || text->isEmpty())
        return std::nullopt;
    Json json = parseJson(*text);
    if (!json.is_object())
        return std::nullopt;
    return json;
}

} // namespace

SessionController::SessionController(platform::PreferenceStore *preferences, QObject *parent)
    : SessionController(preferences, Options{}, parent)
{
}

SessionController::SessionController(platform::PreferenceStore *preferences, Options options, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_options(options)
    , m_settingsSaveTimer(new QTimer(this))
    , m_sessionSaveTimer(new QTimer(this))
{
    // Every settings change restarts this single-shot timer, so only the last settings of a burst
    // are written.
    m_settingsSaveTimer->setSingleShot(true);
    m_settingsSaveTimer->setInterval(m_options.settingsSaveDelay);
    connect(m_settingsSaveTimer, &QTimer::timeout, this, &SessionController::_saveScreenShareSettings);
    m_sessionSaveTimer->setSingleShot(true);
    // This one is not restarted while active (see _scheduleSessionSave()), so the first change of
    // a burst sets the time of the write.
    m_sessionSaveTimer->setInterval(m_options.sessionSaveDelay);
    connect(m_sessionSaveTimer, &QTimer::timeout, this, &SessionController::_persistCurrentSession);
    // Loaded before anyone can connect, so the stored session and settings are simply the initial
    // state and no signal is emitted.
    _loadPersistedSession();
    _loadScreenShareSettings();
}

SessionController::~SessionController()
{
    // A change still waiting on the timer is written now, so it is not lost with the object.
    flushSessionSave();
}

void SessionController::_loadPersistedSession()
{
    // Runs once per object.
    if (m_sessionLoaded)
        return;
    m_sessionLoaded = true;
    const std::optional<Json> json = readStoredObject(m_preferences, activeSessionKey);
    if (!json)
        return;
    std::optional<Session> session = Session::fromJson(*json);
    // A stored session that fromJson() rejects is dropped and the controller starts without a
    // session.
    if (!session)
        return;
    // Nothing carries on a transfer of an earlier run: the receiver's half-received files wait for a new send, and
    // the sender's records are emptied at start-up.
    QList<FileTransfer> transfers = session->transfers();
    bool interrupted = false;
    const DateTime now = DateTime::now();
    for (FileTransfer &transfer : transfers) {
        if (!isTerminal(transfer.status())) {
            // Through mergeTransfer(), so the transfer also gets its completion time and keeps its
            // byte count and progress.
            transfer = mergeTransfer(transfer, TransferStatus::failed,
                                     {.errorMessage = interruptedReason.toString()}, now);
            interrupted = true;
        }
    }
    // The session is copied only when at least one transfer changed.
    if (interrupted)
        session = session->copyWith({.transfers = std::move(transfers)});
    _setSession(std::move(session));
}

void SessionController::_loadScreenShareSettings()
{
    // Settings the user already chose are never overwritten by stored ones.
    if (m_settingsLoaded || m_settingsChangedByUser)
        return;
    m_settingsLoaded = true;
    const std::optional<Json> json = readStoredObject(m_preferences, screenShareSettingsKey);
    if (!json)
        return;
    if (const std::optional<ScreenShareSettings> settings = ScreenShareSettings::fromMap(*json))
        m_state.screenShareSettings = *settings;
}

void SessionController::_publish(SessionState next, bool persist)
{
    // The state is not changed either, so a disposed controller keeps its last state.
    if (m_disposed)
        return;
    m_state = std::move(next);
    // Only changes to the session itself are saved; offers, flags and errors are not persisted.
    if (persist)
        _scheduleSessionSave();
    Q_EMIT stateChanged(m_state);
}

void SessionController::_setSession(std::optional<Session> session)
{
    m_state.currentSession = std::move(session);
    _rebuildTransferIndex();
}

void SessionController::_rebuildTransferIndex()
{
    m_transferIndex.clear();
    if (!m_state.currentSession)
        return;
    const QList<FileTransfer> &transfers = m_state.currentSession->transfers();
    // Ids may repeat: each position of an id is kept, and an update reaches all of them.
    for (qsizetype i = 0; i < transfers.size(); ++i)
        m_transferIndex[transfers.at(i).id()].append(i);
}

void SessionController::joinSession(const Participant &participant, const Session &session)
{
    if (m_disposed)
        return;
    // The loading state is published first, so observers see it even when validation below fails.
    _publish(std::move(m_state).copyWith({.isLoading = true}), false);
    if (session.id().isEmpty() || participant.id().isEmpty()) {
        const QString reason = session.id().isEmpty() ? u"the session has no id"_s : u"the participant has no id"_s;
        // A join with an empty session or participant id leaves the current session as it was and
        // only reports the error.
        _publish(std::move(m_state).copyWith({.isLoading = false, .errorMessage = QString(joinErrorPrefix + reason)}),
                 false);
        return;
    }
    QList<Participant> participants = session.participants();
    // The joining participant is added only when the session's list does not contain it already.
    if (!participants.contains(participant))
        participants.append(participant);
    _setSession(session.copyWith({.participants = std::move(participants)}));
    _publish(std::move(m_state).copyWith({.isLoading = false}), true);
}

void SessionController::leaveSession()
{
    if (m_disposed)
        return;
    // A pending save is dropped so that it cannot write the old session back after the stored
    // entry is removed below.
    m_sessionSaveTimer->stop();
    m_sessionSavePending = false;
    m_transferIndex.clear();
    m_preferences->remove(activeSessionKey.toString());
    _publish(SessionState{}, false);
}

void SessionController::addParticipant(const Participant &participant)
{
    if (!m_state.currentSession)
        return;
    QList<Participant> participants = m_state.currentSession->participants();
    const bool appended = !participants.contains(participant);
    if (appended) {
        participants.append(participant);
        m_state.currentSession = m_state.currentSession->copyWith({.participants = std::move(participants)});
    }
    // Always published, but saved only when the list changed.
    _publish(std::move(m_state).copyWith(), appended);
}

void SessionController::removeParticipant(const QString &id)
{
    if (!m_state.currentSession)
        return;
    QList<Participant> participants = m_state.currentSession->participants();
    // Removes every participant with that id; the state is published and saved even when none
    // matched.
    participants.removeIf([&id](const Participant &participant) { return participant.id() == id; });
    m_state.currentSession = m_state.currentSession->copyWith({.participants = std::move(participants)});
    _publish(std::move(m_state).copyWith(), true);
}

void SessionController::updateParticipantReceiveOnly(const QString &id, bool isReceiveOnly)
{
    if (!m_state.currentSession)
        return;
    QList<Participant> participants = m_state.currentSession->participants();
    bool changed = false;
    for (Participant &participant : participants) {
        if (participant.id() == id && participant.isReceiveOnly() != isReceiveOnly) {
            participant = participant.copyWith({.isReceiveOnly = isReceiveOnly});
            changed = true;
        }
    }
    // Nothing is published when no participant needed a change.
    if (!changed)
        return;
    m_state.currentSession = m_state.currentSession->copyWith({.participants = std::move(participants)});
    _publish(std::move(m_state).copyWith(), true);
}

void SessionController::toggleReceiveOnlyMode(bool isReceiveOnly)
{
    if (!m_state.currentSession)
        return;
    QList<Participant> participants = m_state.currentSession->participants();
    for (Participant &participant : participants) {
        // Every participant marked as the local device is changed, not just the first.
        if (participant.isLocalDevice())
            participant = participant.copyWith({.isReceiveOnly = isReceiveOnly});
    }
    m_state.currentSession = m_state.currentSession->copyWith({.participants = std::move(participants)});
    _publish(std::move(m_state).copyWith(), true);
}

void SessionController::toggleAnonymousMode(bool isAnonymousMode)
{
    if (!m_state.currentSession)
        return;
    m_state.currentSession = m_state.currentSession->copyWith({.isAnonymousMode = isAnonymousMode});
    _publish(std::move(m_state).copyWith(), true);
}

void SessionController::addFileTransfer(const FileTransfer &transfer)
{
    if (!m_state.currentSession)
        return;
    // The list is taken out of the session first, so that appending does not copy it.
    QList<FileTransfer> transfers = m_state.currentSession->transfers();
    Session session = m_state.currentSession->copyWith({.transfers = QList<FileTransfer>()});
    // With the session reset, the list's data is held only by `transfers`, so the append below
    // works in place.
    m_state.currentSession.reset();
    // The new transfer's position is the old length: with three transfers it is recorded at
    // position 3.
    m_transferIndex[transfer.id()].append(transfers.size());
    transfers.append(transfer);
    m_state.currentSession = session.copyWith({.transfers = std::move(transfers)});
    _publish(std::move(m_state).copyWith(), true);
}

void SessionController::updateFileTransfer(const QString &transferId, TransferStatus status,
                                           const TransferUpdate &update)
{
    if (!m_state.currentSession)
        return;
    const auto positions = m_transferIndex.constFind(transferId);
    // An unknown id leaves the transfers as they are, yet the state is still published and saved.
    if (positions != m_transferIndex.cend()) {
        QList<FileTransfer> transfers = m_state.currentSession->transfers();
        Session session = m_state.currentSession->copyWith({.transfers = QList<FileTransfer>()});
        m_state.currentSession.reset();
        const DateTime now = DateTime::now();
        for (const qsizetype position : *positions)
            transfers[position] = mergeTransfer(transfers.at(position), status, update, now);
        m_state.currentSession = session.copyWith({.transfers = std::move(transfers)});
    }
    _publish(std::move(m_state).copyWith(), true);
}

TransferStatus SessionController::_resolveTransferStatus(TransferStatus current, TransferStatus next)
{
    // A terminal status never goes back to a running one, and completed is final: completed
    // followed by failed stays completed, while another terminal status can still change to a
    // different terminal one.
    if (isTerminal(current) && !isTerminal(next))
        return current;
    if (current == TransferStatus::completed && next != TransferStatus::completed)
        return current;
    return next;
}

FileTransfer SessionController::mergeTransfer(const FileTransfer &current, TransferStatus status,
                                              const TransferUpdate &update, const DateTime &now)
{
    const TransferStatus resolved = _resolveTransferStatus(current.status(), status);
    const qint64 size = current.fileSizeBytes();

    qint64 candidate = update.transferredBytes.value_or(current.transferredBytes());
    // With a size of 1000, 1200 reported bytes become 1000 and -5 become 0; with no known size
    // only negatives are cut off.
    candidate = size < 1 ? std::max<qint64>(candidate, 0) : std::clamp<qint64>(candidate, 0, size);
    // The byte count never decreases: 400 held and 300 reported stays 400, and a completed
    // transfer with a known size gets its full size.
    const qint64 bytes = resolved == TransferStatus::completed && size > 0
        ? size
        : std::max(current.transferredBytes(), candidate);

    double progress = 1.0;
    if (resolved != TransferStatus::completed) {
        const double given = clamp01(update.progress.value_or(current.progress()));
        const double fromBytes = size >= 1 ? clamp01(double(bytes) / double(size)) : given;
        // The largest of the reported progress, the byte ratio and the held progress, so progress
        // never falls: size 1000, 500 bytes, 0.3 reported and 0.4 held give 0.5.
        progress = largestOf({given, fromBytes, clamp01(current.progress())});
    }

    // Speeds, error message and save path are taken straight from the update; completedAt starts
    // empty.
    FileTransfer::Changes changes{
        .status = resolved,
        .progress = progress,
        .transferredBytes = bytes,
        .currentSpeedBytesPerSecond = update.currentSpeedBytesPerSecond,
        .averageSpeedBytesPerSecond = update.averageSpeedBytesPerSecond,
        .completedAt = std::nullopt,
        .errorMessage = update.errorMessage,
        .savePath = update.savePath,
    };
    if (isTerminal(resolved))
        changes.completedAt = now;
    return current.copyWith(changes);
}

void SessionController::addFileOffer(const Json &offer)
{
    // Offers are appended without a check for duplicates.
    QList<Json> offers = m_state.pendingFileOffers;
    offers.append(offer);
    _publish(std::move(m_state).copyWith({.pendingFileOffers = std::move(offers)}), false);
}

void SessionController::removeFileOffer(const std::optional<QString> &transferId,
                                        const std::optional<QString> &batchId)
{
    // Without either id nothing is removed; an offer goes when its batchId matches or its
    // transferId matches.
    if (!transferId && !batchId)
        return;
    QList<Json> offers = m_state.pendingFileOffers;
    offers.removeIf([&](const Json &offer) {
        return (batchId && jsonmember::optionalString(offer, "batchId") == batchId)
            || (transferId && jsonmember::optionalString(offer, "transferId") == transferId);
    });
    _publish(std::move(m_state).copyWith({.pendingFileOffers = std::move(offers)}), false);
}

void SessionController::setScreenShareOffer(const Json &offer)
{
    _publish(std::move(m_state).copyWith({.pendingScreenShareOffer = offer}), false);
}

void SessionController::setScreenShareStarting(bool value)
{
    _publish(std::move(m_state).copyWith({.isScreenShareStarting = value}), false);
}

void SessionController::setScreenSharingActive(bool value)
{
    _publish(std::move(m_state).copyWith({.isScreenSharingActive = value}), false);
}

void SessionController::updateScreenShareSettings(const ScreenShareSettings &settings)
{
    if (m_disposed)
        return;
    // Marks the settings as the user's, so that _loadScreenShareSettings() no longer replaces
    // them.
    m_settingsChangedByUser = true;
    m_pendingSettings = settings;
    _publish(std::move(m_state).copyWith({.screenShareSettings = settings}), false);
    m_settingsSaveTimer->start();
}

void SessionController::_saveScreenShareSettings()
{
    // Nothing is written when nothing is pending, as after dispose().
    if (!m_pendingSettings)
        return;
    m_preferences->setString(screenShareSettingsKey.toString(),
                             QString::fromStdString(m_pendingSettings->toMap().dump()));
    m_pendingSettings.reset();
}

void SessionController::setSessionEndReason()
{
    // The reason is always that the host left.
    _publish(std::move(m_state).copyWith({.sessionEndReason = SessionEndReason::hostLeft}), false);
}

void SessionController::dispose()
{
    if (m_disposed)
        return;
    // The pending session save is written at once; pending settings are dropped unwritten.
    flushSessionSave();
    m_settingsSaveTimer->stop();
    m_pendingSettings.reset();
    m_disposed = true;
}

void SessionController::_scheduleSessionSave()
{
    m_sessionSavePending = true;
    // Restarting here would push the write back on every change; a steady stream of changes would
    // then never be saved.
    if (!m_sessionSaveTimer->isActive())
        m_sessionSaveTimer->start();
}

void SessionController::flushSessionSave()
{
    if (m_sessionSavePending)
        _persistCurrentSession();
}

void SessionController::_persistCurrentSession()
{
    m_sessionSaveTimer->stop();
    m_sessionSavePending = false;
    // Without a session the stored entry is removed instead.
    if (!m_state.currentSession) {
        m_preferences->remove(activeSessionKey.toString());
        return;
    }
    QElapsedTimer spent;
    spent.start();
    m_preferences->setString(activeSessionKey.toString(),
                             QString::fromStdString(m_state.currentSession->toJson().dump()));
    // A session with thousands of transfers takes a while to write: the next write waits long enough that writing
    // never takes more than a tenth of the time.
    const auto next = std::max<std::chrono::milliseconds>(m_options.sessionSaveDelay,
                                                          std::chrono::milliseconds(spent.elapsed() * 10));
    m_sessionSaveTimer->setInterval(next);
}

} // namespace velacast
