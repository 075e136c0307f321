#include "appshell.h"

#include "session/serviceregistry.h"

#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QUrl>

namespace velacast::app {

AppShell::AppShell(QObject *parent)
    : QObject(parent)
    , m_services(std::make_unique<ServiceRegistry>(systemBackends(), ServiceRegistry::Options{}))
{
    // The device service waits for the first frame so that the window shows before the network work begins.
    connect(this, &AppShell::firstFrameShown, m_services.get(), &ServiceRegistry::startDeviceService,
            Qt::SingleShotConnection);
}

AppShell::~AppShell() = default;

bool AppShell::load()
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->load(QUrl(QStringLiteral("qrc:/VelaCast/qml/Main.qml")));
    auto *quickWindow = qobject_cast<QQuickWindow *>(window());
    if (!quickWindow)
        return false;
    connect(quickWindow, &QQuickWindow::frameSwapped, this, &AppShell::firstFrameShown, Qt::SingleShotConnection);
    return true;
}

QWindow *AppShell::window() const
{
    if (!m_engine || m_engine->rootObjects().isEmpty())
        return nullptr;
    return qobject_cast<QWindow *>(m_engine->rootObjects().constFirst());
}

} // namespace velacast::app
