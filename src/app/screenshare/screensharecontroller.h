#pragma once

#include "model/screensharesettings.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace velacast {
class ServiceRegistry;
class WebRTCScreenShare;
class RemoteVideoStream;
} // namespace velacast

namespace velacast::app {

// What the screen-share screens and the session screen's share controls use: the program's WebRTC screen share
// (start, stop, answer an offer), the screen-share settings of the session state, and the contents of the QR
// invitation. Reads the session state; never parses network data itself.
class ScreenShareController : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QObject *share READ share CONSTANT)
    Q_PROPERTY(bool isActive READ isActive NOTIFY activeChanged)
    Q_PROPERTY(bool isSender READ isSender NOTIFY activeChanged)
    // Why this machine cannot capture its screen; empty when it can.
    Q_PROPERTY(QString captureUnavailableReason READ captureUnavailableReason CONSTANT)
    Q_PROPERTY(QString preset READ preset NOTIFY stateChanged)
    Q_PROPERTY(int width READ width NOTIFY stateChanged)
    Q_PROPERTY(int height READ height NOTIFY stateChanged)
    Q_PROPERTY(int jpegQuality READ jpegQuality NOTIFY stateChanged)
    Q_PROPERTY(int targetFps READ targetFps NOTIFY stateChanged)
    Q_PROPERTY(int viewerRefreshMs READ viewerRefreshMs NOTIFY stateChanged)
    Q_PROPERTY(bool isScreenSharingActive READ isScreenSharingActive NOTIFY stateChanged)
    // The current session's host address when this instance is a guest of it; empty otherwise.
    Q_PROPERTY(QString viewerHostAddress READ viewerHostAddress NOTIFY stateChanged)
    Q_PROPERTY(bool hasSession READ hasSession NOTIFY stateChanged)
public:
    explicit ScreenShareController(QObject *parent = nullptr);

    void classBegin() override;
    void componentComplete() override {}

    [[nodiscard]] QObject *share() const;
    [[nodiscard]] bool isActive() const;
    [[nodiscard]] bool isSender() const;
    [[nodiscard]] QString captureUnavailableReason() const;
    [[nodiscard]] QString preset() const;
    [[nodiscard]] int width() const { return _settings().width(); }
    [[nodiscard]] int height() const { return _settings().height(); }
    [[nodiscard]] int jpegQuality() const { return _settings().jpegQuality(); }
    [[nodiscard]] int targetFps() const { return _settings().targetFps(); }
    [[nodiscard]] int viewerRefreshMs() const { return _settings().viewerRefreshMs(); }
    [[nodiscard]] bool isScreenSharingActive() const;
    [[nodiscard]] QString viewerHostAddress() const;
    [[nodiscard]] bool hasSession() const;

    // Starts sharing; startFailed(text) when it cannot.
    Q_INVOKABLE void start();
    // Stops sharing or viewing.
    Q_INVOKABLE void stop();
    // Answers a "webrtc_offer" (as the session screen received it); viewingStarted() or viewingFailed(text) follow.
    // Nothing when this instance shares.
    Q_INVOKABLE void startViewing(const QVariantMap &offer);
    // "lowLatency", "quality" or "custom" (keeps every value).
    Q_INVOKABLE void choosePreset(const QString &preset);
    // One value changed: "width", "height", "jpegQuality", "targetFps" or "viewerRefreshMs"; the preset becomes custom.
    Q_INVOKABLE void setValue(const QString &name, int value);
    // The snapshot share's stop: nothing to stop on this platform; the state's flags go back.
    Q_INVOKABLE void stopSnapshotSharing();
    // The join link of the current session when it is hosted here and its address is known, else the room code.
    Q_INVOKABLE QString qrContent(const QString &code) const;
    // The frame stream of the session's host in the system's browser; false when no handler took it.
    Q_INVOKABLE bool openUrl(const QString &url) const;
    Q_INVOKABLE static QString frameStreamUrl(const QString &hostAddress);

Q_SIGNALS:
    void activeChanged();
    void stateChanged();
    void startFailed(const QString &text);
    void viewingStarted();
    void viewingFailed(const QString &text);
    void stopped();

private:
    [[nodiscard]] ScreenShareSettings _settings() const;
    void _apply(const ScreenShareSettings &settings);

    ServiceRegistry *m_registry = nullptr;
    QPointer<WebRTCScreenShare> m_share;
};

} // namespace velacast::app
