/*
 * Checks that platform::newUuidV4 returns lower-case version 4 identifiers, and that 200 calls in
 * a row give 200 different strings.
 */
#include "platform/uuid.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace velacast;

class TestUuid : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void isVersion4LowerCase()
    {
        // Requires the version digit 4 and a variant digit of 8, 9, a or b, and rejects upper-case
        // hex.
        static const QRegularExpression form(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString id = platform::newUuidV4();
            QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
            seen.insert(id);
        }
        QCOMPARE(seen.size(), 200);
    }
};

QTEST_GUILESS_MAIN(TestUuid)
#include "tst_uuid.moc"
