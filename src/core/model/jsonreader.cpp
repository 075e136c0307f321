/*
 * Turns the members of a JSON object into typed values while keeping only the first error, and
 * converts JSON numbers to 64-bit integers under a chosen policy. A reader is built over one
 * value. Each require or optional call looks the member up through find or findNonNull and checks
 * its JSON type; on a mismatch it calls failMember, which prefixes the reader's name and the key
 * before passing the text to fail. Because fail keeps only the first message, a caller can read
 * every member and then call report once. Integer readers narrow in two steps, first through
 * toInt64 and then through toInt.
 */
#include "model/jsonreader.h"

#include "model/datetime.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace velacast {

namespace jsonnumber {

std::optional<qint64> toInt64(const Json &value, Policy policy)
{
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    constexpr qint64 highest = std::numeric_limits<qint64>::max();
    // is_number_integer is also true for unsigned values, so the unsigned branch must come first;
    // otherwise a value above 2^63-1 would go through get<int64_t> and wrap.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        // e.g. 9223372036854775808 (2^63) exceeds highest: Saturate gives highest, while Truncate
        // and Exact give nullopt.
        if (v > std::uint64_t(highest))
            return policy == Policy::Saturate ? std::optional(highest) : std::nullopt;
        return qint64(v);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    // Exact refuses every number stored with a fraction or exponent, so 1024.0 and 1e3 fail even
    // though their values are whole.
    if (!value.is_number_float() || policy == Policy::Exact)
        return std::nullopt;
    // Truncation comes before the range checks, so -0.9 becomes 0; an infinity fails the
    // comparisons below and is clamped or refused like any large value.
    const double d = std::trunc(value.get<double>());
    // NaN has no integer counterpart, so it is refused even under Saturate.
    if (std::isnan(d))
        return std::nullopt;
    // -2^63 is exact as a double; 2^63 is the first value above the range.
    if (d >= 9223372036854775808.0)
        return policy == Policy::Saturate ? std::optional(highest) : std::nullopt;
    // Strictly less: -2^63 itself passes and converts exactly to lowest.
    if (d < -9223372036854775808.0)
        return policy == Policy::Saturate ? std::optional(lowest) : std::nullopt;
    // Only reached with d in [-2^63, 2^63), so the conversion is defined.
    return qint64(d);
}

std::optional<qint64> truncatedInt64(const Json &value)
{
    return toInt64(value, Policy::Truncate);
}

std::optional<qint64> strictInt64(const Json &value)
{
    return toInt64(value, Policy::Exact);
}

} // namespace jsonnumber

namespace {

// Names the JSON type for error messages; unsigned integers count as integers, and any kind not
// listed reads as null.
QString typeName(const Json &value)
{
    if (value.is_number_integer())
        return u"an integer"_s;
    if (value.is_number_float())
        return u"a number with a fraction"_s;
    if (value.is_string())
        return u"a string"_s;
    if (value.is_boolean())
        return u"a boolean"_s;
    if (value.is_array())
        return u"an array"_s;
    if (value.is_object())
        return u"an object"_s;
    return u"null"_s;
}

// A missing value and one outside int's range both give nullopt, so callers report both as out of
// range; e.g. 3000000000 gives nullopt.
std::optional<int> toInt(std::optional<qint64> v)
{
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*v);
}

} // namespace

// A non-object still gives a usable reader: every lookup finds nothing, later reads return
// defaults, and the type message stays the error.
JsonReader::JsonReader(const Json &value, const char *what) : m_value(value), m_what(what)
{
    if (!value.is_object())
        fail(QString::fromLatin1(what) + u": expected a JSON object, got "_s + typeName(value));
}

// The first message wins, so the error points at the earliest problem and not at a consequence,
// such as "is missing" on a non-object.
void JsonReader::fail(const QString &message)
{
    if (m_error.isEmpty())
        m_error = message;
}

// *out is left untouched on success.
bool JsonReader::report(QString *out) const
{
    if (out && !ok())
        *out = m_error;
    return ok();
}

void JsonReader::failMember(const char *key, const QString &problem)
{
    fail(QString::fromLatin1(m_what) + u": \""_s + QString::fromLatin1(key) + u"\" "_s + problem);
}

const Json *JsonReader::find(const char *key) const
{
    if (!m_value.is_object())
        return nullptr;
    const auto it = m_value.find(key);
    return it == m_value.end() ? nullptr : &*it;
}

