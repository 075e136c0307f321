#pragma once

#include <QString>

namespace velacast::platform {

// A random UUID of version 4, lower case with hyphens ("3f2b...-4...").
[[nodiscard]] QString newUuidV4();

} // namespace velacast::platform
