#pragma once

#include "model/json.h"

#include <QByteArray>

namespace velacast::test {

inline Json parseJson(const QByteArray &text)
{
    return Json::parse(text.toStdString(), nullptr, false);
}

// `object` with member `key` set to the JSON text `value`, or removed when `value` is null (QByteArray()).
inline Json withMember(Json object, const QByteArray &key, const QByteArray &value)
{
    if (value.isNull())
        object.erase(key.toStdString());
    else
        object[key.toStdString()] = parseJson(value);
    return object;
}

} // namespace velacast::test
