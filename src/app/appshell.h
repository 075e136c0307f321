#pragma once

#include "app_export.h"

#include <QObject>

#include <memory>

class QQmlApplicationEngine;
class QWindow;

namespace velacast {
class ServiceRegistry;
}

namespace velacast::app {

class AppContext;
class ShareIntentChannel;

// The application as the desktop host sees it: it owns the long-lived services, the shell's state holders and the
// QML engine, loads the main window in the chosen language and, once the first frame is on screen, starts the
// device service and lets shared files open quick send.
class VELACAST_APP_EXPORT AppShell : public QObject
{
    Q_OBJECT
public:
    // `shareChannel` brings the files that the desktop shares with the application (may be null).
    explicit AppShell(std::unique_ptr<ShareIntentChannel> shareChannel, QObject *parent = nullptr);
    ~AppShell() override;

    // Loads the main window. Returns false when the QML could not be loaded.
    bool load();

    [[nodiscard]] QWindow *window() const;
    [[nodiscard]] ServiceRegistry *services() const { return m_services.get(); }
    [[nodiscard]] AppContext *context() const { return m_context.get(); }

    // Brings the window to the front, out of the minimised state.
    void raiseWindow();

Q_SIGNALS:
    void firstFrameShown();

private:
    void _onFirstFrame();

    // Destroyed in reverse order: the engine first, then the shell's state, then the services, so that screens
    // may hold on to both until the engine is gone.
    std::unique_ptr<ServiceRegistry> m_services;
    std::unique_ptr<AppContext> m_context;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};

} // namespace velacast::app
