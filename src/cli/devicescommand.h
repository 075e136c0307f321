#pragma once

#include "clisupport.h"

namespace velacast::cli {

// `velacast-cli devices`: browses for `wait`, then prints the nearby devices, one per line.
QCoro::Task<int> runDevices(ServiceRegistry *registry, Output output, std::chrono::milliseconds wait);

} // namespace velacast::cli
