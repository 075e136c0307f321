// JSON from outside the program: nesting is bounded before anything is built, brackets inside strings do not count.
#include "protocol/jsonparse.h"

#include <QTest>

using namespace velacast;

class TestJsonParse : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void depthLimit_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        // The helper repeats the opener depth times, adds the inner text, then repeats the closer
        // depth times; nested(2, "[", "]", "1") gives "[[1]]".
        const auto nested = [](int depth, const char *open, const char *close,
                                const QByteArray &inner) -> QByteArray {
            return QByteArray(open).repeated(depth) + inner + QByteArray(close).repeated(depth);
        };
        QTest::newRow("flat object") << QByteArray("{\"type\":\"join\",\"id\":\"p\"}") << true;
        // Exactly maxJsonDepth levels pass; the next row shows that one more level fails.
        QTest::newRow("arrays at the limit") << nested(maxJsonDepth, "[", "]", "1") << true;
        QTest::newRow("arrays one past") << nested(maxJsonDepth + 1, "[", "]", "1") << false;
        // 100000 openers and 100000 closers nested inside one member value reject the whole
        // message.
        QTest::newRow("200 KB of arrays in a member")
            << (QByteArray("{\"type\":\"heartbeat\",\"id\":") + nested(100000, "[", "]", "") + "}") << false;
        QTest::newRow("objects one past") << nested(maxJsonDepth + 1, "{\"a\":", "}", "1") << false;
        // Brackets inside a string value do not add depth, so 2000 of them still parse.
        QTest::newRow("brackets inside a string")
            << (QByteArray("{\"name\":\"") + QByteArray("[{").repeated(1000) + "\"}") << true;
        // The escaped quote \" does not end the string, so the brackets after it are still text.
        QTest::newRow("escaped quote keeps the string open")
            << (QByteArray("{\"name\":\"\\\"[[[[") + QByteArray("[").repeated(100) + "\"}") << true;
        // The string holds one escaped backslash, so the quote after it closes the string. The
        // array under "x" then counts and is one level too deep.
        QTest::newRow("escaped backslash closes the string")
            << (QByteArray("{\"name\":\"\\\\\"") + "," + "\"x\":" + nested(maxJsonDepth + 1, "[", "]", "") + "}")
            << false;
        QTest::newRow("malformed") << QByteArray("{\"type\":") << false;
        // Closers before any opener are refused, as is the empty text on the next row.
        QTest::newRow("stray closers") << QByteArray("]]]]{}") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void depthLimit()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        const Json parsed = parseJson(text);
        QCOMPARE(!parsed.is_discarded(), accepted);
        // The QString overload must reach the same verdict on the same text.
        QCOMPARE(!parseJson(QString::fromUtf8(text)).is_discarded(), accepted);
    }

    void keepsNumbersApart()
    {
        // 18446744073709551615 is the largest std::uint64_t, and it must come back exactly.
        const Json parsed = parseJson(QByteArrayView("{\"a\":1024,\"b\":1024.0,\"c\":18446744073709551615}"));
        // 1024 stays an integer and 1024.0 stays a float, so integer and float forms are not
        // merged.
        QVERIFY(parsed["a"].is_number_integer());
        QVERIFY(parsed["b"].is_number_float());
        QCOMPARE(parsed["c"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    }
};

QTEST_GUILESS_MAIN(TestJsonParse)
#include "tst_jsonparse.moc"
