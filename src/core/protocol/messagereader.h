#pragma once

#include "model/json.h"
#include "model/jsonreader.h"

#include <QString>

#include <optional>

namespace velacast {

using NumberPolicy = jsonnumber::Policy;

// Reads the members of one received message object. A missing member and a null member both read as absent. A
// member of the wrong JSON type, or a number its policy refuses, spoils the whole read: ok() turns false and every
// later read gives nothing, so a reader can read all members and check ok() once. A value that is not an object
// is not ok from the start.
class MessageReader
{
public:
    explicit MessageReader(const Json &object);

    [[nodiscard]] bool ok() const { return m_ok; }
    void spoil() { m_ok = false; }

    // The member's value, or nullptr when it is absent (or the read is spoiled).
    [[nodiscard]] const Json *present(const char *key) const;

    std::optional<QString> string(const char *key);
    std::optional<bool> boolean(const char *key);
    // Any JSON number as a 64-bit integer under `policy`.
    std::optional<qint64> integer(const char *key, NumberPolicy policy);
    // As integer(), then refused outside the range of int (ports, dimensions, indexes).
    std::optional<int> smallInteger(const char *key, NumberPolicy policy);
    std::optional<double> number(const char *key);
    // A member that must be an array / an object; nullptr when absent.
    const Json *array(const char *key) { return nested(key, true); }
    const Json *object(const char *key) { return nested(key, false); }
    // The string members of an array member; other entries are skipped. Absent when the member is absent.
    std::optional<QStringList> strings(const char *key);

private:
    const Json *nested(const char *key, bool wantArray);
    template<typename T>
    std::optional<T> fail()
    {
        m_ok = false;
        return std::nullopt;
    }

    const Json &m_object;
    bool m_ok;
};

} // namespace velacast
