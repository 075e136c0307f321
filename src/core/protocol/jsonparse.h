#pragma once

#include "model/json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace velacast {

// Deepest nesting of arrays and objects accepted from outside the program. Every message and record of ours fits in
// a handful of levels; copying, comparing and writing a JSON value recurse once per level, so unbounded input could
// exhaust the stack.
inline constexpr int maxJsonDepth = 32;

// Parses JSON read from the network or from a record file. Malformed text, and text nested deeper than
// `maxDepth`, give a discarded value (`is_discarded()`), never an exception. The depth is checked on the raw text
// before anything is built.
[[nodiscard]] Json parseJson(QByteArrayView utf8, int maxDepth = maxJsonDepth);
[[nodiscard]] Json parseJson(const QByteArray &utf8, int maxDepth = maxJsonDepth);
[[nodiscard]] Json parseJson(const QString &text, int maxDepth = maxJsonDepth);

// True when the arrays and objects of `utf8`, brackets inside strings not counted, never nest deeper than `maxDepth`.
[[nodiscard]] bool jsonDepthWithin(QByteArrayView utf8, int maxDepth);

} // namespace velacast
