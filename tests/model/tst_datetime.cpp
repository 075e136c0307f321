/*
 * Checks how DateTime writes and reads ISO 8601 text, with local time fixed to a central European
 * zone in initTestCase so that local rows give the same result on every machine. Table rows pin
 * the written form for UTC and local values, and each written form must parse back to the same
 * microseconds and the same zone flag. Further rows map accepted input variants to known instants
 * and reject malformed or out-of-range text. Separate tests cover a local time inside a
 * clock-change gap, the extreme 64-bit values, and comparison by instant versus by zone.
 */
#include "model/datetime.h"

#include "support/fixedtimezone.h"

#include <QTest>

using namespace velacast;
using namespace Qt::StringLiterals;

namespace {
// Microseconds per second. Every instant in this file is counted in microseconds since the Unix
// epoch.
constexpr qint64 kSecond = 1'000'000;
// 2024-07-01T12:00:00Z (summer time, UTC+2 in the test zone) and 2024-01-15T09:30:00Z (winter, UTC+1).
constexpr qint64 kSummerNoonUtc = 1'719'835'200 * kSecond;
constexpr qint64 kWinterUtc = 1'705'311'000 * kSecond;
} // namespace

class TestDateTime : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before all tests, so local rows see the UTC+1 winter and UTC+2 summer offsets.
    void initTestCase() { test::useCentralEuropeanLocalTime(); }

    void writes_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<bool>("utc");
        QTest::addColumn<QString>("expected");
        QTest::newRow("epoch utc") << qint64(0) << true << u"1970-01-01T00:00:00.000Z"_s;
        // Local values are written without a designator. At the epoch the test zone is one hour
        // ahead of UTC, which gives 01:00.
        QTest::newRow("epoch local") << qint64(0) << false << u"1970-01-01T01:00:00.000"_s;
        QTest::newRow("summer local") << kSummerNoonUtc << false << u"2024-07-01T14:00:00.000"_s;
        QTest::newRow("winter local") << kWinterUtc << false << u"2024-01-15T10:30:00.000"_s;
        // The fraction has three digits when the sub-second part is whole milliseconds (42 000 µs
        // gives .042) and six otherwise (42 517 µs gives .042517).
        QTest::newRow("millis only") << kWinterUtc + 42'000 << true << u"2024-01-15T09:30:00.042Z"_s;
        QTest::newRow("micros shown") << kWinterUtc + 42'517 << true << u"2024-01-15T09:30:00.042517Z"_s;
        QTest::newRow("micros below a milli") << kWinterUtc + 7 << false << u"2024-01-15T10:30:00.000007"_s;
        // Minus 1 µs falls into the previous second, so the fraction reads .999999 rather than
        // negative.
        QTest::newRow("before epoch") << qint64(-1) << true << u"1969-12-31T23:59:59.999999Z"_s;
        // A year beyond four digits is written with a sign and six digits. Year 0 keeps the plain
        // four-digit form.
        QTest::newRow("year 10000") << 253'402'300'800 * kSecond << true << u"+010000-01-01T00:00:00.000Z"_s;
        QTest::newRow("year 0") << -62'167'219'200 * kSecond << true << u"0000-01-01T00:00:00.000Z"_s;
    }
    void writes()
    {
        QFETCH(qint64, micros);
        QFETCH(bool, utc);
        QFETCH(QString, expected);
        const DateTime value = DateTime::fromMicrosecondsSinceEpoch(micros, utc);
        QCOMPARE(value.toIso8601(), expected);
        // Every written form reads back to the same value.
        const auto back = DateTime::parseIso8601(expected);
        QVERIFY(back);
        QCOMPARE(back->microsecondsSinceEpoch(), micros);
        QCOMPARE(back->isUtc(), utc);
    }

    void reads_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<bool>("utc");
        QTest::newRow("local, no designator") << u"2024-07-01T14:00:00.000"_s << kSummerNoonUtc << false;
        QTest::newRow("local, no fraction") << u"2024-01-15T10:30:00"_s << kWinterUtc << false;
        QTest::newRow("local, minutes only") << u"2024-01-15T10:30"_s << kWinterUtc << false;
        // A date alone reads as local midnight. Local 14:00 equals noon UTC in summer, so midnight
        // is 14 hours before kSummerNoonUtc.
        QTest::newRow("date alone is local midnight") << u"2024-07-01"_s << kSummerNoonUtc - 14 * 3600 * kSecond << false;
        QTest::newRow("Z") << u"2024-07-01T12:00:00Z"_s << kSummerNoonUtc << true;
        QTest::newRow("lower-case z, space") << u"2024-07-01 12:00:00z"_s << kSummerNoonUtc << true;
        QTest::newRow("basic form") << u"20240701T120000Z"_s << kSummerNoonUtc << true;
        // Any explicit offset, even one matching the local zone, yields a UTC value: the offset is
        // applied and the UTC flag is set.
        QTest::newRow("offset +02:00") << u"2024-07-01T14:00:00+02:00"_s << kSummerNoonUtc << true;
        QTest::newRow("offset -0530") << u"2024-07-01T06:30:00-0530"_s << kSummerNoonUtc << true;
        // An offset of +13 without minutes: 01:00 on the next day minus 13 hours is 12:00 UTC on
        // the day before.
        QTest::newRow("offset +13 over midnight") << u"2024-07-02T01:00:00.000+13"_s << kSummerNoonUtc << true;
        QTest::newRow("comma fraction") << u"2024-07-01T12:00:00,5Z"_s << kSummerNoonUtc + kSecond / 2 << true;
        // Only six fraction digits count, and the seventh is cut rather than rounded: .1234569
        // gives 123 456 µs.
        QTest::newRow("digits beyond micros dropped")
            << u"2024-07-01T12:00:00.1234569Z"_s << kSummerNoonUtc + 123'456 << true;
        QTest::newRow("leap day") << u"2024-02-29T00:00:00Z"_s << qint64(1'709'164'800) * kSecond << true;
    }
    void reads()
    {
        QFETCH(QString, text);
        QFETCH(qint64, micros);
        QFETCH(bool, utc);
        const auto value = DateTime::parseIso8601(text);
        QVERIFY(value);
        QCOMPARE(value->microsecondsSinceEpoch(), micros);
        QCOMPARE(value->isUtc(), utc);
    }

    void rejects_data()
    {
        QTest::addColumn<QString>("text");
        // A null string must be rejected as well.
        QTest::newRow("empty") << QString();
        QTest::newRow("words") << u"yesterday"_s;
        QTest::newRow("month 13") << u"2024-13-01T00:00:00"_s;
        QTest::newRow("29 Feb of a common year") << u"2023-02-29T00:00:00"_s;
        QTest::newRow("hour 24") << u"2024-07-01T24:00:00"_s;
        QTest::newRow("minute 60") << u"2024-07-01T12:60:00"_s;
        QTest::newRow("offset 24 h") << u"2024-07-01T12:00:00+24:00"_s;
        QTest::newRow("trailing text") << u"2024-07-01T12:00:00Zjunk"_s;
        QTest::newRow("leading space") << u" 2024-07-01T12:00:00Z"_s;
        // Digits outside ASCII 0-9 are refused, even though Unicode classes them as digits.
        QTest::newRow("non-ASCII digits") << u"\u0662\u0660\u0662\u0664-07-01T12:00:00"_s;
        // Correctly shaped years outside the supported range are rejected.
        QTest::newRow("beyond the range") << u"+275761-01-01T00:00:00Z"_s;
        QTest::newRow("six-digit year, far beyond") << u"+999999-12-31T23:59:59Z"_s;
        QTest::newRow("six-digit year, far before") << u"-999999-01-01T00:00:00"_s;
    }
    void rejects()
    {
        QFETCH(QString, text);
        QVERIFY(!DateTime::parseIso8601(text));
    }

    void localTimeInAClockChangeGapStillReads()
    {
        // 02:30 does not exist on 2024-03-31 in the test zone; it reads as an instant next to the change.
        const auto value = DateTime::parseIso8601(u"2024-03-31T02:30:00"_s);
        QVERIFY(value);
        QVERIFY(!value->isUtc());
        // Comparing in UTC keeps the check independent of how the local value would be written.
        QCOMPARE(value->toUtc().toIso8601(), u"2024-03-31T01:30:00.000Z"_s);
    }

    void extremeValuesDoNotCrash()
    {
        // Both qint64 extremes in both zone modes must give some non-empty text. The exact text is
        // not checked.
        for (const qint64 micros : {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()}) {
            for (const bool utc : {false, true})
                QVERIFY(!DateTime::fromMicrosecondsSinceEpoch(micros, utc).toIso8601().isEmpty());
        }
        // The smallest millisecond count cannot be turned into microseconds within qint64. It must
        // still come back as min / 1000.
        QCOMPARE(DateTime::fromMsSinceEpoch(std::numeric_limits<qint64>::min()).msSinceEpoch(),
                 std::numeric_limits<qint64>::min() / 1000);
    }

    void comparesInstantThenZone()
    {
        const auto local = DateTime::fromMicrosecondsSinceEpoch(kWinterUtc);
        const auto utc = local.toUtc();
        // Same instant, different zone flag: isAtSameMomentAs is true while != still holds, so
        // equality takes the zone into account.
        QVERIFY(local.isAtSameMomentAs(utc));
        QVERIFY(local != utc);
        QVERIFY(local < DateTime::fromMicrosecondsSinceEpoch(kWinterUtc + 1));
        // Milliseconds are floored, not truncated: -1 µs falls in millisecond -1, not 0.
        QCOMPARE(DateTime::fromMicrosecondsSinceEpoch(-1).msSinceEpoch(), qint64(-1));
    }
};

QTEST_GUILESS_MAIN(TestDateTime)
#include "tst_datetime.moc"
