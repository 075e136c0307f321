/*
 * Checks the two ScreenShareSettings presets and how fromMap reads a JSON map. Missing, null or
 * unknown members take the quality defaults, and numbers are truncated and then clamped into
 * range. Wrongly typed members, or input that is not an object, fail with an error. It also checks
 * that copyWith always yields a custom preset without clamping, and that every preset survives
 * toMap followed by fromMap.
 */
#include "model/screensharesettings.h"

#include "support/jsonpatch.h"

#include <QTest>

using namespace velacast;
using namespace Qt::StringLiterals;

using Numbers = QList<int>; // width, height, jpegQuality, targetFps, viewerRefreshMs

namespace {
// Collects the five numeric fields in a fixed order, so one QCOMPARE checks all of them and prints
// the whole set on failure.
Numbers numbers(const ScreenShareSettings &s)
{
    return {s.width(), s.height(), s.jpegQuality(), s.targetFps(), s.viewerRefreshMs()};
}
// The quality preset's numbers, which are also what fromMap falls back to.
const Numbers kQuality{720, 1280, 65, 10, 300};
} // namespace

class TestScreenShareSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void presets()
    {
        QCOMPARE(numbers(ScreenShareSettings::lowLatency()), Numbers({540, 960, 50, 15, 150}));
        QCOMPARE(numbers(ScreenShareSettings::quality()), kQuality);
        // A default-constructed value compares equal to the quality preset.
        QCOMPARE(ScreenShareSettings(), ScreenShareSettings::quality());
        // toMap writes the numbers first and the preset name as the last member.
        QCOMPARE(QByteArray::fromStdString(ScreenShareSettings::lowLatency().toMap().dump()),
                 R"({"width":540,"height":960,"jpegQuality":50,"targetFps":15,"viewerRefreshMs":150,"preset":"lowLatency"})");
    }

    void fromMap_data()
    {
        QTest::addColumn<QByteArray>("map");
        QTest::addColumn<Numbers>("expected");
        QTest::addColumn<QString>("preset");
        QTest::newRow("empty") << "{}"_ba << kQuality << u"quality"_s;
        // Out-of-range values are clamped, not rejected: width 4000 becomes 1080 and targetFps 1
        // becomes 5, while the members not given keep their defaults.
        QTest::newRow("clamped above and below") << R"({"width":4000,"targetFps":1})"_ba
                                                 << Numbers{1080, 1280, 65, 5, 300} << u"quality"_s;
        // A preset name sets only the tag; the numbers are not replaced by that preset's, so
        // lowLatency here still carries the quality numbers.
        QTest::newRow("preset name alone keeps default numbers")
            << R"({"preset":"lowLatency"})"_ba << kQuality << u"lowLatency"_s;
        QTest::newRow("custom preset") << R"({"preset":"custom","jpegQuality":30})"_ba
                                       << Numbers{720, 1280, 30, 10, 300} << u"custom"_s;
        // An unknown name or a non-string preset is not an error and falls back to quality.
        QTest::newRow("unknown preset") << R"({"preset":"turbo"})"_ba << kQuality << u"quality"_s;
        QTest::newRow("mistyped preset") << R"({"preset":1})"_ba << kQuality << u"quality"_s;
        // Fractions are cut to their integer part (500.9 gives 500, 89.99 gives 89), and a null
        // member takes its default.
        QTest::newRow("fractions truncated, nulls default")
            << R"({"width":500.9,"height":null,"jpegQuality":89.99,"viewerRefreshMs":100.5})"_ba
            << Numbers{500, 1280, 89, 10, 100} << u"quality"_s;
        // Values far outside int range clamp rather than fail; viewerRefreshMs 99.9 is truncated
        // to 99 and then raised to 100.
        QTest::newRow("huge and tiny numbers clamp")
            << R"({"width":18446744073709551615,"height":-1e300,"jpegQuality":1e300,"targetFps":-9223372036854775808,"viewerRefreshMs":99.9})"_ba
            << Numbers{1080, 640, 90, 5, 100} << u"quality"_s;
        // Values at each end of the ranges seen above are kept unchanged.
        QTest::newRow("bounds kept") << R"({"width":360,"height":1920,"jpegQuality":30,"targetFps":30,"viewerRefreshMs":1000})"_ba
                                     << Numbers{360, 1920, 30, 30, 1000} << u"quality"_s;
    }
    void fromMap()
    {
        QFETCH(QByteArray, map);
        QFETCH(Numbers, expected);
        QFETCH(QString, preset);
        QString error;
        const auto settings = ScreenShareSettings::fromMap(test::parseJson(map), &error);
        QVERIFY2(settings, qPrintable(error));
        QCOMPARE(numbers(*settings), expected);
        QCOMPARE(enumName(settings->preset()), preset);
    }

    void fromMapFails_data()
    {
        QTest::addColumn<QByteArray>("map");
        QTest::newRow("text width") << R"({"width":"800"})"_ba;
        QTest::newRow("boolean height") << R"({"height":true})"_ba;
        QTest::newRow("array fps") << R"({"targetFps":[]})"_ba;
        QTest::newRow("not an object") << "[]"_ba;
        QTest::newRow("null") << "null"_ba;
    }
    void fromMapFails()
    {
        QFETCH(QByteArray, map);
        QString error;
        // Unlike out-of-range numbers, a member of the wrong JSON type fails the whole read with a
        // non-empty error.
        QVERIFY(!ScreenShareSettings::fromMap(test::parseJson(map), &error));
        QVERIFY(!error.isEmpty());
    }

    void copyWithMakesCustomWithoutClamping()
    {
        // copyWith marks the result custom even when nothing changes, while the numbers stay those
        // of lowLatency.
        const ScreenShareSettings same = ScreenShareSettings::lowLatency().copyWith();
        QVERIFY(same.preset() == ScreenSharePreset::custom);
        QCOMPARE(numbers(same), numbers(ScreenShareSettings::lowLatency()));
        // copyWith stores values as given: 5000 and 1 lie outside what fromMap allows and are not
        // clamped.
        const ScreenShareSettings wide = ScreenShareSettings::quality().copyWith({.width = 5000, .targetFps = 1});
        QCOMPARE(numbers(wide), Numbers({5000, 1280, 65, 1, 300}));
        QVERIFY(wide.preset() == ScreenSharePreset::custom);
    }

    void roundTrips()
    {
        // The third value is custom, with numbers one step inside the fromMap bounds, so an
        // off-by-one clamp would change it on the way back.
        for (const ScreenShareSettings &s :
             {ScreenShareSettings::lowLatency(), ScreenShareSettings::quality(),
              ScreenShareSettings::quality().copyWith({.width = 361, .height = 1919, .jpegQuality = 31, .viewerRefreshMs = 999})}) {
            // Parses the dumped text rather than reusing the Json value, so the round trip covers
            // the written form.
            const auto back = ScreenShareSettings::fromMap(Json::parse(s.toMap().dump()));
            QVERIFY(back);
            QCOMPARE(*back, s);
        }
        QCOMPARE(toString(ScreenSharePreset::lowLatency), u"ScreenSharePreset.lowLatency"_s);
    }
};

QTEST_GUILESS_MAIN(TestScreenShareSettings)
#include "tst_screensharesettings.moc"
