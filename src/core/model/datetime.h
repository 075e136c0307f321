#pragma once

#include <QMetaType>
#include <QString>

#include <compare>
#include <optional>

class QDateTime;

namespace velacast {

// A point in time with microsecond precision, held either as local time or as UTC. The zone only decides how the
// value is written: a local value is written without zone designator, a UTC value ends in "Z".
class DateTime
{
public:
    // The Unix epoch, as local time.
    DateTime() = default;

    // The current time, as local time.
    [[nodiscard]] static DateTime now();
    [[nodiscard]] static DateTime fromMicrosecondsSinceEpoch(qint64 microseconds, bool utc = false);
    [[nodiscard]] static DateTime fromMsSinceEpoch(qint64 milliseconds, bool utc = false);
    // An invalid QDateTime gives the epoch. A QDateTime in UTC stays UTC; any other zone becomes local time.
    [[nodiscard]] static DateTime fromQDateTime(const QDateTime &dateTime);

    [[nodiscard]] qint64 microsecondsSinceEpoch() const { return m_microseconds; }
    // Rounded toward negative infinity.
    [[nodiscard]] qint64 msSinceEpoch() const;
    [[nodiscard]] bool isUtc() const { return m_utc; }
    [[nodiscard]] DateTime toUtc() const { return fromMicrosecondsSinceEpoch(m_microseconds, true); }
    [[nodiscard]] DateTime toLocal() const { return fromMicrosecondsSinceEpoch(m_microseconds, false); }
    // Millisecond precision.
    [[nodiscard]] QDateTime toQDateTime() const;
    [[nodiscard]] bool isAtSameMomentAs(const DateTime &other) const { return m_microseconds == other.m_microseconds; }

    // "2024-03-05T14:07:09.042" (local), "...042Z" (UTC), "...042517" when the microseconds are not zero.
    // Years outside -9999..9999 are written with a sign and six digits ("+012345", "-010000").
    [[nodiscard]] QString toIso8601() const;
    // Accepts the forms toIso8601 writes and other ISO-8601 date-times: basic or extended form, "T" or a space,
    // minutes/seconds/fraction optional (a date alone is midnight), fraction with "." or "," (digits beyond
    // microseconds are dropped), "Z" or an offset ("+02:00", "+0200", "+02"). A value with a designator is UTC;
    // one without is local time. Out-of-range fields (month 13, 25:00) and instants beyond about 275,000 years
    // from the epoch do not parse.
    [[nodiscard]] static std::optional<DateTime> parseIso8601(const QString &text);

    // Equal when the instant and the zone (local or UTC) are equal; ordered by instant first.
    friend auto operator<=>(const DateTime &, const DateTime &) = default;

private:
    DateTime(qint64 microseconds, bool utc) : m_microseconds(microseconds), m_utc(utc) {}

    qint64 m_microseconds = 0;
    bool m_utc = false;
};

} // namespace velacast

Q_DECLARE_METATYPE(velacast::DateTime)
