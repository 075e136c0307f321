/*
 * Builds the service registry and the app context from the share channel. On load it sets the
 * Material style, creates the QML engine, attaches the context and loads the main window. A
 * single-shot connection to the first swapped frame then starts the device service and the
 * share-intent listener and emits firstFrameShown.
 */
#include "appshell.h"

#include "l10n/translationswitcher.h"
#include "session/serviceregistry.h"
#include "shell/appcontext.h"
#include "shell/shareintentchannel.h"

#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace velacast::app {

// The registry is created in the member initialiser so that the parts below can point into it.
AppShell::AppShell(std::unique_ptr<ShareIntentChannel> shareChannel, QObject *parent)
    : QObject(parent)
    , m_services(std::make_unique<ServiceRegistry>(systemBackends(), ServiceRegistry::Options{}))
{
    AppContext::Parts parts;
    parts.registry = m_services.get();
    parts.preferences = m_services->preferences();
    parts.channel = std::move(shareChannel);
    parts.systemLocale = QLocale::system().name();
    parts.translationsDirectory = TranslationSwitcher::defaultDirectory();
    m_context = std::make_unique<AppContext>(std::move(parts));
}

AppShell::~AppShell() = default;

bool AppShell::load()
{
    // The style takes effect only if it is set before the engine loads any QML that uses the
    // controls.
    QQuickStyle::setStyle(u"Material"_s);
    m_engine = std::make_unique<QQmlApplicationEngine>();
    // The modules of the screen areas live in the resources, under qrc:/VelaCast/<Area>.
    m_engine->addImportPath(u"qrc:/"_s);
    // The catalogue is installed before the window loads, so the first frame already speaks the chosen language.
    m_context->attachTo(m_engine.get());
    m_engine->load(QUrl(u"qrc:/VelaCast/qml/VelaCastApp.qml"_s));
    // When the load fails there is no root object, and a root that is not a QQuickWindow also
    // gives null, so load reports failure in both cases.
    auto *quickWindow = qobject_cast<QQuickWindow *>(window());
    if (!quickWindow)
        return false;
    connect(quickWindow, &QQuickWindow::frameSwapped, this, &AppShell::_onFirstFrame, Qt::SingleShotConnection);
    return true;
}

QWindow *AppShell::window() const
{
    if (!m_engine || m_engine->rootObjects().isEmpty())
        return nullptr;
    return qobject_cast<QWindow *>(m_engine->rootObjects().constFirst());
}

void AppShell::raiseWindow()
{
    QWindow *shown = window();
    if (!shown)
        return;
    // Only the minimised flag is cleared, so a maximised or fullscreen state is kept.
    shown->setWindowStates(shown->windowStates() & ~Qt::WindowMinimized);
    shown->show();
    shown->raise();
    shown->requestActivate();
}

void AppShell::_onFirstFrame()
{
    // The network work begins once the window shows.
    m_services->startDeviceService();
    m_context->startShareIntentListener();
    Q_EMIT firstFrameShown();
}

} // namespace velacast::app
