/*
 * Builds new SessionState values from an old one and a set of Changes, and finds the participant
 * that stands for this instance. Both copyWith overloads go through one template, so the lvalue
 * overload copies the kept fields while the rvalue overload moves them out of the state being
 * replaced.
 */
#include "session/sessionstate.h"

namespace velacast {

namespace {

template<typename State>
SessionState applyChanges(State &&state, SessionState::Changes &&changes)
{
    SessionState next;
    // A given optional replaces the field and an empty one keeps the old value, so Changes can set
    // currentSession, sessionEndReason or pendingScreenShareOffer but never reset them to empty.
    next.currentSession = changes.currentSession ? std::move(changes.currentSession)
                                                 : std::forward<State>(state).currentSession;
    // Reading state here after the forward above is sound: only the member named there is moved
    // from, the other fields stay intact.
    next.isLoading = changes.isLoading.value_or(state.isLoading);
    next.errorMessage = std::move(changes.errorMessage);
    next.isScreenSharingActive = changes.isScreenSharingActive.value_or(state.isScreenSharingActive);
    next.isScreenShareStarting = changes.isScreenShareStarting.value_or(state.isScreenShareStarting);
    next.screenShareSettings = changes.screenShareSettings.value_or(state.screenShareSettings);
    next.sessionEndReason = changes.sessionEndReason ? changes.sessionEndReason : state.sessionEndReason;
    next.pendingFileOffers = changes.pendingFileOffers ? std::move(*changes.pendingFileOffers)
                                                       : std::forward<State>(state).pendingFileOffers;
    next.pendingScreenShareOffer = changes.pendingScreenShareOffer
        ? std::move(changes.pendingScreenShareOffer)
        : std::forward<State>(state).pendingScreenShareOffer;
    return next;
}

} // namespace

SessionState SessionState::copyWith(Changes changes) const &
{
    return applyChanges(*this, std::move(changes));
}

SessionState SessionState::copyWith(Changes changes) &&
{
    return applyChanges(std::move(*this), std::move(changes));
}

std::optional<Participant> SessionState::localParticipant() const
{
    return currentSession ? localParticipantOf(*currentSession) : std::nullopt;
}

std::optional<Participant> SessionState::localParticipantOf(const Session &session)
{
    const QList<Participant> &participants = session.participants();
    for (const Participant &participant : participants) {
        if (participant.isLocalDevice())
            return participant;
    }
    // Example: with participants [A, B] where only B is the local device, B is returned; with
    // neither marked, A is returned.
    return participants.isEmpty() ? std::nullopt : std::optional(participants.constFirst());
}

} // namespace velacast
