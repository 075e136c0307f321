#pragma once

#include "model/json.h"

#include <QString>

namespace velacast::test {

// Compact JSON text of a value, for QCOMPARE (which cannot print Json itself); member order is kept.
inline QString jsonText(const Json &value)
{
    return QString::fromStdString(value.dump());
}

} // namespace velacast::test
