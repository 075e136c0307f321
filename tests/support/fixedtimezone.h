#pragma once

#include <QByteArray>

#include <ctime>

namespace velacast::test {

// Central European time as a POSIX rule (no tz database needed): UTC+1, UTC+2 from the last Sunday of March
// 01:00 UTC to the last Sunday of October 01:00 UTC. Makes local-time expectations independent of the machine.
inline void useCentralEuropeanLocalTime()
{
    qputenv("TZ", QByteArrayLiteral("CET-1CEST,M3.5.0,M10.5.0/3"));
    tzset();
}

} // namespace velacast::test
