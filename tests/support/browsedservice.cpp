/*
 * Turns parsable avahi-browse lines into values. splitFields cuts a line at unescaped semicolons
 * and keeps each escape intact. unescape then decodes each field, and parseTxt pulls key/value
 * pairs out of the quoted TXT field. parse accepts only resolved "=" lines and parseRemoved only
 * "-" lines; both reject lines with too few fields.
 */
#include "support/browsedservice.h"

#include <QList>

#include <cctype>

namespace velacast::test {

namespace {

// Decodes \DDD as one decimal byte and any other \X as X itself, e.g. \059 gives byte 59, ';'. A
// lone backslash at the end is kept.
QByteArray unescape(const QByteArray &field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        if (c != '\\' || i + 1 >= field.size()) {
            out.append(c);
            continue;
        }
        // All three digits must be present, so a field ending in "\05" takes the \X branch and
        // yields "05".
        if (i + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field.at(i + 1)))
            && std::isdigit(static_cast<unsigned char>(field.at(i + 2)))
            && std::isdigit(static_cast<unsigned char>(field.at(i + 3)))) {
            out.append(static_cast<char>(field.mid(i + 1, 3).toInt()));
            i += 3;
        } else {
            out.append(field.at(++i));
        }
    }
    return out;
}

// Fields separated by unescaped ";".
QList<QByteArray> splitFields(const QByteArray &line)
{
    QList<QByteArray> fields;
    QByteArray current;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line.at(i);
        // The backslash and the escaped character are copied together, so an escaped ';' stays
        // inside its field until unescape removes the backslash.
        if (c == '\\' && i + 1 < line.size()) {
            current.append(c);
            current.append(line.at(++i));
        } else if (c == ';') {
            fields.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    // The text after the last ';' is a field too, so N separators give N+1 fields.
    fields.append(current);
    return fields;
}

// "a=1" "b=x y": each TXT string in double quotes; inside, avahi-browse escapes '"' and '\'.
QHash<QString, QString> parseTxt(const QByteArray &field)
{
    QHash<QString, QString> txt;
    qsizetype i = 0;
    while (i < field.size()) {
        if (field.at(i) != '"') {
            ++i;
            continue;
        }
        QByteArray entry;
        // Escapes are kept here and decoded by unescape later, so an escaped quote does not end
        // the string.
        for (++i; i < field.size() && field.at(i) != '"'; ++i) {
            if (field.at(i) == '\\' && i + 1 < field.size()) {
                entry.append('\\');
                entry.append(field.at(++i));
            }
            else
                entry.append(field.at(i));
        }
        ++i;
        const QByteArray raw = unescape(entry);
        const qsizetype equals = raw.indexOf('=');
        const QString key = QString::fromUtf8(equals < 0 ? raw : raw.left(equals));
        // The first value of a repeated key wins, and a string with no '=' maps its whole text to
        // a null value.
        if (!txt.contains(key))
            txt.insert(key, equals < 0 ? QString() : QString::fromUtf8(raw.mid(equals + 1)));
    }
    return txt;
}

} // namespace

std::optional<BrowsedService> BrowsedService::parse(const QByteArray &line)
{
    if (!line.startsWith("=;"))
        return std::nullopt;
    const QList<QByteArray> fields = splitFields(line);
    // Ten fields are needed because the TXT field is index 9; fields 2 and 5 are never read.
    if (fields.size() < 10)
        return std::nullopt;
    BrowsedService service;
    service.interfaceName = QString::fromUtf8(unescape(fields.at(1)));
    service.name = QString::fromUtf8(unescape(fields.at(3)));
    service.type = QString::fromUtf8(unescape(fields.at(4)));
    service.hostName = QString::fromUtf8(unescape(fields.at(6)));
    service.address = QString::fromUtf8(unescape(fields.at(7)));
    // toInt yields 0 when the port field is not a number.
    service.port = fields.at(8).toInt();
    service.txt = parseTxt(fields.at(9));
    return service;
}

std::optional<QString> BrowsedService::parseRemoved(const QByteArray &line)
{
    if (!line.startsWith("-;"))
        return std::nullopt;
    const QList<QByteArray> fields = splitFields(line);
    if (fields.size() < 4)
        return std::nullopt;
    return QString::fromUtf8(unescape(fields.at(3)));
}

} // namespace velacast::test
