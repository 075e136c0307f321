/*
 * Guards JSON parsing with a cheap pre-scan. jsonDepthWithin walks the raw bytes once and tracks
 * whether it is inside a string, so brackets there are not counted. parseJson passes text to the
 * library parser only when that scan succeeds, and both kinds of failure come back as a discarded
 * value.
 */
#include "protocol/jsonparse.h"

namespace velacast {

bool jsonDepthWithin(QByteArrayView utf8, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : utf8) {
        if (inString) {
            // A backslash escapes exactly one following byte, so the quote in \" keeps the scan
            // inside the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maxDepth)
                return false;
            break;
        case ']':
        case '}':
            // Unbalanced closing brackets are the parser's to refuse.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

Json parseJson(QByteArrayView utf8, int maxDepth)
{
    if (!jsonDepthWithin(utf8, maxDepth))
        return Json(Json::value_t::discarded);
    // The final false turns off exceptions, so malformed text also yields a discarded value.
    return Json::parse(utf8.begin(), utf8.end(), nullptr, false);
}

Json parseJson(const QByteArray &utf8, int maxDepth)
{
    return parseJson(QByteArrayView(utf8), maxDepth);
}

Json parseJson(const QString &text, int maxDepth)
{
    return parseJson(QByteArrayView(text.toUtf8()), maxDepth);
}

} // namespace velacast
