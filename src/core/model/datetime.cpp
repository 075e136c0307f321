/*
 * Converts between microsecond counts since the epoch and ISO-8601 text using its own integer
 * calendar arithmetic. QDateTime is used only for the local offset at an instant and for
 * conversion to and from QDateTime. toIso8601 shifts a local value by its offset, splits it into
 * days and time of day, and turns the days into a civil date. parseIso8601 runs those steps
 * backwards and checks field ranges and the ±100,000,000-day limit.
 */
#include "model/datetime.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <chrono>
#include <limits>

using namespace Qt::StringLiterals;

namespace velacast {

namespace {

constexpr qint64 kMicrosPerMs = 1000;
constexpr qint64 kMicrosPerSecond = 1000 * kMicrosPerMs;
constexpr qint64 kMicrosPerDay = 86400 * kMicrosPerSecond;
// The range of instants that parseIso8601 accepts: 100,000,000 days either side of the epoch.
constexpr qint64 kMaxDays = 100'000'000;
constexpr qint64 kMaxMicroseconds = kMaxDays * kMicrosPerDay;

// C++ division truncates toward zero, while this rounds toward negative infinity. floorDiv(-1,
// 1000) is -1 where -1 / 1000 is 0, so -1 µs falls in millisecond -1, just before the epoch.
qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar with a year 0 (ISO 8601).
qint64 daysFromCivil(qint64 y, int m, int d)
{
    // Years are counted from March so that February and its leap day come last; 2024-02-29 is
    // counted in year 2023.
    y -= m <= 2;
    const qint64 era = floorDiv(y, 400);
    const qint64 yoe = y - era * 400;
    // Day of the March-based year. March 1 gives (153*0+2)/5+0 = 0; February 29 gives
    // (153*11+2)/5+28 = 365.
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The constant aligns 1970-01-01 with zero: year 1969, era 4, yoe 369, doy 306 give doe
    // 135080, and 4*146097 + 135080 = 719468.
    return era * 146097 + doe - 719468;
}

struct Civil
{
    qint64 year;
    int month;
    int day;
};

Civil civilFromDays(qint64 z)
{
    z += 719468;
    const qint64 era = floorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
    // Removes the extra leap days so that yoe stays in 0..399 for every day of the 146097-day era.
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int d = int(doy - (153 * mp + 2) / 5 + 1);
    const int m = int(mp < 10 ? mp + 3 : mp - 9);
    // Adds back the year for January and February, undoing the March-based count.
    return {yoe + era * 400 + (m <= 2), m, d};
}

bool isLeapYear(qint64 y)
{
    // Also holds for negative years, because -4 % 4 is 0 in C++; year 0 is a leap year.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(qint64 y, int m)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12; parseIso8601 checks the month before calling this.
    return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

// Offset of local time from UTC, in seconds, at the given instant.
qint64 localOffsetSeconds(qint64 msSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::LocalTime).offsetFromUtc();
}

QString padded(qint64 value, int width)
{
    return QString::number(value).rightJustified(width, u'0');
}

QString yearText(qint64 year)
{
    // Examples: 2024 gives "2024", -44 gives "-0044", 12345 gives "+012345", -10000 gives
    // "-010000".
    if (year >= -9999 && year <= 9999)
        return (year < 0 ? u"-"_s : QString()) + padded(year < 0 ? -year : year, 4);
    return (year < 0 ? u"-"_s : u"+"_s) + padded(year < 0 ? -year : year, 6);
}

} // namespace

DateTime DateTime::now()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return {std::chrono::duration_cast<std::chrono::microseconds>(since).count(), false};
}

DateTime DateTime::fromMicrosecondsSinceEpoch(qint64 microseconds, bool utc)
{
    return {microseconds, utc};
}

DateTime DateTime::fromMsSinceEpoch(qint64 milliseconds, bool utc)
{
    // Saturates instead of overflowing for values no clock produces.
    constexpr qint64 limit = std::numeric_limits<qint64>::max() / kMicrosPerMs;
    // limit is about 9.22e15 ms, so multiplying by 1000 cannot pass the qint64 range.
    return {qBound(-limit, milliseconds, limit) * kMicrosPerMs, utc};
}

DateTime DateTime::fromQDateTime(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return {};
    // Only Qt::UTC stays UTC; fixed-offset and named zones become local, while the instant is
    // kept.
    return fromMsSinceEpoch(dateTime.toMSecsSinceEpoch(), dateTime.timeSpec() == Qt::UTC);
}

qint64 DateTime::msSinceEpoch() const
{
    return floorDiv(m_microseconds, kMicrosPerMs);
}

QDateTime DateTime::toQDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch(), m_utc ? Qt::UTC : Qt::LocalTime);
}

