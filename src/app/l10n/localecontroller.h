#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace velacast::platform {
class PreferenceStore;
}

namespace velacast::app {

// The user's choice of language, kept under "locale_override" in the preference store, and the language that follows
// from it and the system locale. No choice (an empty `locale`) means that the system language applies.
class LocaleController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The chosen language code, or empty.
    Q_PROPERTY(QString locale READ locale NOTIFY localeChanged)
    // The value of the picker entry that matches the choice: "system" without a choice, else the language code
    // (which matches no entry when it is not one of the catalogue's languages).
    Q_PROPERTY(QString pickerValue READ pickerValue NOTIFY localeChanged)
    // The catalogue language shown now ("en", "fr", "ar" or "es").
    Q_PROPERTY(QString language READ language NOTIFY languageChanged)
    Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY languageChanged)
public:
    static constexpr QStringView overrideKey = u"locale_override";

    // Reads the stored choice at once: the store answers synchronously, so the first frame already shows the chosen
    // language. `systemLocale` is the system's preferred locale name ("fr_CA"), or empty when there is none.
    LocaleController(platform::PreferenceStore *preferences, QString systemLocale, QObject *parent = nullptr);

    static LocaleController *create(QQmlEngine *engine, QJSEngine *);

    [[nodiscard]] const QString &locale() const { return m_locale; }
    [[nodiscard]] QString pickerValue() const;
    [[nodiscard]] const QString &language() const { return m_language; }
    [[nodiscard]] bool rightToLeft() const;

    // Changes the choice at once (every screen follows), then stores it; an empty code, or "system", removes it.
    // A failing store leaves the stored choice as it was and says nothing.
    Q_INVOKABLE void setLocale(const QString &code);

    // The language resolution on given inputs, for the picker and for checks.
    Q_INVOKABLE static QString resolveLanguage(const QString &chosen, const QString &systemLocale);

Q_SIGNALS:
    void localeChanged();
    void languageChanged();

private:
    void _load();
    void _updateLanguage();

    platform::PreferenceStore *m_preferences;
    QString m_systemLocale;
    QString m_locale;
    QString m_language;
};

} // namespace velacast::app
