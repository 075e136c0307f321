#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QQmlEngine;
class QTranslator;

namespace velacast::app {

class LocaleController;

// Makes the application speak the language of a LocaleController: installs our catalogue and Qt's own standard
// texts for it, sets the default locale and the layout direction (right to left for Arabic) and has the QML engine
// re-evaluate every translated text, so that every open screen changes at once.
class TranslationSwitcher : public QObject
{
    Q_OBJECT
public:
    // `directory` holds velacast_<language>.qm.
    TranslationSwitcher(LocaleController *locale, QString directory, QObject *parent = nullptr);
    ~TranslationSwitcher() override;

    // The catalogues next to the program: <program folder>/../share/velacast/translations, which holds in the build
    // tree as in an installed tree.
    [[nodiscard]] static QString defaultDirectory();

    // The engine whose texts follow the language; it must outlive this object or be reset first.
    void setEngine(QQmlEngine *engine);
    // Installs the current language now (also done on every change).
    void apply();

    [[nodiscard]] const QString &appliedLanguage() const { return m_applied; }

private:
    LocaleController *m_locale;
    QString m_directory;
    QPointer<QQmlEngine> m_engine;
    std::unique_ptr<QTranslator> m_catalogue;
    std::unique_ptr<QTranslator> m_qtTexts;
    QString m_applied;
};

} // namespace velacast::app