QString DateTime::toIso8601() const
{
    qint64 wall = m_microseconds;
    if (!m_utc) {
        const qint64 offset = localOffsetSeconds(msSinceEpoch()) * kMicrosPerSecond;
        // Instants this close to the ends of the range are written as UTC wall time rather than overflow.
        if ((offset > 0 && wall <= std::numeric_limits<qint64>::max() - offset)
            || (offset < 0 && wall >= std::numeric_limits<qint64>::min() - offset))
            wall += offset;
    }
    const qint64 days = floorDiv(wall, kMicrosPerDay);
    // The double modulo keeps the time of day in [0, one day) for negative values. A wall value of
    // -1 µs gives day -1 and 1969-12-31T23:59:59.999999.
    const qint64 inDay = (wall % kMicrosPerDay + kMicrosPerDay) % kMicrosPerDay;
    const Civil date = civilFromDays(days);
    const qint64 seconds = inDay / kMicrosPerSecond;
    const qint64 micros = inDay % kMicrosPerSecond;

    QString text = yearText(date.year) + u'-' + padded(date.month, 2) + u'-' + padded(date.day, 2) + u'T'
        + padded(seconds / 3600, 2) + u':' + padded(seconds / 60 % 60, 2) + u':' + padded(seconds % 60, 2) + u'.'
        + padded(micros / 1000, 3);
    // Micros 42517 give ".042" followed by "517"; 42000 gives ".042" only.
    if (micros % 1000 != 0)
        text += padded(micros % 1000, 3);
    if (m_utc)
        text += u'Z';
    return text;
}

std::optional<DateTime> DateTime::parseIso8601(const QString &text)
{
    // Groups: 1 year, 2–3 month and day, 4–6 hour, minute and second, 7 fraction, 8 the whole
    // designator, 9 offset sign, 10–11 offset hours and minutes.
    static const QRegularExpression form(uR"(^([+-]?[0-9]{4,6})-?([0-9]{2})-?([0-9]{2}))"
                                         uR"((?:[T ]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?)"
                                         uR"(( ?[zZ]| ?([-+])([0-9]{2})(?::?([0-9]{2}))?)?)?$)"_s);
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // An absent group gives an empty view, which converts to 0, so missing time fields mean
    // midnight.
    const auto number = [&match](int group) { return match.capturedView(group).toLongLong(); };

    const QStringView yearDigits = match.capturedView(1);
    const qint64 year = yearDigits.startsWith(u'+') ? yearDigits.mid(1).toLongLong() : yearDigits.toLongLong();
    const int month = int(number(2));
    const int day = int(number(3));
    const int hour = int(number(4));
    const int minute = int(number(5));
    const int second = int(number(6));
    // The day is checked against the real month length, so 2023-02-29 fails; second 60 is
    // rejected.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59
        || second > 59)
        return std::nullopt;

    qint64 fraction = 0;
    const QStringView fractionText = match.capturedView(7);
    // The fraction is padded or cut to six digits: ",5" gives 500000, ".1234567" gives 123456.
    for (int i = 0; i < 6; ++i)
        fraction = fraction * 10 + (i < fractionText.size() ? fractionText[i].unicode() - u'0' : 0);

    // Wall-clock time as if it were UTC. Days are checked first: six-digit years would overflow qint64 microseconds.
    const qint64 days = daysFromCivil(year, month, day);
    // One day of slack on each side lets a wall date just past the range yield an instant inside
    // it once the offset applies; the check below decides.
    if (days < -kMaxDays - 1 || days > kMaxDays + 1)
        return std::nullopt;
    const qint64 wall = days * kMicrosPerDay
        + ((hour * 60 + minute) * 60 + second) * kMicrosPerSecond + fraction;

    qint64 instant = wall;
    const bool hasDesignator = match.capturedLength(8) > 0;
    if (hasDesignator) {
        if (match.capturedLength(9) > 0) {
            const qint64 offsetHours = number(10);
            const qint64 offsetMinutes = number(11);
            if (offsetHours > 23 || offsetMinutes > 59)
                return std::nullopt;
            const qint64 offset = (offsetHours * 60 + offsetMinutes) * 60 * kMicrosPerSecond;
            // A negative offset means local time is behind UTC, so it is added: "10:00-02:00" is
            // 12:00 UTC.
            instant = match.capturedView(9) == u"-" ? wall + offset : wall - offset;
        }
    } else if (wall >= -kMaxMicroseconds && wall <= kMaxMicroseconds) {
        // The offset in force at the wall time itself; a wall time skipped by a clock change moves by the change.
        const qint64 guess = wall - localOffsetSeconds(floorDiv(wall, kMicrosPerMs)) * kMicrosPerSecond;
        // The first guess reads the wall time as UTC to find an offset. This second step uses the
        // offset at that guessed instant, which matters when the two instants lie on opposite
        // sides of a clock change.
        instant = wall - localOffsetSeconds(floorDiv(guess, kMicrosPerMs)) * kMicrosPerSecond;
    }
    if (instant < -kMaxMicroseconds || instant > kMaxMicroseconds)
        return std::nullopt;
    // Any designator, including "+02:00", yields a UTC value rather than a local one.
    return DateTime(instant, hasDesignator);
}

} // namespace velacast
