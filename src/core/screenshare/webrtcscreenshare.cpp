// GStreamer and GLib first: GLib has members named like Qt's keywords.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include "screenshare/webrtcscreenshare.h"

#include "async/waker.h"
#include "platform/logline.h"
#include "protocol/sessionmessages.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;

namespace velacast {

namespace {

namespace msg = sessionmessages;

// What a GStreamer callback knows of its share: posts go to `share` (on the Qt thread), tagged with `generation`.
struct CallbackContext
{
    // The share that the posts go to; its pipeline, which owns this context, is destroyed before
    // the share is.
    WebRTCScreenShare *share;
    // The share's m_generation when the pipeline was made; each _on* handler ignores a post whose
    // generation is no longer current.
    quint64 generation;
};

// A null C string becomes an empty QString, so callers need no null checks.
QString fromUtf8(const gchar *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// The a=mid values of the m-lines of an SDP text, in m-line order.
QStringList mediaIds(const QString &sdpText)
{
    // Empty when the text does not parse; an m-line without a mid contributes an empty string,
    // which keeps list positions equal to m-line indexes.
    QStringList mids;
    GstSDPMessage *sdp = nullptr;
    if (gst_sdp_message_new_from_text(sdpText.toUtf8().constData(), &sdp) != GST_SDP_OK)
        return mids;
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i)
        mids.append(fromUtf8(gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp, i), "mid")));
    gst_sdp_message_free(sdp);
    return mids;
}

void ensureGstreamer()
{
    // A function-local static runs its initialiser once per process, so any number of shares
    // initialise GStreamer only once.
    static const bool initialised = [] {
        gst_init(nullptr, nullptr);
        // The first DTLS element of a process makes its RSA key; doing it here keeps that cost out of the first
        // share's start.
        if (GstElement *dtls = gst_element_factory_make("dtlsdec", nullptr))
            gst_object_unref(dtls);
        return true;
    }();
    Q_UNUSED(initialised);
}

} // namespace

// Posts from GStreamer threads to the share's own thread; the share drops what belongs to an ended generation.
struct WebRTCCallbacks
{
    static void post(const CallbackContext *ctx, std::function<void(WebRTCScreenShare *, quint64)> call)
    {
        // Share and generation are copied out at once: the queued call must not read the context,
        // which the pipeline's destructor may have freed by the time it runs.
        WebRTCScreenShare *share = ctx->share;
        const quint64 generation = ctx->generation;
        QMetaObject::invokeMethod(
            share, [share, generation, call = std::move(call)] { call(share, generation); }, Qt::QueuedConnection);
    }
    static void negotiationNeeded(const CallbackContext *ctx)
    {
        post(ctx, [](WebRTCScreenShare *s, quint64 g) { s->_onNegotiationNeeded(g); });
    }
    static void localCandidate(const CallbackContext *ctx, int mline, QString candidate)
    {
        post(ctx, [mline, candidate](WebRTCScreenShare *s, quint64 g) { s->_onLocalCandidate(g, mline, candidate); });
    }
    static void remoteTrack(const CallbackContext *ctx)
    {
        post(ctx, [](WebRTCScreenShare *s, quint64 g) { s->_onRemoteTrack(g); });
    }
    static void frame(const CallbackContext *ctx, VideoFrame frame)
    {
        // The frame is copied into the call, and its owner pointer keeps the mapped buffer alive
        // until the stream replaces or drops it.
        post(ctx, [frame](WebRTCScreenShare *s, quint64 g) { s->_onFrame(g, frame); });
    }
    static void pipelineError(const CallbackContext *ctx, QString text)
    {
        post(ctx, [text](WebRTCScreenShare *s, quint64 g) { s->_onPipelineError(g, text); });
    }
};

// One GStreamer round trip (create-offer, set-local-description, ...) awaited by a coroutine on the Qt thread.
struct PromiseWait
{
    Waker waker;
    // Set by onPromiseReply's posted result, or to false by _teardown when the pipeline ends
    // first.
    bool ok = false;
    // The description text when the wait asked for "offer" or "answer"; otherwise left empty.
    QString sdp;
    QString error;
};

// The running pipeline of one share or view. Its destructor disconnects every handler and takes the pipeline to
// NULL, which joins GStreamer's threads; only then is the callback context freed.
struct WebRTCScreenShare::Pipeline
{
    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr;
    std::unique_ptr<CallbackContext> context;

