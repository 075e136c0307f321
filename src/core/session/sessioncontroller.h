#pragma once

#include "model/filetransfer.h"
#include "model/json.h"
#include "model/participant.h"
#include "model/screensharesettings.h"
#include "model/session.h"
#include "session/sessionstate.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class QTimer;

namespace velacast {

namespace platform {
class PreferenceStore;
}

// The single holder of the current session's state. Every operation replaces the state with a complete new value and
// emits stateChanged() once. The current session is kept in the preferences (so that a restarted program finds it
// again), the screen-share settings too.
//
// Saving the session is coalesced: a change schedules one write after `sessionSaveDelay` (longer when writes are
// slow, so that writing takes at most a tenth of the time), and every change made before it fires goes into that
// same write; leaving the session removes the stored one at once, and dispose() or the destructor write a pending
// change. Transfer updates find their transfer through an index by id and do not copy
// the transfer list, as long as nobody else holds a copy of the state; so a send of thousands of files costs the same
// per update as a send of a few.
//
// Everything runs on the thread that owns the controller. The preference store must outlive it.
class SessionController : public QObject
{
    Q_OBJECT
public:
    static constexpr QStringView activeSessionKey = u"active_session_v1";
    static constexpr QStringView screenShareSettingsKey = u"screen_share_settings_v1";
    // Start of the error text of a failed join.
    static constexpr QStringView joinErrorPrefix = u"Erreur lors de la jonction à la session: ";
    // Error text of a transfer that was still running when the program stopped.
    static constexpr QStringView interruptedReason = u"incomplete";

    struct Options
    {
        std::chrono::milliseconds settingsSaveDelay = std::chrono::milliseconds(300);
        std::chrono::milliseconds sessionSaveDelay = std::chrono::milliseconds(500);
    };

    // Values of a transfer update; those left empty keep the transfer's own.
    struct TransferUpdate
    {
        std::optional<double> progress;
        std::optional<qint64> transferredBytes;
        std::optional<double> currentSpeedBytesPerSecond;
        std::optional<double> averageSpeedBytesPerSecond;
        std::optional<QString> errorMessage;
        std::optional<QString> savePath;
    };

    // Loads the stored session and screen-share settings before returning. A stored session whose transfers were
    // still pending or running when it was saved finds them failed ("incomplete"): nothing continues them after a
    // restart, and a later completion still overrides the failure.
    explicit SessionController(platform::PreferenceStore *preferences, QObject *parent = nullptr);
    SessionController(platform::PreferenceStore *preferences, Options options, QObject *parent = nullptr);
    ~SessionController() override;

    [[nodiscard]] const SessionState &state() const { return m_state; }
    // Whether the current session holds a transfer with this id (through the index: no walk over the list).
    [[nodiscard]] bool hasTransfer(const QString &transferId) const { return m_transferIndex.contains(transferId); }

    // Enters `session`, with `participant` appended when no participant of the session has its id. A session or
    // participant without id is refused: the state then carries the error text and stays out of any new session.
    void joinSession(const Participant &participant, const Session &session);
    // Back to the initial state (screen-share settings included); the stored session is removed.
    void leaveSession();
    void addParticipant(const Participant &participant);
    void removeParticipant(const QString &id);
    // Publishes and saves only when some participant's flag really changes.
    void updateParticipantReceiveOnly(const QString &id, bool isReceiveOnly);
    void toggleReceiveOnlyMode(bool isReceiveOnly);
    void toggleAnonymousMode(bool isAnonymousMode);
    void addFileTransfer(const FileTransfer &transfer);
    // Merges into every transfer with that id: a completed transfer stays completed, nothing terminal goes back to
    // pending or in progress, bytes and progress never go backwards, bytes stay within the size, a completed
    // transfer holds its whole size at progress 1, and completedAt is set whenever the result is terminal.
    void updateFileTransfer(const QString &transferId, TransferStatus status, const TransferUpdate &update = {});
    void addFileOffer(const Json &offer);
    // Removes every pending offer of that batch and every one of that transfer; nothing when both are absent.
    void removeFileOffer(const std::optional<QString> &transferId, const std::optional<QString> &batchId);
    void setScreenShareOffer(const Json &offer);
    void setScreenShareStarting(bool value);
    void setScreenSharingActive(bool value);
    // Publishes the settings at once and stores the latest of a burst once, `settingsSaveDelay` after the last change.
    void updateScreenShareSettings(const ScreenShareSettings &settings);
    void setSessionEndReason();
    // Writes a pending session change, drops a pending settings change, stops publishing.
    void dispose();

    // Writes a pending session change now.
    void flushSessionSave();

    // The merge rules of updateFileTransfer, one transfer at a time.
    [[nodiscard]] static FileTransfer mergeTransfer(const FileTransfer &current, TransferStatus status,
                                                    const TransferUpdate &update, const DateTime &now);

Q_SIGNALS:
    // The new state after an operation. Read what is needed from it; a receiver that keeps a copy of the whole
    // state makes the next transfer update copy the transfer list. A receiver may call the controller again: the
    // state it was handed then changes under it, so it should stop reading it, and later receivers of the same
    // emission see the newer state.
    void stateChanged(const velacast::SessionState &state);

private:
    void _loadPersistedSession();
    void _loadScreenShareSettings();
    void _publish(SessionState next, bool persist);
    // Replaces the session, keeping the index of transfers in step.
    void _setSession(std::optional<Session> session);
    void _scheduleSessionSave();
    void _persistCurrentSession();
    void _saveScreenShareSettings();
    void _rebuildTransferIndex();
    [[nodiscard]] static TransferStatus _resolveTransferStatus(TransferStatus current, TransferStatus next);

    platform::PreferenceStore *m_preferences;
    Options m_options;
    SessionState m_state;
    // Positions in the current session's transfer list, by transfer id.
    QHash<QString, QList<qsizetype>> m_transferIndex;
    bool m_sessionLoaded = false;
    bool m_settingsLoaded = false;
    bool m_settingsChangedByUser = false;
    bool m_sessionSavePending = false;
    bool m_disposed = false;
    std::optional<ScreenShareSettings> m_pendingSettings;
    QTimer *m_settingsSaveTimer;
    QTimer *m_sessionSaveTimer;
};

} // namespace velacast
