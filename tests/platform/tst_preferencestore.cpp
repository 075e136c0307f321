/*
 * Tests the key-value preference stores: QSettingsPreferenceStore, which keeps an INI file, and
 * MemoryPreferenceStore, which keeps a map in memory. Most tests write through one store, destroy
 * it, and reopen the same path to prove what reached the file. init gives every data row its own
 * file in one temporary folder shared by the whole run. The file store must keep text exactly,
 * write lazily, reject values it cannot read back as text, and report failure instead of crashing
 * when its folder cannot be made.
 */
#include "platform/memorypreferencestore.h"
#include "platform/qsettingspreferencestore.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velacast;

class TestPreferenceStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // The data tag keeps rows apart, so each roundTrip row's !contains check starts on an
        // empty file. Tests without data get an empty tag and share prefs_.ini. The nested folder
        // does not exist yet, so the store has to create it.
        m_path = m_dir.filePath(u"nested/prefs_%1.ini"_s.arg(QString::fromLatin1(QTest::currentDataTag())));
    }

    // Values must come back exactly after a restart, whatever INI would otherwise make of them.
    void roundTripAcrossInstances_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("json with commas and quotes")
            << u"{\"id\":\"a,b\",\"participants\":[{\"name\":\"Zoë \\\"Z\\\"\",\"port\":49495}],\"x\":1.0}"_s;
        QTest::newRow("uuid") << u"3f2b8c1e-4d5a-4b6c-9e7f-0123456789ab"_s;
        QTest::newRow("empty") << QString(u""_s);
        // QSettings marks encoded variants in INI files with a leading @, so a text that looks
        // like one must not come back as a variant.
        QTest::newRow("leading at-sign") << u"@Variant(\\0\\0\\0\\x7f)"_s;
        // Unquoted, QSettings would read a comma list back as a QStringList rather than one text.
        QTest::newRow("comma list") << u"a, b, c"_s;
        QTest::newRow("newlines, semicolon, hash") << u"line1\nline2 ; # not a comment\r\n"_s;
        QTest::newRow("arabic") << u"العربية ✓"_s;
        // Leading and trailing spaces must survive, even though an INI reader would normally trim
        // them.
        QTest::newRow("surrounding spaces") << u"  padded  "_s;
    }
    void roundTripAcrossInstances()
    {
        QFETCH(QString, value);
        {
            platform::QSettingsPreferenceStore store(m_path);
            QVERIFY(store.isAvailable());
            QVERIFY(!store.contains(u"active_session_v1"_s));
            QCOMPARE(store.getString(u"active_session_v1"_s), std::nullopt);
            QVERIFY(store.setString(u"active_session_v1"_s, value));
            QVERIFY(store.setString(u"locale_override"_s, u"fr"_s));
        }
        QVERIFY(QFile::exists(m_path));
        platform::QSettingsPreferenceStore reopened(m_path);
        QVERIFY(reopened.contains(u"active_session_v1"_s));
        QCOMPARE(reopened.getString(u"active_session_v1"_s), std::optional(value));
        QCOMPARE(reopened.getString(u"locale_override"_s), std::optional(u"fr"_s));
    }

    void removeIsDurable()
    {
        {
            platform::QSettingsPreferenceStore store(m_path);
            QVERIFY(store.setString(u"active_session_v1"_s, u"{}"_s));
            QVERIFY(store.setString(u"device_persistent_id"_s, u"abc"_s));
            QVERIFY(store.remove(u"active_session_v1"_s));
            // Removing a key that was never set still reports success.
            QVERIFY(store.remove(u"never_set"_s));
            QVERIFY(!store.contains(u"active_session_v1"_s));
        }
        platform::QSettingsPreferenceStore reopened(m_path);
        QVERIFY(!reopened.contains(u"active_session_v1"_s));
        QCOMPARE(reopened.getString(u"device_persistent_id"_s), std::optional(u"abc"_s));
    }

    // Writes are cheap: a burst of them, across turns of the event loop, leaves the file alone and lands in one
    // rewrite shortly after; reads see every write at once; what is pending when the store goes is written then.
    void coalescesWrites()
    {
        // This test uses its own file because prefs_.ini may still hold device_persistent_id from
        // removeIsDurable. That leftover would break the check that the removal reached the file.
        m_path = m_dir.filePath(u"coalesced/prefs.ini"_s);
        const auto fileText = [this] {
            QFile file(m_path);
            // A file that does not exist yet reads as empty, which counts as not written.
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        {
            platform::QSettingsPreferenceStore store(m_path);
            QVERIFY(store.setString(u"device_persistent_id"_s, u"abc"_s));
            for (int i = 0; i < 50; ++i) {
                QVERIFY(store.setString(u"active_session_v1"_s, QString::number(i)));
                // processEvents runs queued work, so a write that was only deferred to the next
                // turn of the event loop would already be in the file here.
                QCoreApplication::processEvents();
                QVERIFY2(!fileText().contains("active_session_v1"), "written at once");
            }
            QVERIFY(store.remove(u"device_persistent_id"_s));
            QVERIFY(!store.contains(u"device_persistent_id"_s));
            // Reads must answer from the pending state at once, before anything is on disk.
            QCOMPARE(store.getString(u"active_session_v1"_s), std::optional(u"49"_s));
            // QTRY_VERIFY keeps the event loop turning until the one delayed rewrite lands, up to
            // its default five seconds. The removal made before it must be part of the same
            // rewrite.
            QTRY_VERIFY(fileText().contains("active_session_v1=49"));
            QVERIFY(!fileText().contains("device_persistent_id"));

            // This write is left pending when the store is destroyed right after, and the reopened
            // store must still find it.
            QVERIFY(store.setString(u"locale_override"_s, u"fr"_s));
        }
        platform::QSettingsPreferenceStore reopened(m_path);
        QCOMPARE(reopened.getString(u"locale_override"_s), std::optional(u"fr"_s));
        QCOMPARE(reopened.getString(u"active_session_v1"_s), std::optional(u"49"_s));
    }

    // A value written by hand that QSettings reads as a list is not a text of ours.
    void handEditedListIsNotAText()
    {
        // The store is not open yet, so the test creates the nested folder itself before writing
        // the file.
        QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // QSettings parses the unquoted "fr, es" as a two-item list.
        file.write("[General]\nlocale_override=fr, es\ndevice_persistent_id=abc\n");
        file.close();
        platform::QSettingsPreferenceStore store(m_path);
        // A list is not a text, so the answer is nullopt, while the plain value next to it reads
        // normally.
        QCOMPARE(store.getString(u"locale_override"_s), std::nullopt);
        QCOMPARE(store.getString(u"device_persistent_id"_s), std::optional(u"abc"_s));
    }

    // The file's folder cannot be made (a plain file stands in its way): the store says so and nothing crashes.
    void unwritableLocation()
    {
        const QString blocker = m_dir.filePath(u"blocker"_s);
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // blocker is a plain file, so blocker/sub can never be created.
        platform::QSettingsPreferenceStore store(blocker + u"/sub/prefs.ini"_s);
        QVERIFY(!store.isAvailable());
        QVERIFY(!store.setString(u"device_persistent_id"_s, u"abc"_s));
        QCOMPARE(store.getString(u"device_persistent_id"_s), std::nullopt);
        // Unlike removing an unset key on a working store, remove on an unavailable store fails.
        QVERIFY(!store.remove(u"device_persistent_id"_s));
    }

    void memoryStore()
    {
        platform::MemoryPreferenceStore store({{u"locale_override"_s, u"ar"_s}});
        QCOMPARE(store.getString(u"locale_override"_s), std::optional(u"ar"_s));
        QVERIFY(store.setString(u"device_persistent_id"_s, u"x"_s));
        QVERIFY(store.contains(u"device_persistent_id"_s));

        store.setAvailable(false);
        QVERIFY(!store.isAvailable());
        // Being unavailable hides the values without deleting them; once available again, "ar"
        // comes back.
        QCOMPARE(store.getString(u"locale_override"_s), std::nullopt);
        QVERIFY(!store.contains(u"locale_override"_s));
        QVERIFY(!store.setString(u"locale_override"_s, u"fr"_s));
        QVERIFY(!store.remove(u"locale_override"_s));

        store.setAvailable(true);
        QCOMPARE(store.getString(u"locale_override"_s), std::optional(u"ar"_s));
        QVERIFY(store.remove(u"locale_override"_s));
        // values() shows the whole map: locale_override is really gone, and the "fr" refused while
        // unavailable never landed.
        QCOMPARE(store.values(), (QHash<QString, QString>{{u"device_persistent_id"_s, u"x"_s}}));
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

QTEST_GUILESS_MAIN(TestPreferenceStore)
#include "tst_preferencestore.moc"