    ~Pipeline()
    {
        // Handlers go first, so no GStreamer callback can reach the context once the pipeline
        // starts shutting down.
        if (webrtc)
            g_signal_handlers_disconnect_by_data(webrtc, context.get());
        if (pipeline) {
            if (GstBus *bus = gst_element_get_bus(pipeline)) {
                // The sync handler is removed before the NULL state, so errors raised during
                // shutdown post nothing to the share.
                gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
                gst_object_unref(bus);
            }
            gst_element_set_state(pipeline, GST_STATE_NULL);
        }
        if (webrtc)
            gst_object_unref(webrtc);
        if (pipeline)
            gst_object_unref(pipeline);
    }
};

namespace {

// Promise replies come on webrtcbin's thread; they are read there and the result is posted to the share, which
// wakes the waiting coroutine if that wait still exists.
struct PromiseContext
{
    WebRTCScreenShare *share;
    // The key of the wait in waitsOf()[share]; the reply finds its PromiseWait by it.
    quint64 waitId;
    const char *field; // "offer", "answer", or nullptr when only success matters
};

} // namespace

// Registry of the waits in progress, kept by the share so that teardown can fail them.
static QHash<const WebRTCScreenShare *, QHash<quint64, PromiseWait *>> &waitsOf()
{
    // Keyed by share pointer, then by wait id.
    static QHash<const WebRTCScreenShare *, QHash<quint64, PromiseWait *>> waits;
    return waits;
}

static void onPromiseReply(GstPromise *promise, gpointer data)
{
    const auto *ctx = static_cast<PromiseContext *>(data);
    // The change function runs once the promise is settled; an interrupted or expired promise
    // counts as a failure.
    bool ok = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
    QString sdp;
    QString error;
    if (!ok) {
        error = u"WebRTC engine gave no answer"_s;
    } else if (const GstStructure *reply = gst_promise_get_reply(promise)) {
        GError *gerror = nullptr;
        if (gst_structure_has_field(reply, "error")) {
            gst_structure_get(reply, "error", G_TYPE_ERROR, &gerror, nullptr);
            error = gerror ? fromUtf8(gerror->message) : u"WebRTC engine error"_s;
            g_clear_error(&gerror);
            ok = false;
        } else if (ctx->field) {
            GstWebRTCSessionDescription *description = nullptr;
            // The description read out is a copy owned here, so it is freed right after its text
            // is taken.
            gst_structure_get(reply, ctx->field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
            if (description) {
                gchar *text = gst_sdp_message_as_text(description->sdp);
                sdp = fromUtf8(text);
                g_free(text);
                gst_webrtc_session_description_free(description);
            } else {
                ok = false;
                error = u"WebRTC engine made no session description"_s;
            }
        }
    } else if (ctx->field) {
        ok = false;
        error = u"WebRTC engine made no session description"_s;
    }
    // The context is deleted with the promise, so the values it holds are copied before posting.
    WebRTCScreenShare *share = ctx->share;
    const quint64 id = ctx->waitId;
    QMetaObject::invokeMethod(
        share,
        [share, id, ok, sdp, error] {
            // Runs on the share's thread, the thread where runPromise adds and removes its waits.
            auto &waits = waitsOf()[share];
            // A wait that its coroutine has already removed gives null, and the late reply is
            // dropped.
            if (PromiseWait *wait = waits.value(id)) {
                wait->ok = ok;
                wait->sdp = sdp;
                wait->error = error;
                wait->waker.wake();
            }
        },
        Qt::QueuedConnection);
}

namespace {

quint64 nextWaitId()
{
    // One counter for every share, starting at 1, so an id never repeats within the process.
    static quint64 id = 0;
    return ++id;
}

// Awaits one promise of webrtcbin: emits `signal` with the promise (and the description when given), then sleeps
// until the reply is posted back or teardown fails the wait. The caller checks that the share still exists.
QCoro::Task<PromiseWait *> runPromise(WebRTCScreenShare *share, GstElement *webrtc, const char *signal,
                                      GstWebRTCSessionDescription *description, const char *field,
                                      std::shared_ptr<PromiseWait> wait)
{
    const quint64 id = nextWaitId();
    // Registered before the signal is emitted, so that both the posted reply and _teardown can
    // find it.
    waitsOf()[share].insert(id, wait.get());
    auto *ctx = new PromiseContext{share, id, field};
    // The destroy function deletes the PromiseContext when the promise's last reference is
    // released.
    GstPromise *promise = gst_promise_new_with_change_func(
        onPromiseReply, ctx, [](gpointer data) { delete static_cast<PromiseContext *>(data); });
    if (description)
        g_signal_emit_by_name(webrtc, signal, description, promise);
    else
        g_signal_emit_by_name(webrtc, signal, nullptr, promise);
    // Only this function's reference is dropped here.
    gst_promise_unref(promise);
    co_await wait->waker.sleep();
    // The share may be gone: its table then no longer holds this wait.
    auto found = waitsOf().find(share);
    if (found != waitsOf().end())
        found->remove(id);
    // The caller holds the same shared_ptr, so the pointer stays valid while the caller uses it.
    co_return wait.get();
}

// A sync handler, so it runs on the thread that posts the message; errors are forwarded to the
// share, and every message is dropped so none piles up on a bus that nothing reads.
GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        const auto *ctx = static_cast<CallbackContext *>(data);
        GError *error = nullptr;
        gchar *debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        const QString text = error ? fromUtf8(error->message) : u"pipeline error"_s;
        g_clear_error(&error);
        g_free(debug);
        WebRTCCallbacks::pipelineError(ctx, text);
    }
    gst_message_unref(message);
    // With GST_BUS_DROP the handler owns the message, which is why it is unreffed just above.
    return GST_BUS_DROP;
}

} // namespace

