/*
 * Writes one line as UTF-8 to stdout with a newline, flushing so it appears at once.
 */
#include "platform/logline.h"

#include <cstdio>

namespace velacast {

void logLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace velacast
