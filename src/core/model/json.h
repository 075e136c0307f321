#pragma once

#include <nlohmann/json.hpp>

namespace velacast {

// JSON value of wire messages and stored records. Members keep their insertion order when written, and integers
// stay distinct from numbers with a fraction ("1024" versus "1024.0").
using Json = nlohmann::ordered_json;

} // namespace velacast