WebRTCScreenShare::WebRTCScreenShare(MessagingService *messaging, QObject *parent)
    : WebRTCScreenShare(messaging, Options{}, parent)
{
}

WebRTCScreenShare::WebRTCScreenShare(MessagingService *messaging, Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_messaging(messaging)
{
    // Every constructor runs this, so GStreamer is set up before captureUnavailableReason() or any
    // pipeline uses it.
    ensureGstreamer();
}

WebRTCScreenShare::~WebRTCScreenShare()
{
    // Set first, so that no teardown path emits stopped() for a share being destroyed.
    m_disposed = true;
    _stopListening();
    // The Pipeline destructor stops GStreamer's threads, so no callback can still use this share
    // once it returns.
    m_pipeline.reset();
    // Coroutines still waiting never resume: their share is gone.
    waitsOf().remove(this);
}

void WebRTCScreenShare::setMessaging(MessagingService *messaging)
{
    if (messaging == m_messaging)
        return;
    // The connection is moved to the new service only if the old one was being listened to.
    const bool listening = static_cast<bool>(m_signalingConnection);
    _stopListening();
    m_messaging = messaging;
    if (listening)
        _listenForSignaling();
}

std::optional<QString> WebRTCScreenShare::captureUnavailableReason() const
{
    // A display in the options wins over the DISPLAY environment variable.
    const QString display = m_options.display.isEmpty() ? qEnvironmentVariable("DISPLAY") : m_options.display;
    if (display.isEmpty()) {
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            return u"this Wayland session gives no X11 display to capture (log in with an X11 session to share)"_s;
        return u"no X11 display to capture"_s;
    }
    // Making one ximagesrc element is how the check learns whether its plugin is installed.
    GstElement *probe = gst_element_factory_make("ximagesrc", nullptr);
    if (!probe)
        return u"the X11 capture element of GStreamer (gstreamer1.0-plugins-good) is missing"_s;
    gst_object_unref(probe);
    return std::nullopt;
}

void WebRTCScreenShare::_setActive(bool active, bool sender)
{
    // activeChanged() is emitted only when the active or sender flag actually changes.
    if (active == m_isActive && sender == m_isSender)
        return;
    m_isActive = active;
    m_isSender = sender;
    Q_EMIT activeChanged();
}

QCoro::Task<std::optional<QString>> WebRTCScreenShare::startSharing()
{
    // Already sharing or viewing: nothing starts, and no error is reported.
    if (m_isActive)
        co_return std::nullopt;
    if (auto reason = captureUnavailableReason())
        co_return reason;
    // Marked active before the first await, so a second call made meanwhile returns at once.
    _setActive(true, true);
    _listenForSignaling();
    // Each await below is followed by a check of this pointer, because the share can be destroyed
    // while it waits.
    QPointer<WebRTCScreenShare> self(this);
    std::optional<QString> error = _createPeerConnection(true);
    QString offer;
    if (!error)
        error = co_await _createDescription(true, &offer);
    if (!self)
        co_return u"stopped"_s;
    // The offer becomes the local description before it is sent, so its text is in m_localSdp when
    // candidates look up their mid.
    if (!error)
        error = co_await _setDescription(true, true, offer);
    if (!self)
        co_return u"stopped"_s;
    if (error) {
        // Nothing half-made stays behind: the share is idle again and the screen's button says "Screen".
        if (m_isActive && m_isSender)
            co_await stop();
        co_return error;
    }
    if (m_messaging)
        m_messaging->send(msg::WebrtcOfferMessage{offer}.toJson());
    logLine(u"[WEBRTC] Sharing the screen; offer sent"_s);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> WebRTCScreenShare::startViewingWithOffer(Json offer)
{
    if (m_isActive)
        co_return std::nullopt;
    // The viewer listens before it handles the offer, so that candidates and webrtc_stop arrive
    // while the answer is being made.
    _setActive(true, false);
    _listenForSignaling();
    co_return co_await _handleOffer(std::move(offer));
}

QCoro::Task<> WebRTCScreenShare::stop()
{
    if (!m_isActive)
        co_return;
    const bool wasSender = m_isSender;
    // Cleared first: a nested stop() returns at once, and _onLocalCandidate and _onPipelineError
    // ignore whatever is still queued.
    m_isActive = false;
    // Only the sharing side announces the end; a viewer's stop stays local.
    if (wasSender && m_messaging)
        m_messaging->send(msg::WebrtcStopMessage{}.toJson());
    // Teardown comes before the state is cleared, so pending waits fail with "stopped" while the
    // generation has already moved on.
    _teardown();
    _stopListening();
    m_isSender = false;
    m_remoteDescriptionSet = false;
    m_pendingCandidates.clear();
    m_ownCandidates.clear();
    m_sentCandidates.clear();
    m_localSdp.clear();
    m_remoteSdp.clear();
    // deleteLater rather than delete, because the stream was handed out through remoteStream().
    if (m_currentRemoteStream)
        m_currentRemoteStream->deleteLater();
    m_currentRemoteStream = nullptr;
    logLine(wasSender ? u"[WEBRTC] Screen share stopped"_s : u"[WEBRTC] Screen view stopped"_s);
    Q_EMIT activeChanged();
    if (!m_disposed)
        Q_EMIT stopped();
}

void WebRTCScreenShare::dispose()
{
    m_disposed = true;
    // stop() contains no await, so this call runs it to its end at once.
    stop();
}

void WebRTCScreenShare::_teardown()
{
    // The generation is bumped first, so posts and coroutines of the old pipeline see themselves
    // as ended.
    ++m_generation;
    m_pipeline.reset();
    // Waits of the ended pipeline fail; their coroutines see the new generation and end.
    const auto waits = waitsOf().value(this);
    for (PromiseWait *wait : waits) {
        wait->ok = false;
        wait->error = u"stopped"_s;
        wait->waker.wake();
    }
}

void WebRTCScreenShare::_listenForSignaling()
{
    // Dropping any earlier connection first keeps a message from being handled twice.
    _stopListening();
    if (!m_messaging)
        return;
    m_signalingConnection = connect(m_messaging, &MessagingService::messageReceived, this,
                                    &WebRTCScreenShare::_handleSignalingMessage);
}

void WebRTCScreenShare::_stopListening()
{
    if (m_signalingConnection)
        disconnect(m_signalingConnection);
    m_signalingConnection = {};
}

void WebRTCScreenShare::_handleSignalingMessage(const Json &message)
{
    const auto type = msg::messageType(message);
    if (!type)
        return;
    if (*type == QLatin1StringView(msg::type::webrtcOffer)) {
        _handleOffer(message);
    } else if (*type == QLatin1StringView(msg::type::webrtcAnswer)) {
        _handleAnswer(message);
    } else if (*type == QLatin1StringView(msg::type::webrtcCandidate)) {
        _handleCandidate(message);
    } else if (*type == QLatin1StringView(msg::type::webrtcStop)) {
        // Only a viewer reacts; a sharing share ignores webrtc_stop.
        if (!m_isSender)
            stop();
    } else if (*type == QLatin1StringView(msg::type::join)) {
        // A join may bring a viewer that missed the offer; _offerAgainToLateViewer decides whether
        // to send it again.
        _offerAgainToLateViewer();
    }
}

void WebRTCScreenShare::_offerAgainToLateViewer()
{
    // Re-offered only by a share that has made its offer and has not yet accepted an answer.
    if (!m_isSender || m_remoteDescriptionSet || m_localSdp.isEmpty())
        return;
    // The newcomer's screen starts listening for offers shortly after its join.
    const quint64 generation = m_generation;
    QTimer::singleShot(1000, this, [this, generation] {
        // The state is checked again after the delay: the share may have stopped, restarted or
        // been answered since.
        if (generation != m_generation || !m_isSender || m_remoteDescriptionSet || !m_messaging)
            return;
        logLine(u"[WEBRTC] A participant joined; the offer goes out again"_s);
        m_messaging->send(msg::WebrtcOfferMessage{m_localSdp}.toJson());
        // The newcomer also missed the candidates already sent, so each is sent again in its
        // original order.
        for (const Json &candidate : std::as_const(m_sentCandidates))
            m_messaging->send(candidate);
    });
}

QCoro::Task<std::optional<QString>> WebRTCScreenShare::_handleOffer(Json message)
{
    // A viewer handles one offer per pipeline; offers sent again while a pipeline exists are
    // ignored.
    if (m_isSender || m_pipeline)
        co_return std::nullopt;
    m_remoteDescriptionSet = false;
    m_pendingCandidates.clear();
    QPointer<WebRTCScreenShare> self(this);
    // A new pipeline bumps m_generation, so the generation is taken only after it is made.
    if (auto error = _createPeerConnection(false))
        co_return error;
    const quint64 generation = m_generation;
    const auto offer = msg::WebrtcOfferMessage::read(message);
    // A missing or null sdp becomes empty, which _setDescription rejects.
    const QString sdp = offer && offer->sdp ? *offer->sdp : QString();
    if (auto error = co_await _setDescription(false, true, sdp))
        co_return error;
    if (!self || generation != m_generation)
        co_return u"stopped"_s;
    // Marked only once the remote offer has been applied; candidates held until then are added
    // next.
    m_remoteDescriptionSet = true;
    _flushPendingCandidates();
    QString answer;
    if (auto error = co_await _createDescription(false, &answer))
        co_return error;
    if (!self || generation != m_generation)
        co_return u"stopped"_s;
    // Setting the answer as the local description starts ICE gathering, whose candidates reach
    // _onLocalCandidate.
    if (auto error = co_await _setDescription(true, false, answer))
        co_return error;
    if (!self || generation != m_generation)
        co_return u"stopped"_s;
    if (m_messaging)
        m_messaging->send(msg::WebrtcAnswerMessage{answer}.toJson());
    logLine(u"[WEBRTC] Viewing a shared screen; answer sent"_s);
    co_return std::nullopt;
}

QCoro::Task<> WebRTCScreenShare::_handleAnswer(Json message)
{
    // Answers matter only to a sharing share with a running pipeline.
    if (!m_isSender || !m_pipeline)
        co_return;
    if (m_remoteDescriptionSet) {
        // One peer connection per share: a later viewer's answer cannot be served.
        logLine(u"[WEBRTC] Another viewer answered; this share already serves one"_s);
        co_return;
    }
    const auto answer = msg::WebrtcAnswerMessage::read(message);
    if (!answer || !answer->sdp)
        co_return;
    QPointer<WebRTCScreenShare> self(this);
    const quint64 generation = m_generation;
    // Set before the await: a second answer arriving meanwhile must not be applied too.
    m_remoteDescriptionSet = true;
    const auto error = co_await _setDescription(false, false, *answer->sdp);
    if (!self || generation != m_generation)
        co_return;
    if (error) {
        // Cleared again after a failure, so a later valid answer can still be applied.
        m_remoteDescriptionSet = false;
        logLine(u"[WEBRTC] The viewer's answer was refused: %1"_s.arg(*error));
        co_return;
    }
    _flushPendingCandidates();
}

void WebRTCScreenShare::_handleCandidate(const Json &message)
{
    // The candidate must be a JSON object; a candidate given as a string or missing is dropped
    // here.
    if (!message.is_object() || !message.contains("candidate") || !message["candidate"].is_object())
        return;
    const auto read = msg::WebrtcCandidateMessage::read(message);
    if (!read || !read->candidate || read->candidate->isEmpty())
        return; // malformed, or an end-of-candidates mark that webrtcbin does not need
    // m_ownCandidates holds each candidate this share has sent.
    if (m_ownCandidates.contains(*read->candidate))
        return; // our own, echoed by the messaging client
    const Candidate candidate{*read->candidate, read->sdpMid, read->sdpMLineIndex};
    // Held until both a pipeline and the remote description exist, and added by
    // _flushPendingCandidates after that.
    if (!m_pipeline || !m_remoteDescriptionSet)
        m_pendingCandidates.append(candidate);
    else
        _addCandidate(candidate);
}

void WebRTCScreenShare::_flushPendingCandidates()
{
    // std::exchange leaves the member empty before the candidates are added.
    const auto pending = std::exchange(m_pendingCandidates, {});
    for (const Candidate &candidate : pending)
        _addCandidate(candidate);
}

void WebRTCScreenShare::_addCandidate(const Candidate &candidate)
{
    if (!m_pipeline)
        return;
    int index = -1;
    // A non-negative sdpMLineIndex is used as given; without one, sdpMid is looked up among the
    // remote SDP's mids, e.g. mid "v" with remote mids ["a", "v"] gives index 1.
    if (candidate.sdpMLineIndex && *candidate.sdpMLineIndex >= 0)
        index = *candidate.sdpMLineIndex;
    else if (candidate.sdpMid)
        index = int(mediaIds(m_remoteSdp).indexOf(*candidate.sdpMid));
    // A candidate that names no m-line, or a mid the remote SDP lacks, is dropped.
    if (index < 0)
        return;
    g_signal_emit_by_name(m_pipeline->webrtc, "add-ice-candidate", guint(index),
                          candidate.candidate.toUtf8().constData());
}

// --- the pipeline -------------------------------------------------------------------------------------------------

namespace {

void onNegotiationNeeded(GstElement *, gpointer data)
{
    WebRTCCallbacks::negotiationNeeded(static_cast<CallbackContext *>(data));
}

void onIceCandidate(GstElement *, guint mlineIndex, gchar *candidate, gpointer data)
{
    WebRTCCallbacks::localCandidate(static_cast<CallbackContext *>(data), int(mlineIndex), fromUtf8(candidate));
}

// Runs on the appsink's streaming thread; every path returns GST_FLOW_OK, so a bad sample is
// skipped without stopping the stream.
GstFlowReturn onNewSample(GstAppSink *sink, gpointer data)
{
    const auto *ctx = static_cast<CallbackContext *>(data);
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    GstVideoInfo info;
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) {
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    // The mapping lives as long as the frame: renderers read the pixels in place.
    struct Mapped
    {
        GstSample *sample;
        GstMapInfo map;
        ~Mapped()
        {
            // The buffer stays mapped until the last VideoFrame holding this owner is released.
            gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
            gst_sample_unref(sample);
        }
    };
    auto mapped = std::make_shared<Mapped>();
    mapped->sample = sample;
    if (!gst_buffer_map(buffer, &mapped->map, GST_MAP_READ)) {
        mapped->map = GstMapInfo{};
        gst_sample_unref(sample);
        mapped->sample = nullptr;
        return GST_FLOW_OK;
    }
    VideoFrame frame;
    frame.data = mapped->map.data;
    frame.width = GST_VIDEO_INFO_WIDTH(&info);
    frame.height = GST_VIDEO_INFO_HEIGHT(&info);
    // decodePipeline converts to RGBA, a single plane, so plane 0's stride is the row pitch.
    frame.stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    frame.owner = std::move(mapped);
    WebRTCCallbacks::frame(ctx, std::move(frame));
    return GST_FLOW_OK;
}

// Viewer: the remote video arrives on a new pad of webrtcbin (streaming thread); the decoding branch is made and
// linked right here, without waiting for the Qt thread.
void onPadAdded(GstElement *webrtc, GstPad *pad, gpointer data)
{
    // Only source pads carry remote media; sink pads are ignored.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    const auto *ctx = static_cast<CallbackContext *>(data);
    // gst_element_get_parent returns a reference, released on each path below.
    GstElement *pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
    if (!pipeline)
        return;
    GError *error = nullptr;
    // The TRUE flag gives the bin a ghost "sink" pad for the queue's free input, which is linked
    // to the new pad below.
    GstElement *branch = gst_parse_bin_from_description(
        (u"queue ! "_s + WebRTCScreenShare::decodePipeline()).toUtf8().constData(), TRUE, &error);
    if (!branch) {
        g_clear_error(&error);
        gst_object_unref(pipeline);
        return;
    }
    // "frames" is the appsink named in decodePipeline().
    GstElement *sink = gst_bin_get_by_name(GST_BIN(branch), "frames");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onNewSample;
    // The context is passed as the callback data; it lives in the Pipeline, which stops the
    // streaming threads before freeing it.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, const_cast<CallbackContext *>(ctx), nullptr);
    gst_object_unref(sink);
    gst_bin_add(GST_BIN(pipeline), branch);
    // The new branch is brought up to the pipeline's running state; an element added to a playing
    // bin does not start by itself.
    gst_element_sync_state_with_parent(branch);
    GstPad *sinkPad = gst_element_get_static_pad(branch, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    gst_object_unref(pipeline);
    WebRTCCallbacks::remoteTrack(ctx);
}

// Without STUN the candidates are the host's own addresses; for runs on one machine only loopback is offered.
void restrictToLoopback(GstElement *webrtc)
{
    GObject *ice = nullptr;
    // ice-agent comes back as a new reference, released at the end.
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice)
        return;
    NiceAgent *agent = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
        g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
        NiceAddress address;
        nice_address_init(&address);
        nice_address_set_from_string(&address, "127.0.0.1");
        nice_agent_add_local_address(agent, &address);
        g_object_unref(agent);
    }
    // ICE over TCP is turned off when the agent offers that property, leaving UDP candidates only.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp"))
        g_object_set(ice, "ice-tcp", FALSE, nullptr);
    g_object_unref(ice);
}

} // namespace

// Fills in display, frames per second and the encoder's target bitrate in order, e.g. (":0", 15,
// 2000000) gives display-name=:0, framerate=15/1 and target-bitrate=2000000; the text ends in RTP
// caps for _createPeerConnection to link to webrtcbin.
QString WebRTCScreenShare::capturePipeline(const QString &display, int frameRate, int bitrate)
{
    // Realtime VP8: a negative cpu-used and no lag keep the frame rate steady at a modest CPU cost; the leaky queue
    // drops captured frames rather than delaying them when the encoder falls behind.
    return u"ximagesrc display-name=%1 use-damage=false show-pointer=true "
           "! video/x-raw,framerate=%2/1 ! videoconvert "
           "! queue max-size-buffers=2 max-size-bytes=0 max-size-time=0 leaky=downstream "
           "! vp8enc deadline=1 cpu-used=-6 threads=2 end-usage=cbr target-bitrate=%3 lag-in-frames=0 "
           "keyframe-max-dist=200 error-resilient=default "
           "! rtpvp8pay picture-id-mode=15-bit mtu=1200 "
           "! application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000"_s.arg(display)
        .arg(frameRate)
        .arg(bitrate);
}

QString WebRTCScreenShare::decodePipeline()
{
    // A full appsink keeps at most two frames and drops the oldest; samples come through the
    // callbacks set in onPadAdded, so signals stay off.
    return u"rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=RGBA "
           "! appsink name=frames sync=false max-buffers=2 drop=true emit-signals=false"_s;
}

std::optional<QString> WebRTCScreenShare::_createPeerConnection(bool sharing)
{
    // The old pipeline ends and the generation moves on before anything new is made, so leftover
    // posts of the old one are ignored.
    m_pipeline.reset();
    ++m_generation;
    QString description;
    if (sharing) {
        const QString display = m_options.display.isEmpty() ? qEnvironmentVariable("DISPLAY") : m_options.display;
        description = capturePipeline(display, m_options.frameRate, m_options.bitrate) +
                      u" ! webrtcbin name=webrtc bundle-policy=max-bundle"_s;
    }
    GstElement *pipeline = nullptr;
    if (sharing) {
        GError *error = nullptr;
        pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
        if (!pipeline) {
            const QString text = error ? fromUtf8(error->message) : u"cannot build the pipeline"_s;
            g_clear_error(&error);
            return u"WebRTC engine: %1"_s.arg(text);
        }
        // gst_parse_launch can return a pipeline together with a non-fatal error, which is
        // discarded here.
        g_clear_error(&error);
    } else {
        // The viewer starts with webrtcbin alone; its decoding branch comes with the remote track.
        GstElement *webrtc = gst_element_factory_make("webrtcbin", "webrtc");
        if (!webrtc)
            return u"WebRTC engine: webrtcbin (gstreamer1.0-plugins-bad, gstreamer1.0-nice) is missing"_s;
        // latency is the jitter buffer's delay, taken in milliseconds from the options.
        g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency",
                     guint(m_options.jitterLatencyMs), nullptr);
        pipeline = gst_pipeline_new(nullptr);
        gst_bin_add(GST_BIN(pipeline), webrtc);
    }
    auto made = std::make_unique<Pipeline>();
    made->pipeline = pipeline;
    // Returns a new reference, which the Pipeline destructor releases.
    made->webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "webrtc");
    // Tagged with the generation bumped above, so posts from this pipeline match m_generation.
    made->context = std::make_unique<CallbackContext>(CallbackContext{this, m_generation});
    CallbackContext *ctx = made->context.get();

    if (m_options.loopbackOnly)
        restrictToLoopback(made->webrtc);
    if (sharing) {
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        // Transceiver 0 belongs to the capture branch linked into webrtcbin; it is made send-only
        // because the sharing side receives nothing.
        g_signal_emit_by_name(made->webrtc, "get-transceiver", 0, &transceiver);
        if (transceiver) {
            g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
            gst_object_unref(transceiver);
        }
    }
    g_signal_connect(made->webrtc, "on-negotiation-needed", G_CALLBACK(onNegotiationNeeded), ctx);
    g_signal_connect(made->webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate), ctx);
    if (!sharing)
        g_signal_connect(made->webrtc, "pad-added", G_CALLBACK(onPadAdded), ctx);

    GstBus *bus = gst_element_get_bus(pipeline);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        QString text = u"the pipeline did not start"_s;
        // The error message on the bus, if any, explains the failed start better than the generic
        // text.
        if (GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            GError *gerror = nullptr;
            gst_message_parse_error(message, &gerror, nullptr);
            if (gerror)
                text = fromUtf8(gerror->message);
            g_clear_error(&gerror);
            gst_message_unref(message);
        }
        gst_object_unref(bus);
        // Moving into m_pipeline and resetting it runs the Pipeline destructor, which disconnects
        // handlers, sets NULL and releases both references.
        m_pipeline = std::move(made);
        m_pipeline.reset();
        return sharing ? u"cannot capture the display: %1"_s.arg(text) : text;
    }
    // Installed only after a successful start, so a start failure is reported by return value and
    // not also by a post.
    gst_bus_set_sync_handler(bus, onBusMessage, ctx, nullptr);
    gst_object_unref(bus);
    m_pipeline = std::move(made);
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> WebRTCScreenShare::_createDescription(bool offer, QString *sdp)
{
    if (!m_pipeline)
        co_return u"stopped"_s;
    QPointer<WebRTCScreenShare> self(this);
    const quint64 generation = m_generation;
    auto wait = std::make_shared<PromiseWait>();
    // "create-offer" replies under the field "offer" and "create-answer" under "answer".
    co_await runPromise(this, m_pipeline->webrtc, offer ? "create-offer" : "create-answer", nullptr,
                        offer ? "offer" : "answer", wait);
    if (!self || generation != m_generation)
        co_return u"stopped"_s;
    if (!wait->ok)
        co_return wait->error;
    *sdp = wait->sdp;
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> WebRTCScreenShare::_setDescription(bool local, bool offer, QString sdp)
{
    if (!m_pipeline)
        co_return u"stopped"_s;
    GstSDPMessage *message = nullptr;
    // Empty text, text that does not parse, or a description with no m-line is refused before
    // webrtcbin sees it.
    if (sdp.isEmpty() || gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message) != GST_SDP_OK ||
        gst_sdp_message_medias_len(message) == 0) {
        if (message)
            gst_sdp_message_free(message);
        co_return u"the session description is missing or unreadable"_s;
    }
    // The description takes over the parsed message, so only the description is freed later.
    GstWebRTCSessionDescription *description = gst_webrtc_session_description_new(
        offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
    // Stored before the wait: _onLocalCandidate maps indexes to mids through m_localSdp and
    // _addCandidate maps mids to indexes through m_remoteSdp.
    if (local)
        m_localSdp = sdp;
    else
        m_remoteSdp = sdp;
    QPointer<WebRTCScreenShare> self(this);
    const quint64 generation = m_generation;
    auto wait = std::make_shared<PromiseWait>();
    co_await runPromise(this, m_pipeline->webrtc, local ? "set-local-description" : "set-remote-description",
                        description, nullptr, wait);
    // Freed once the wait ends, whatever its outcome.
    gst_webrtc_session_description_free(description);
    if (!self || generation != m_generation)
        co_return u"stopped"_s;
    if (!wait->ok)
        co_return wait->error;
    co_return std::nullopt;
}

// --- posted from GStreamer threads --------------------------------------------------------------------------------

void WebRTCScreenShare::_onNegotiationNeeded(quint64 generation)
{
    // Only recorded; offers are made by startSharing, not in answer to this signal.
    if (generation == m_generation)
        m_negotiationNeeded = true;
}

void WebRTCScreenShare::_onLocalCandidate(quint64 generation, int mlineIndex, const QString &candidate)
{
    if (generation != m_generation || !m_isActive)
        return;
    const QStringList mids = mediaIds(m_localSdp);
    std::optional<QString> mid;
    // The mid is sent only when the local SDP names one for that m-line; an index out of range
    // leaves it absent.
    if (mlineIndex >= 0 && mlineIndex < mids.size() && !mids.at(mlineIndex).isEmpty())
        mid = mids.at(mlineIndex);
    // Remembered so that an echo of this candidate through the messaging service is ignored by
    // _handleCandidate.
    m_ownCandidates.insert(candidate);
    const Json message = msg::WebrtcCandidateMessage{candidate, mid, mlineIndex}.toJson();
    // Only the sharing side keeps its sent candidates, to send them again to a late viewer.
    if (m_isSender)
        m_sentCandidates.append(message);
    if (m_messaging)
        m_messaging->send(message);
}

void WebRTCScreenShare::_onRemoteTrack(quint64 generation)
{
    // Only an active viewer makes a stream; a late or stale track is ignored.
    if (generation != m_generation || !m_isActive || m_isSender)
        return;
    if (m_currentRemoteStream)
        m_currentRemoteStream->deleteLater();
    // The share is its parent, so the stream lives no longer than the share.
    m_currentRemoteStream = new RemoteVideoStream(this);
    Q_EMIT remoteStream(m_currentRemoteStream);
}

void WebRTCScreenShare::_onFrame(quint64 generation, VideoFrame frame)
{
    // Frames that arrive before a stream exists, or after stop() cleared it, are dropped.
    if (generation != m_generation || !m_currentRemoteStream)
        return;
    m_currentRemoteStream->deliver(std::move(frame));
}

void WebRTCScreenShare::_onPipelineError(quint64 generation, const QString &text)
{
    if (generation != m_generation || !m_isActive)
        return;
    logLine(u"[WEBRTC] %1"_s.arg(text));
    // A sharing share stops at its first pipeline error; a viewer logs it and keeps going.
    if (m_isSender)
        stop();
}

} // namespace velacast
