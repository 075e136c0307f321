#pragma once

#include <QString>
#include <QStringList>

namespace velacast::app {

// The languages of the catalogue, in the order the shell offers them: English, French, Arabic, Spanish.
[[nodiscard]] const QStringList &supportedLanguages();

// The language subtag of a locale name ("fr_CA", "fr-CA", "FR" give "fr"), lower case, with the replaced subtags read
// as their successors ("iw" as "he", "in" as "id"). Empty for an empty name.
[[nodiscard]] QString languageCode(QStringView localeName);

// The catalogue language to show: the chosen language when there is one (non-empty), else the system locale, matched
// by language code against the supported languages; English when nothing matches or neither is given. Region and
// script never count: "fr_CA" gives French, "pt_BR" gives English.
[[nodiscard]] QString resolveLanguage(QStringView chosen, QStringView systemLocale);

[[nodiscard]] bool isRightToLeftLanguage(QStringView language);

} // namespace velacast::app
