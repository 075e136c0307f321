#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>

namespace velacast {

// JSON value of wire messages and stored records. Members keep their insertion order when written, and integers
// stay distinct from numbers with a fraction ("1024" versus "1024.0").
using Json = nlohmann::ordered_json;

// Lenient readers of one member of an incoming object: a missing or null member (or a value that is not an object)
// reads as absent; a member of another JSON type reads as absent and sets *wrongType when given.
namespace jsonmember {

inline const Json *present(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

inline std::optional<QString> optionalString(const Json &object, const char *key, bool *wrongType = nullptr)
{
    const Json *value = present(object, key);
    if (value && !value->is_string()) {
        if (wrongType)
            *wrongType = true;
        return std::nullopt;
    }
    return value ? std::optional(QString::fromStdString(value->get<std::string>())) : std::nullopt;
}

inline std::optional<bool> optionalBool(const Json &object, const char *key, bool *wrongType = nullptr)
{
    const Json *value = present(object, key);
    if (value && !value->is_boolean()) {
        if (wrongType)
            *wrongType = true;
        return std::nullopt;
    }
    return value ? std::optional(value->get<bool>()) : std::nullopt;
}

} // namespace jsonmember

} // namespace velacast
