/*
 * Connects QML to the program's WebRTC screen share and to the screen-share settings in the
 * session controller's state. classBegin() fetches the registry from the engine's context, takes
 * its screen share, and forwards the share's activeChanged and stopped signals and the session's
 * stateChanged. Without a registry the getters give empty or default values and the actions do
 * nothing. Starting and viewing run as coroutines that report only through signals. Settings go
 * back through the session controller, whose state change refreshes the properties.
 */
#include "screensharecontroller.h"

#include "screenshare/snapshotfetcher.h"
#include "screenshare/webrtcscreenshare.h"
#include "session/serviceregistry.h"
#include "shell/appcontext.h"

#include <QCoroTask>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QQmlEngine>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace velacast::app {

namespace {

// The QPointers let a controller destroyed while startSharing() is pending be skipped instead of
// used.
QCoro::Task<> runStart(QPointer<ScreenShareController> controller, QPointer<WebRTCScreenShare> share)
{
    const auto error = co_await share->startSharing();
    if (controller && error)
        Q_EMIT controller->startFailed(*error);
}

QCoro::Task<> runView(QPointer<ScreenShareController> controller, QPointer<WebRTCScreenShare> share, Json offer)
{
    const auto error = co_await share->startViewingWithOffer(std::move(offer));
    // A controller gone by the time the answer is ready gets neither signal.
    if (!controller)
        co_return;
    if (error)
        Q_EMIT controller->viewingFailed(*error);
    else
        Q_EMIT controller->viewingStarted();
}

} // namespace

ScreenShareController::ScreenShareController(QObject *parent) : QObject(parent) {}

void ScreenShareController::classBegin()
{
    // Runs as QML starts creating the object, so the connections exist before its bindings first
    // read the properties.
    m_registry = AppContext::of(qmlEngine(this))->registry();
    if (!m_registry)
        return;
    m_share = m_registry->screenShare();
    connect(m_share, &WebRTCScreenShare::activeChanged, this, &ScreenShareController::activeChanged);
    connect(m_share, &WebRTCScreenShare::stopped, this, &ScreenShareController::stopped);
    connect(m_registry->sessionController(), &SessionController::stateChanged, this,
            &ScreenShareController::stateChanged);
}

QObject *ScreenShareController::share() const
{
    return m_share;
}

bool ScreenShareController::isActive() const
{
    return m_share && m_share->isActive();
}

bool ScreenShareController::isSender() const
{
    return m_share && m_share->isSender();
}

QString ScreenShareController::captureUnavailableReason() const
{
    return m_share ? m_share->captureUnavailableReason().value_or(QString()) : QString();
}

ScreenShareSettings ScreenShareController::_settings() const
{
    // Without a registry the properties show the quality preset's values.
    return m_registry ? m_registry->sessionController()->state().screenShareSettings : ScreenShareSettings::quality();
}

QString ScreenShareController::preset() const
{
    return enumName(_settings().preset());
}

bool ScreenShareController::isScreenSharingActive() const
{
    return m_registry && m_registry->sessionController()->state().isScreenSharingActive;
}

bool ScreenShareController::hasSession() const
{
    return m_registry && m_registry->sessionController()->state().currentSession.has_value();
}

QString ScreenShareController::viewerHostAddress() const
{
    if (!m_registry)
        return {};
    const auto &session = m_registry->sessionController()->state().currentSession;
    // Empty for a host, for no session, and for a session whose host address is unknown.
    if (!session || session->isHost() || !session->hostAddress())
        return {};
    return *session->hostAddress();
}

void ScreenShareController::start()
{
    // The returned task is not awaited. Its only outcome here is startFailed().
    if (m_share)
        runStart(this, m_share);
}

void ScreenShareController::stop()
{
    if (m_share)
        m_share->stop();
}

void ScreenShareController::startViewing(const QVariantMap &offer)
{
    // An instance that is sharing ignores offers.
    if (!m_share || m_share->isSender())
        return;
    // The QML map goes through compact JSON text into the Json type. A parse failure gives an
    // empty object, which is still passed on to start viewing.
    const QByteArray text = QJsonDocument::fromVariant(offer).toJson(QJsonDocument::Compact);
    Json message = Json::parse(text.constData(), nullptr, false);
    if (message.is_discarded())
        message = Json::object();
    runView(this, m_share, std::move(message));
}

void ScreenShareController::_apply(const ScreenShareSettings &settings)
{
    if (m_registry)
        m_registry->sessionController()->updateScreenShareSettings(settings);
}

void ScreenShareController::choosePreset(const QString &preset)
{
    // Any other name, "custom" included, reapplies the current settings' copyWith() with no
    // changes.
    if (preset == u"lowLatency")
        _apply(ScreenShareSettings::lowLatency());
    else if (preset == u"quality")
        _apply(ScreenShareSettings::quality());
    else
        _apply(_settings().copyWith());
}

void ScreenShareController::setValue(const QString &name, int value)
{
    // An unrecognised name returns before anything is applied.
    ScreenShareSettings::Changes changes;
    if (name == u"width")
        changes.width = value;
    else if (name == u"height")
        changes.height = value;
    else if (name == u"jpegQuality")
        changes.jpegQuality = value;
    else if (name == u"targetFps")
        changes.targetFps = value;
    else if (name == u"viewerRefreshMs")
        changes.viewerRefreshMs = value;
    else
        return;
    _apply(_settings().copyWith(changes));
}

void ScreenShareController::stopSnapshotSharing()
{
    if (!m_registry)
        return;
    // Only the session state's flags change. The WebRTC share is left as it is.
    m_registry->sessionController()->setScreenSharingActive(false);
    m_registry->sessionController()->setScreenShareStarting(false);
}

QString ScreenShareController::qrContent(const QString &code) const
{
    // The link is used only when SessionJoinLink::forSession() gives one for the current session.
    // Otherwise the given code comes back unchanged.
    if (m_registry) {
        if (const auto &session = m_registry->sessionController()->state().currentSession)
            if (const auto link = SessionJoinLink::forSession(*session))
                return link->toUriString();
    }
    return code;
}

bool ScreenShareController::openUrl(const QString &url) const
{
    return QDesktopServices::openUrl(QUrl(url));
}

QString ScreenShareController::frameStreamUrl(const QString &hostAddress)
{
    return SnapshotFetcher::frameUrl(hostAddress, 49500);
}

} // namespace velacast::app
