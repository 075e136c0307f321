#pragma once

#include "messaging/messagingservice.h"
#include "model/json.h"
#include "screenshare/remotevideostream.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace velacast {

// Live screen sharing between two participants of a session over WebRTC (GStreamer webrtcbin), with the session's
// messages as signalling: "webrtc_offer", "webrtc_answer", "webrtc_candidate", "webrtc_stop". No STUN or TURN server
// is used, so only addresses the two machines reach directly take part.
//
// The sharing side captures the X11 display ($DISPLAY, or Options::display), encodes VP8 and offers it send-only;
// the viewing side answers and decodes to RGBA frames published on a RemoteVideoStream. One peer connection exists
// per share or view: a sharer serves the first viewer whose answer arrives. While no viewer has answered, a participant
// that joins the session later gets the same offer again (with the candidates sent so far), so that somebody who
// arrives after the share started can still be its viewer; viewers that have their connection ignore a repeated offer.
//
// Threads: GStreamer calls back on its own threads; every callback only posts to the Qt thread, tagged with the
// generation of the share or view it belongs to, and is dropped there when that generation has ended. Teardown
// bumps the generation, disconnects every handler and takes the pipeline to NULL, which joins GStreamer's threads.
// Everything else runs on the thread that owns the share.
class WebRTCScreenShare : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive NOTIFY activeChanged)
    Q_PROPERTY(bool isSender READ isSender NOTIFY activeChanged)
    Q_PROPERTY(velacast::RemoteVideoStream *currentRemoteStream READ currentRemoteStream NOTIFY remoteStream)
public:
    struct Options
    {
        // The X11 display to capture; empty takes $DISPLAY.
        QString display;
        int frameRate = 30;
        int bitrate = 2'500'000;
        // Gather ICE candidates on 127.0.0.1 only (tests and benchmarks on one machine). On a LAN leave it off.
        bool loopbackOnly = false;
        int jitterLatencyMs = 50;
    };

    explicit WebRTCScreenShare(MessagingService *messaging, QObject *parent = nullptr);
    WebRTCScreenShare(MessagingService *messaging, Options options, QObject *parent = nullptr);
    ~WebRTCScreenShare() override;

    // The messaging client of the current session. A share or view that is running moves over to it.
    void setMessaging(MessagingService *messaging);
    [[nodiscard]] MessagingService *messaging() const { return m_messaging; }

    // Captures the display and sends an offer. Nothing when a share or view is active. Returns the error text when
    // the capture or the engine fails; the share is then stopped again (nothing is left running).
    QCoro::Task<std::optional<QString>> startSharing();
    // Answers a received "webrtc_offer" message. Nothing when a share or view is active. Returns the error text when
    // the offer cannot be applied or answered; the view stays active until stop().
    QCoro::Task<std::optional<QString>> startViewingWithOffer(Json offer);
    // Ends the share or view: a sharer sends "webrtc_stop" first. Emits stopped() once when something was active.
    QCoro::Task<> stop();
    // Stops without waiting; stopped() is not emitted any more.
    void dispose();

    [[nodiscard]] bool isActive() const { return m_isActive; }
    [[nodiscard]] bool isSender() const { return m_isSender; }
    // The remote video of the current view, once its track arrived; null otherwise.
    [[nodiscard]] RemoteVideoStream *currentRemoteStream() const { return m_currentRemoteStream; }
    // Whether this machine can capture its screen at all; when not, the text that says why.
    [[nodiscard]] std::optional<QString> captureUnavailableReason() const;

    // The GStreamer pipeline text of the capture and encoding, ending with the RTP payloader's caps (what webrtcbin
    // is fed), and of the decoding that ends in an RGBA appsink named "frames". Benchmarks run the same pipelines
    // without WebRTC.
    [[nodiscard]] static QString capturePipeline(const QString &display, int frameRate, int bitrate);
    [[nodiscard]] static QString decodePipeline();

    struct Candidate
    {
        QString candidate;
        std::optional<QString> sdpMid;
        std::optional<int> sdpMLineIndex;
    };

Q_SIGNALS:
    void activeChanged();
    // A remote video track arrived (viewing side).
    void remoteStream(velacast::RemoteVideoStream *stream);
    // End of every effective stop().
    void stopped();

private:
    struct Pipeline;
    friend struct WebRTCCallbacks;

    void _listenForSignaling();
    void _stopListening();
    void _handleSignalingMessage(const Json &message);
    QCoro::Task<std::optional<QString>> _handleOffer(Json message);
    QCoro::Task<> _handleAnswer(Json message);
    void _handleCandidate(const Json &message);
    void _offerAgainToLateViewer();
    std::optional<QString> _createPeerConnection(bool sharing);
    void _addCandidate(const Candidate &candidate);
    void _flushPendingCandidates();
    QCoro::Task<std::optional<QString>> _setDescription(bool local, bool offer, QString sdp);
    QCoro::Task<std::optional<QString>> _createDescription(bool offer, QString *sdp);
    void _teardown();
    void _setActive(bool active, bool sender);

    // Posted from GStreamer threads.
    void _onLocalCandidate(quint64 generation, int mlineIndex, const QString &candidate);
    void _onRemoteTrack(quint64 generation);
    void _onFrame(quint64 generation, VideoFrame frame);
    void _onPipelineError(quint64 generation, const QString &text);
    void _onNegotiationNeeded(quint64 generation);

    Options m_options;
    QPointer<MessagingService> m_messaging;
    QMetaObject::Connection m_signalingConnection;
    std::unique_ptr<Pipeline> m_pipeline;
    QPointer<RemoteVideoStream> m_currentRemoteStream;
    bool m_isSender = false;
    bool m_isActive = false;
    bool m_remoteDescriptionSet = false;
    bool m_disposed = false;
    QList<Candidate> m_pendingCandidates;
    // Candidate texts this side sent: the messaging client echoes them back, and they are no remote candidates.
    QSet<QString> m_ownCandidates;
    // The candidate messages a sharer sent, given again with its offer to a viewer that came late.
    QList<Json> m_sentCandidates;
    QString m_localSdp;
    QString m_remoteSdp;
    quint64 m_generation = 0;
    bool m_negotiationNeeded = false;
};

} // namespace velacast
