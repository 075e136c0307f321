#pragma once

#include "model/json.h"
#include "model/participant.h"
#include "model/screensharesettings.h"
#include "model/session.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace velacast {

// Everything the screens show about the current session. A plain value: the controller publishes a complete new one
// after every operation.
struct SessionState
{
    // Fields that copyWith may replace. A field left empty keeps its value, except errorMessage, which copyWith
    // clears unless it is given.
    struct Changes
    {
        std::optional<Session> currentSession;
        std::optional<bool> isLoading;
        std::optional<QString> errorMessage;
        std::optional<bool> isScreenSharingActive;
        std::optional<bool> isScreenShareStarting;
        std::optional<ScreenShareSettings> screenShareSettings;
        std::optional<SessionEndReason> sessionEndReason;
        std::optional<QList<Json>> pendingFileOffers;
        std::optional<Json> pendingScreenShareOffer;
    };

    std::optional<Session> currentSession;
    bool isLoading = false;
    // The last error to show; only a failed join sets it, every other operation clears it.
    std::optional<QString> errorMessage;
    bool isScreenSharingActive = false;
    bool isScreenShareStarting = false;
    ScreenShareSettings screenShareSettings = ScreenShareSettings::quality();
    std::optional<SessionEndReason> sessionEndReason;
    // Incoming `file_offer` / `file_offer_batch` messages not answered yet, oldest first.
    QList<Json> pendingFileOffers;
    // The latest `screen_share_offer`, completed with the sender's address and name where it lacked them.
    std::optional<Json> pendingScreenShareOffer;

    [[nodiscard]] SessionState copyWith(Changes changes = {}) const &;
    // Moves the fields that are kept: cheap for a state about to be replaced.
    [[nodiscard]] SessionState copyWith(Changes changes = {}) &&;

    // The participant that stands for this instance: the first one marked as the local device, else the first one;
    // nothing without a session or participants.
    [[nodiscard]] std::optional<Participant> localParticipant() const;
    [[nodiscard]] static std::optional<Participant> localParticipantOf(const Session &session);
};

} // namespace velacast

Q_DECLARE_METATYPE(velacast::SessionState)
