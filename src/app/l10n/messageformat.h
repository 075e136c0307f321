#pragma once

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace velacast::app {

class LocaleController;

// Fills the placeholders of catalogue texts ("Session {code}") in QML as `L10n.format(qsTrId(key), {code: c})`.
// In a right-to-left language every inserted value is wrapped in a first-strong isolate, so that room codes, numbers,
// addresses and file names keep their own direction inside the sentence ("482-QWE" stays "482-QWE" in Arabic).
class MessageFormat : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(L10n)
    QML_SINGLETON
public:
    explicit MessageFormat(LocaleController *locale, QObject *parent = nullptr);

    static MessageFormat *create(QQmlEngine *engine, QJSEngine *);

    // `text` with each "{name}" replaced by values[name]; placeholders without a value stay as they are.
    Q_INVOKABLE [[nodiscard]] QString format(const QString &text, const QVariantMap &values) const;

    // `text` with every "{name}" replaced by the matching value, isolated or not.
    [[nodiscard]] static QString fill(const QString &text, const QVariantMap &values, bool isolateValues);

private:
    LocaleController *m_locale;
};

} // namespace velacast::app
