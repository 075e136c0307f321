/*
 * Switches the installed translators, the default locale and the layout direction to the
 * controller's language. The constructor ties languageChanged to apply(). apply() loads both new
 * translators before removing the old ones and installing the new. Every call also sets the
 * direction and retranslates the engine.
 */
#include "translationswitcher.h"

#include "localecontroller.h"
#include "platform/logline.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlEngine>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace velacast::app {

TranslationSwitcher::TranslationSwitcher(LocaleController *locale, QString directory, QObject *parent)
    : QObject(parent)
    , m_locale(locale)
    , m_directory(std::move(directory))
{
    connect(m_locale, &LocaleController::languageChanged, this, &TranslationSwitcher::apply);
}

TranslationSwitcher::~TranslationSwitcher()
{
    // Removed before the unique pointers free them, so the application keeps no pointer to a
    // deleted translator.
    if (m_catalogue)
        QCoreApplication::removeTranslator(m_catalogue.get());
    if (m_qtTexts)
        QCoreApplication::removeTranslator(m_qtTexts.get());
}

QString TranslationSwitcher::defaultDirectory()
{
    return QCoreApplication::applicationDirPath() + u"/../share/velacast/translations"_s;
}

void TranslationSwitcher::setEngine(QQmlEngine *engine)
{
    m_engine = engine;
}

void TranslationSwitcher::apply()
{
    const QString language = m_locale->language();
    if (language != m_applied) {
        auto catalogue = std::make_unique<QTranslator>();
        // A missing catalogue is only logged. Its translator is still installed below and
        // translates nothing.
        if (!catalogue->load(u"velacast_"_s + language, m_directory))
            logLine(u"[L10n] No catalogue for %1 in %2"_s.arg(language, m_directory));
        auto qtTexts = std::make_unique<QTranslator>();
        // Qt ships no texts for its source language; English needs none.
        const bool hasQtTexts =
            qtTexts->load(u"qt_"_s + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath));

        if (m_catalogue)
            QCoreApplication::removeTranslator(m_catalogue.get());
        if (m_qtTexts)
            QCoreApplication::removeTranslator(m_qtTexts.get());
        m_catalogue = std::move(catalogue);
        // A Qt translator that did not load is dropped rather than installed, so English gets the
        // catalogue alone.
        m_qtTexts = hasQtTexts ? std::move(qtTexts) : nullptr;
        QCoreApplication::installTranslator(m_catalogue.get());
        if (m_qtTexts)
            QCoreApplication::installTranslator(m_qtTexts.get());

        // Default-constructed QLocale objects now format for this language.
        QLocale::setDefault(QLocale(language));
        m_applied = language;
    }
    // Runs even when the language is unchanged. It only runs in a GUI application, which the
    // layout direction call needs.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QGuiApplication::setLayoutDirection(m_locale->rightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    if (m_engine)
        m_engine->retranslate();
}

} // namespace velacast::app
