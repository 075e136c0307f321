/*
 * Implements the typed member reads of MessageReader. Each read goes through present(), which
 * gives nothing once m_ok is false. A mismatch calls fail(), which clears m_ok, so later reads are
 * blank as well. Arrays and objects are checked by nested(), and strings() builds on array().
 */
#include "protocol/messagereader.h"

#include <QStringList>

#include <limits>

namespace velacast {

// m_object is a reference, so the Json passed in must outlive the reader.
MessageReader::MessageReader(const Json &object)
    : m_object(object)
    , m_ok(object.is_object())
{
}

const Json *MessageReader::present(const char *key) const
{
    return m_ok ? jsonmember::present(m_object, key) : nullptr;
}

std::optional<QString> MessageReader::string(const char *key)
{
    const Json *value = present(key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        return fail<QString>();
    return QString::fromStdString(value->get_ref<const std::string &>());
}

std::optional<bool> MessageReader::boolean(const char *key)
{
    const Json *value = present(key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        return fail<bool>();
    return value->get<bool>();
}

std::optional<qint64> MessageReader::integer(const char *key, NumberPolicy policy)
{
    const Json *value = present(key);
    if (!value)
        return std::nullopt;
    // The policy decides how floats and out-of-range values map to qint64; a refusal spoils the
    // read like a type mismatch.
    const auto number = jsonnumber::toInt64(*value, policy);
    if (!number)
        return fail<qint64>();
    return number;
}

std::optional<int> MessageReader::smallInteger(const char *key, NumberPolicy policy)
{
    const auto value = integer(key, policy);
    if (!value)
        return std::nullopt;
    // Example: 3000000000 lies above int's maximum, so Saturate turns it into 2147483647 and any
    // other policy spoils the read. Negative overflow saturates to int's minimum.
    if (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
        if (policy != NumberPolicy::Saturate)
            return fail<int>();
        return *value < 0 ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    }
    return int(*value);
}

std::optional<double> MessageReader::number(const char *key)
{
    const Json *value = present(key);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        return fail<double>();
    return value->get<double>();
}

std::optional<QStringList> MessageReader::strings(const char *key)
{
    const Json *list = array(key);
    if (!list)
        return std::nullopt;
    QStringList result;
    // Non-string entries are dropped silently. Only a member that is not an array spoils the read,
    // and array() does that.
    for (const Json &entry : *list)
        if (entry.is_string())
            result.append(QString::fromStdString(entry.get_ref<const std::string &>()));
    return result;
}

const Json *MessageReader::nested(const char *key, bool wantArray)
{
    const Json *value = present(key);
    if (!value)
        return nullptr;
    // An absent member only gives nullptr, but a member of the wrong container kind spoils every
    // later read.
    if (wantArray ? !value->is_array() : !value->is_object()) {
        m_ok = false;
        return nullptr;
    }
    return value;
}

} // namespace velacast
