/*
 * Builds and holds the shell objects that the screens of one QML engine use, and publishes itself
 * on that engine so controllers can find it. The constructor wires them in member order: the
 * channel, or a silent one, feeds the share-intent controller, and the locale controller feeds
 * translations and message formatting. attachTo stores the context as a dynamic engine property
 * that of() reads back, then applies the translations. startShareIntentListener connects once to
 * share-intent state changes.
 */
#include "appcontext.h"

#include "l10n/localecontroller.h"
#include "l10n/messageformat.h"
#include "l10n/translationswitcher.h"
#include "navigator.h"
#include "shareintentchannel.h"
#include "shareintentcontroller.h"

#include <QQmlEngine>

using namespace Qt::StringLiterals;

namespace velacast::app {

namespace {

// Stands in when the desktop shares nothing.
class SilentShareIntentChannel : public ShareIntentChannel
{
public:
    // Every method call gets nullopt, so no initial files or join link are ever reported.
    std::optional<QVariant> invokeMethod(const QString &) override { return std::nullopt; }
};

constexpr const char *contextProperty = "_velacastAppContext";

} // namespace

AppContext::AppContext(Parts parts, QObject *parent)
    : QObject(parent)
    , m_registry(parts.registry)
    , m_preferences(parts.preferences)
    , m_channel(parts.channel ? std::move(parts.channel) : std::make_unique<SilentShareIntentChannel>())
    , m_locale(std::make_unique<LocaleController>(m_preferences, parts.systemLocale))
    , m_translations(std::make_unique<TranslationSwitcher>(m_locale.get(), parts.translationsDirectory))
    , m_format(std::make_unique<MessageFormat>(m_locale.get()))
    , m_navigator(std::make_unique<Navigator>(nullptr))
    , m_shareIntent(std::make_unique<ShareIntentController>(m_channel.get()))
{
}

AppContext::~AppContext() = default;

void AppContext::attachTo(QQmlEngine *engine)
{
    // Stored as a QObject pointer so that of() can qobject_cast it back.
    engine->setProperty(contextProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    m_translations->setEngine(engine);
    m_translations->apply();
}

AppContext *AppContext::of(const QQmlEngine *engine)
{
    auto *context = qobject_cast<AppContext *>(engine->property(contextProperty).value<QObject *>());
    Q_ASSERT_X(context, "AppContext::of", "no AppContext attached to the QML engine");
    return context;
}

void AppContext::startShareIntentListener()
{
    // m_listening keeps repeated calls from connecting the handler twice.
    if (m_listening)
        return;
    m_listening = true;
    connect(m_shareIntent.get(), &ShareIntentController::stateChanged, this,
            [this](const ShareIntentState &previous, const ShareIntentState &current) {
                // Only the change from no pending files to some navigates; further changes while
                // files are pending leave navigation alone.
                if (!current.hasPendingFiles() || previous.hasPendingFiles())
                    return;
                m_navigator->pushNamedAndRemoveAll(u"/quick-send"_s);
            });
}

} // namespace velacast::app