const Json *JsonReader::findNonNull(const char *key) const
{
    const Json *v = find(key);
    return v && !v->is_null() ? v : nullptr;
}

// Uses find, not findNonNull, so a null member is reported as the wrong type ("got null") rather
// than as missing.
QString JsonReader::requireString(const char *key)
{
    const Json *v = find(key);
    if (!v) {
        failMember(key, u"is missing"_s);
        return {};
    }
    if (!v->is_string()) {
        failMember(key, u"must be a string, got "_s + typeName(*v));
        return {};
    }
    return QString::fromStdString(v->get_ref<const std::string &>());
}

// Missing and null both read as absent without error; only a present member of another type fails.
std::optional<QString> JsonReader::optionalString(const char *key)
{
    const Json *v = findNonNull(key);
    if (!v)
        return std::nullopt;
    if (!v->is_string()) {
        failMember(key, u"must be a string or null, got "_s + typeName(*v));
        return std::nullopt;
    }
    return QString::fromStdString(v->get_ref<const std::string &>());
}

// Never calls fail, so a mistyped member is ignored silently.
QString JsonReader::stringOrEmpty(const char *key) const
{
    const Json *v = find(key);
    return v && v->is_string() ? QString::fromStdString(v->get_ref<const std::string &>()) : QString();
}

bool JsonReader::boolOrFalse(const char *key)
{
    const Json *v = findNonNull(key);
    if (!v)
        return false;
    if (!v->is_boolean()) {
        failMember(key, u"must be a boolean or null, got "_s + typeName(*v));
        return false;
    }
    return v->get<bool>();
}

// e.g. 8080.7 reads as 8080 and -1.5 as -1; 3e9 survives truncation but fails toInt and is
// reported as out of range with its JSON text.
std::optional<int> JsonReader::optionalTruncatedInt(const char *key)
{
    const Json *v = findNonNull(key);
    if (!v)
        return std::nullopt;
    if (!v->is_number()) {
        failMember(key, u"must be a number or null, got "_s + typeName(*v));
        return std::nullopt;
    }
    const auto result = toInt(jsonnumber::truncatedInt64(*v));
    if (!result)
        failMember(key, u"is out of range: "_s + QString::fromStdString(v->dump()));
    return result;
}

std::optional<int> JsonReader::optionalStrictInt(const char *key)
{
    const Json *v = findNonNull(key);
    if (!v)
        return std::nullopt;
    // This check already rejects 8080.0, so the Exact policy below only filters values beyond
    // int64, and toInt filters those beyond int.
    if (!v->is_number_integer()) {
        failMember(key, u"must be an integer or null, got "_s + typeName(*v));
        return std::nullopt;
    }
    const auto result = toInt(jsonnumber::strictInt64(*v));
    if (!result)
        failMember(key, u"is out of range: "_s + QString::fromStdString(v->dump()));
    return result;
}

std::optional<double> JsonReader::optionalNumber(const char *key)
{
    const Json *v = findNonNull(key);
    if (!v)
        return std::nullopt;
    if (!v->is_number()) {
        failMember(key, u"must be a number or null, got "_s + typeName(*v));
        return std::nullopt;
    }
    // Integers are converted to double as well, so a very large integer may lose precision.
    return v->get<double>();
}

// Returns a default DateTime on any failure, so callers must check ok() before trusting it.
DateTime JsonReader::requireDateTime(const char *key)
{
    const Json *v = find(key);
    if (!v) {
        failMember(key, u"is missing"_s);
        return {};
    }
    if (!v->is_string()) {
        failMember(key, u"must be an ISO-8601 date-time string, got "_s + typeName(*v));
        return {};
    }
    const QString text = QString::fromStdString(v->get_ref<const std::string &>());
    const auto parsed = DateTime::parseIso8601(text);
    if (!parsed) {
        failMember(key, u"is not an ISO-8601 date-time: \""_s + text + u'"');
        return {};
    }
    return *parsed;
}

std::optional<DateTime> JsonReader::optionalDateTime(const char *key)
{
    if (!findNonNull(key))
        return std::nullopt;
    const DateTime value = requireDateTime(key);
    // ok() also reflects failures from earlier reads, so any earlier error drops even a valid
    // date-time here.
    return ok() ? std::optional(value) : std::nullopt;
}

} // namespace velacast
