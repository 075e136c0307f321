#pragma once

#include "model/json.h"

#include <QString>

#include <optional>

namespace velacast {

class DateTime;

// Reads the members of one JSON object for a fromJson/fromMap reader. The first failed requirement is kept as the
// error; later reads still return harmless defaults, so a reader can read everything and check ok() once.
class JsonReader
{
public:
    // `what` names the value in error messages ("Participant"). A value that is not an object fails at once.
    JsonReader(const Json &value, const char *what);

    [[nodiscard]] bool ok() const { return m_error.isEmpty(); }
    [[nodiscard]] const QString &error() const { return m_error; }
    // Stores the error (the first one wins) and writes it to *out when out is given.
    void fail(const QString &message);
    bool report(QString *out) const;

    // The member, or nullptr when it is missing.
    [[nodiscard]] const Json *find(const char *key) const;
    // Missing and null alike give nullptr.
    [[nodiscard]] const Json *findNonNull(const char *key) const;

    QString requireString(const char *key);
    std::optional<QString> optionalString(const char *key);
    // true/false, or false when missing or null; another type fails.
    bool boolOrFalse(const char *key);
    // The string value, or an empty string when the member is missing or not a string (never fails).
    QString stringOrEmpty(const char *key) const;
    // Any number or null/missing; a fraction is truncated toward zero. A value out of the range of int fails.
    std::optional<int> optionalTruncatedInt(const char *key);
    // An integer (no fraction) or null/missing; anything else, or a value out of range, fails.
    std::optional<int> optionalStrictInt(const char *key);
    std::optional<double> optionalNumber(const char *key);
    DateTime requireDateTime(const char *key);
    std::optional<DateTime> optionalDateTime(const char *key);

    // Fails with "<what>: "<key>" <problem>".
    void failMember(const char *key, const QString &problem);

private:
    const Json &m_value;
    const char *m_what;
    QString m_error;
};

namespace jsonnumber {
// The integer value of a JSON number, truncated toward zero; nullopt when it is no number or out of range.
[[nodiscard]] std::optional<qint64> truncatedInt64(const Json &value);
// The value of a JSON integer (a number written without fraction or exponent); nullopt otherwise or out of range.
[[nodiscard]] std::optional<qint64> strictInt64(const Json &value);
} // namespace jsonnumber

} // namespace velacast
