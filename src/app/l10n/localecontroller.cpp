/*
 * Holds the chosen language code and the language resolved from it and the system locale. The
 * constructor reads the stored choice, then resolves once. setLocale() changes the choice,
 * resolves again, then writes or removes the stored entry. A change in the choice and a change in
 * the resolved language each emit their own signal.
 */
#include "localecontroller.h"

#include "localeresolution.h"
#include "platform/preferencestore.h"
#include "shell/appcontext.h"

#include <QQmlEngine>

using namespace Qt::StringLiterals;

namespace velacast::app {

LocaleController::LocaleController(platform::PreferenceStore *preferences, QString systemLocale, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_systemLocale(std::move(systemLocale))
{
    _load();
    _updateLanguage();
}

LocaleController *LocaleController::create(QQmlEngine *engine, QJSEngine *)
{
    // The QML singleton is the context's own controller. C++ ownership keeps the engine from
    // deleting it.
    auto *controller = AppContext::of(engine)->localeController();
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    return controller;
}

QString LocaleController::pickerValue() const
{
    return m_locale.isEmpty() ? u"system"_s : m_locale;
}

bool LocaleController::rightToLeft() const
{
    return isRightToLeftLanguage(m_language);
}

void LocaleController::setLocale(const QString &code)
{
    // "system", and any code that reduces to empty, clear the choice. "fr_CA" becomes "fr" before
    // it is compared and stored.
    const QString chosen = code == u"system" ? QString() : languageCode(code);
    if (chosen != m_locale) {
        m_locale = chosen;
        Q_EMIT localeChanged();
        _updateLanguage();
    }
    // The store is written even when the choice was already the same.
    if (!m_preferences)
        return;
    if (chosen.isEmpty())
        m_preferences->remove(overrideKey.toString());
    else
        m_preferences->setString(overrideKey.toString(), chosen);
}

QString LocaleController::resolveLanguage(const QString &chosen, const QString &systemLocale)
{
    return app::resolveLanguage(chosen, systemLocale);
}

void LocaleController::_load()
{
    if (!m_preferences)
        return;
    const auto stored = m_preferences->getString(overrideKey.toString());
    // A blank stored value leaves the choice empty, so the system language applies.
    if (stored && !stored->trimmed().isEmpty())
        m_locale = languageCode(*stored);
}

void LocaleController::_updateLanguage()
{
    const QString language = app::resolveLanguage(m_locale, m_systemLocale);
    if (language == m_language)
        return;
    m_language = language;
    Q_EMIT languageChanged();
}

} // namespace velacast::app
