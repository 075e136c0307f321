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
// How a JSON number becomes a 64-bit integer. Every reader of numbers names one, per member.
enum class Policy {
    Saturate, // any number; a fraction is truncated toward zero, a value beyond the range clamps to its nearest end
    Truncate, // any number; a fraction is truncated toward zero, a value beyond the range is refused
    Exact,    // only a number written without fraction or exponent, within the range
};
// The integer value of `value` under `policy`; nullopt when it is no number or the policy refuses it.
[[nodiscard]] std::optional<qint64> toInt64(const Json &value, Policy policy);
// toInt64(value, Policy::Truncate).
[[nodiscard]] std::optional<qint64> truncatedInt64(const Json &value);
// toInt64(value, Policy::Exact).
[[nodiscard]] std::optional<qint64> strictInt64(const Json &value);
} // namespace jsonnumber

} // namespace velacast
