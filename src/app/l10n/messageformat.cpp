/*
 * Substitutes named placeholders in translated texts for QML. format() asks the locale controller
 * whether the current language runs right to left and passes that answer to fill(). fill() copies
 * the text between matches and inserts each known value, isolated when asked.
 */
#include "messageformat.h"

#include "localecontroller.h"
#include "shell/appcontext.h"

#include <QQmlEngine>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velacast::app {

MessageFormat::MessageFormat(LocaleController *locale, QObject *parent)
    : QObject(parent)
    , m_locale(locale)
{
}

MessageFormat *MessageFormat::create(QQmlEngine *engine, QJSEngine *)
{
    auto *format = AppContext::of(engine)->messageFormat();
    QQmlEngine::setObjectOwnership(format, QQmlEngine::CppOwnership);
    return format;
}

QString MessageFormat::format(const QString &text, const QVariantMap &values) const
{
    return fill(text, values, m_locale->rightToLeft());
}

QString MessageFormat::fill(const QString &text, const QVariantMap &values, bool isolateValues)
{
    // A name starts with a letter and holds only ASCII letters and digits, so "{1}" and "{a b}"
    // are copied untouched.
    static const QRegularExpression placeholder(u"\\{([A-Za-z][A-Za-z0-9]*)\\}"_s);
    QString result;
    qsizetype last = 0;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        result += QStringView(text).mid(last, match.capturedStart() - last);
        last = match.capturedEnd();
        const auto value = values.constFind(match.captured(1));
        if (value == values.constEnd()) {
            // An unknown name keeps the whole "{name}" text, braces included.
            result += match.captured(0);
            continue;
        }
        // U+2068 FIRST STRONG ISOLATE ... U+2069 POP DIRECTIONAL ISOLATE.
        if (isolateValues)
            result += QChar(0x2068) + value->toString() + QChar(0x2069);
        else
            result += value->toString();
    }
    // The text after the last match, or the whole text when nothing matched.
    result += QStringView(text).mid(last);
    return result;
}

} // namespace velacast::app
