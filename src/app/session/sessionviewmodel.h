#pragma once

#include "model/json.h"
#include "session/sessionstate.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSet>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velacast {
class ServiceRegistry;
class WsMessagingService;
}

namespace velacast::app {

class ParticipantListModel;

// What the session screen shows of the current session, and what it does with it: it starts the per-session services
// (sender, messaging client, coordinator) for the session it shows and again whenever the session's id changes,
// turns changes of the session state into the screen's events (offers to show, the host leaving, the last guest
// going, a transfer starting), toggles receive-only and anonymous mode, and runs the leave sequence once however
// often it is asked for.
//
// The events fire on changes only, from the moment registerListeners() is called (after the screen's first frame):
// what is already pending then is not announced until it changes again.
class SessionViewModel : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool hasSession READ hasSession NOTIFY sessionChanged)
    // The room code, else the session's name, else empty (the screen then says the session is in progress).
    Q_PROPERTY(QString title READ title NOTIFY sessionChanged)
    Q_PROPERTY(QString code READ code NOTIFY sessionChanged)
    Q_PROPERTY(bool isHost READ isHost NOTIFY sessionChanged)
    Q_PROPERTY(bool isAnonymousMode READ isAnonymousMode NOTIFY sessionChanged)
    // The local participant's flag; false without one.
    Q_PROPERTY(bool isReceiveOnly READ isReceiveOnly NOTIFY sessionChanged)
    Q_PROPERTY(int participantCount READ participantCount NOTIFY sessionChanged)
    Q_PROPERTY(velacast::app::ParticipantListModel *participants READ participants CONSTANT)
    Q_PROPERTY(bool isScreenSharingActive READ isScreenSharingActive NOTIFY sessionChanged)
    // The offers not answered yet, oldest first, as maps made from their messages.
    Q_PROPERTY(QVariantList pendingFileOffers READ pendingFileOffers NOTIFY pendingFileOffersChanged)
    Q_PROPERTY(bool isLeaving READ isLeaving NOTIFY isLeavingChanged)
    // Set by the screen while a WebRTC viewer is being opened or is open: further offers are then not announced.
    Q_PROPERTY(bool webrtcViewerOpen MEMBER m_webrtcViewerOpen NOTIFY webrtcViewerOpenChanged)
public:
    explicit SessionViewModel(QObject *parent = nullptr);
    ~SessionViewModel() override;

    void classBegin() override;
    void componentComplete() override;

    [[nodiscard]] bool hasSession() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString code() const;
    [[nodiscard]] bool isHost() const;
    [[nodiscard]] bool isAnonymousMode() const;
    [[nodiscard]] bool isReceiveOnly() const;
    [[nodiscard]] int participantCount() const;
    [[nodiscard]] ParticipantListModel *participants() const { return m_participants; }
    [[nodiscard]] bool isScreenSharingActive() const;
    [[nodiscard]] const QVariantList &pendingFileOffers() const { return m_pendingFileOffers; }
    [[nodiscard]] bool isLeaving() const { return m_isLeaving; }

    // Starts announcing the screen's events; later calls only renew the subscription to the messaging client.
    Q_INVOKABLE void registerListeners();
    // Flips the local participant's receive-only flag and tells the others; emits receiveOnlyToggled in any case.
    Q_INVOKABLE void toggleReceiveOnly();
    Q_INVOKABLE void toggleAnonymousMode();
    // Leaves the session: tells the others, withdraws this instance's hub, clears the state, then emits left().
    // Requests made while a leave runs are ignored.
    Q_INVOKABLE void leave();

    // A message of the session as the screens read it: the JSON object as a map (nothing else is kept).
    [[nodiscard]] static QVariantMap toVariantMap(const Json &object);

Q_SIGNALS:
    void sessionChanged();
    void pendingFileOffersChanged();
    void isLeavingChanged();
    void webrtcViewerOpenChanged();

    // A file offer to show, once per offer key; `isBatch` for "file_offer_batch".
    void fileOfferArrived(const QVariantMap &offer, bool isBatch);
    // A screen share invitation with the values derived from the offer: fromName, hostAddress, port,
    // refreshIntervalMs (absent when none), aspectRatio (absent when none).
    void screenShareOfferArrived(const QVariantMap &values);
    // A "webrtc_offer" from another participant while no viewer is open.
    void webrtcOfferArrived(const QVariantMap &message);
    // The transfers sheet should open: new offers, or the first transfer started.
    void expandTransfersRequested();
    // The host ended the session; the leave sequence follows.
    void hostLeft();
    void receiveOnlyToggled(bool isReceiveOnly);
    // The leave sequence ended: the screen goes away.
    void left();

private:
    // The values the events are derived from.
    struct Derived
    {
        int otherParticipants = 0;
        QList<Json> pendingFileOffers;
        int activeTransfers = 0;
        std::optional<Json> pendingScreenShareOffer;
        std::optional<SessionEndReason> sessionEndReason;
    };

    void _onStateChanged(const SessionState &state);
    void _startCoordinatorIfNeeded();
    void _subscribeToMessages();
    void _onMessage(const Json &message);
    void _fireListeners(const Derived &previous, const Derived &next);
    void _showFileOffers(const QList<Json> &offers);
    void _showScreenShareOffer(const Json &offer);
    QCoro::Task<> _leaveSessionAndPop();
    [[nodiscard]] static Derived _derive(const SessionState &state);
    [[nodiscard]] const SessionState *_state() const;

    ServiceRegistry *m_registry = nullptr;
    ParticipantListModel *m_participants;
    QVariantList m_pendingFileOffers;
    Derived m_derived;
    QSet<QString> m_handledOfferKeys;
    std::optional<QString> m_coordinatorSessionId;
    QPointer<WsMessagingService> m_subscribedMessaging;
    QMetaObject::Connection m_messagesConnection;
    bool m_listenersRegistered = false;
    bool m_isLeaving = false;
    bool m_webrtcViewerOpen = false;
};

} // namespace velacast::app
