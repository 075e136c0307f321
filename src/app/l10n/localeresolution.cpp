/*
 * Reduces locale names to language subtags and picks the catalogue language to show, using only
 * constant tables.
 */
#include "localeresolution.h"

#include <QHash>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velacast::app {

const QStringList &supportedLanguages()
{
    static const QStringList languages{u"en"_s, u"fr"_s, u"ar"_s, u"es"_s};
    return languages;
}

QString languageCode(QStringView localeName)
{
    // Language subtags that the registry of language tags retired in favour of another one.
    static const QHash<QString, QString> replaced{
        {u"in"_s, u"id"_s}, {u"iw"_s, u"he"_s}, {u"ji"_s, u"yi"_s}, {u"jw"_s, u"jv"_s}, {u"mo"_s, u"ro"_s},
    };
    // The subtag ends at the first '-', '_', '.' or '@', so "fr_CA.UTF-8" gives "fr". A name
    // without one is used whole, so "FR" gives "fr".
    const qsizetype end = localeName.indexOf(QRegularExpression(u"[-_.@]"_s));
    const QString code = localeName.left(end < 0 ? localeName.size() : end).trimmed().toString().toLower();
    return replaced.value(code, code);
}

QString resolveLanguage(QStringView chosen, QStringView systemLocale)
{
    const QString wanted = languageCode(chosen.trimmed().isEmpty() ? systemLocale : chosen);
    // A code outside the catalogue, such as "pt", falls back to the first entry, English.
    return supportedLanguages().contains(wanted) ? wanted : supportedLanguages().constFirst();
}

bool isRightToLeftLanguage(QStringView language)
{
    return language == u"ar";
}

} // namespace velacast::app
