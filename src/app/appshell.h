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

// The application as the desktop host sees it: it owns the QML engine and the long-lived services,
// loads the main window and starts the background services once the first frame is on screen.
class VELACAST_APP_EXPORT AppShell : public QObject
{
    Q_OBJECT
public:
    explicit AppShell(QObject *parent = nullptr);
    ~AppShell() override;

    // Loads the main window. Returns false when the QML could not be loaded.
    bool load();

    [[nodiscard]] QWindow *window() const;
    [[nodiscard]] ServiceRegistry *services() const { return m_services.get(); }

Q_SIGNALS:
    void firstFrameShown();

private:
    // Outlives the engine: screens may hold on to services until the engine is gone.
    std::unique_ptr<ServiceRegistry> m_services;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};

} // namespace velacast::app
