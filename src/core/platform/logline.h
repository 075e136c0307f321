#pragma once

#include <QString>

namespace velacast {

// Writes one plain line to the standard output and flushes it ("[WS] Client disconnected ...").
void logLine(const QString &line);

} // namespace velacast
