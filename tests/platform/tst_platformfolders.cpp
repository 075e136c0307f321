/*
 * Checks the small adapters that report folders and the computer's name.
 * StandardPathsPlatformFolders is tried under Qt's test-mode standard paths, FixedPlatformFolders
 * with folders handed to it, and SystemDeviceInfo against a machine-info file written for each
 * row. initTestCase must run first, because test mode and the organization and application names
 * decide where the application-support folder lands. A folder that cannot be created must come
 * back as nullopt, not as a path.
 */
#include "platform/fixedplatformfolders.h"
#include "platform/standardpathsplatformfolders.h"
#include "platform/systemdeviceinfo.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velacast;

// Platform folders and device facts: the small adapters to what the system knows.
class TestPlatformFolders : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Test mode sends the standard locations to Qt's test folders, so the run leaves the
        // user's real data alone.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(u"VelaCastTest"_s);
        // These two names become the last two parts of the application-support path checked by
        // endsWith below.
        QCoreApplication::setApplicationName(u"platformfolders"_s);
    }

    void standardFolders()
    {
        const platform::StandardPathsPlatformFolders folders;
        const auto support = folders.applicationSupport();
        QVERIFY(support);
        QVERIFY(QDir::isAbsolutePath(*support));
        // applicationSupport() must have created the folder, not only named it.
        QVERIFY2(QFileInfo(*support).isDir(), qPrintable(*support));
        QVERIFY(support->endsWith(u"/VelaCastTest/platformfolders"_s));
        QVERIFY(folders.downloads() && QDir::isAbsolutePath(*folders.downloads()));
        QVERIFY(folders.documents() && QDir::isAbsolutePath(*folders.documents()));
        // temporary() must be exactly QDir::tempPath(), wrapped in an optional.
        QCOMPARE(folders.temporary(), std::optional(QDir::tempPath()));
    }

    // The data folder cannot be made when a plain file stands where its parent should be.
    void applicationSupportCannotBeMade()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString blocker = dir.filePath(u"blocker"_s);
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        const QByteArray home = qgetenv("HOME");
        // The application-support path is built under HOME, so pointing HOME at a plain file makes
        // creating that folder fail.
        qputenv("HOME", blocker.toLocal8Bit());
        const auto support = platform::StandardPathsPlatformFolders().applicationSupport();
        // HOME is put back before the comparison, because a failing QCOMPARE returns at once and
        // later tests would otherwise run with the broken HOME.
        qputenv("HOME", home);
        QCOMPARE(support, std::nullopt);

        // Only applicationSupport is given, and it lies under a plain file, so it cannot be
        // created. downloads, never set, is nullopt as well.
        const platform::FixedPlatformFolders fixed({.applicationSupport = blocker + u"/support"_s});
        QCOMPARE(fixed.applicationSupport(), std::nullopt);
        QCOMPARE(fixed.downloads(), std::nullopt);
    }

    void fixedFolders()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString support = dir.filePath(u"a/b/support"_s);
        // The designated initializer leaves downloads unset, and that unset field is what the
        // nullopt check below relies on.
        const platform::FixedPlatformFolders folders(
            {.applicationSupport = support, .documents = dir.filePath(u"docs"_s), .temporary = dir.path()});
        QCOMPARE(folders.applicationSupport(), std::optional(support));
        // The missing parents a and b are created along with support itself.
        QVERIFY(QFileInfo(support).isDir());
        QCOMPARE(folders.downloads(), std::nullopt);
        QCOMPARE(folders.documents(), std::optional(dir.filePath(u"docs"_s)));
        QCOMPARE(folders.temporary(), std::optional(dir.path()));
    }

    void computerName_data()
    {
        QTest::addColumn<QByteArray>("machineInfo"); // null: no file
        QTest::addColumn<QString>("expected"); // null: the kernel's host name

        QTest::newRow("no machine-info") << QByteArray() << QString();
        QTest::newRow("double quoted") << QByteArray("CHASSIS=laptop\nPRETTY_HOSTNAME=\"Alice's Laptop\"\n")
                                       << u"Alice's Laptop"_s;
        QTest::newRow("single quoted, utf-8") << QByteArray("PRETTY_HOSTNAME='Zoë \"Z\" PC'\n") << u"Zoë \"Z\" PC"_s;
        // The bare value has no quotes and no final newline; the backslash escapes turn into an
        // apostrophe and a space.
        QTest::newRow("bare with escape") << QByteArray("PRETTY_HOSTNAME=Bob\\'s\\ Box") << u"Bob's Box"_s;
        // An empty pretty name counts as no name, so the host name is used, as for a commented-out
        // line.
        QTest::newRow("empty pretty name") << QByteArray("PRETTY_HOSTNAME=\"\"\n") << QString();
        QTest::newRow("commented out") << QByteArray("#PRETTY_HOSTNAME=Old\n") << QString();
    }
    void computerName()
    {
        QFETCH(QByteArray, machineInfo);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(u"machine-info"_s);
        // A null row writes no file, so the path points at nothing.
        if (!machineInfo.isNull()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The QFile closes when it leaves this block, so the bytes are on disk before
            // SystemDeviceInfo reads the path.
            file.write(machineInfo);
        }
        const auto name = platform::SystemDeviceInfo(path).computerName();
        // A null expectation means the kernel's host name is used instead; that name can itself be
        // empty, and then the result is nullopt.
        if (expected.isNull()) {
            const QString host = QSysInfo::machineHostName();
            QCOMPARE(name, host.isEmpty() ? std::nullopt : std::optional(host));
        } else {
            QCOMPARE(name, std::optional(expected));
        }
    }
};

QTEST_GUILESS_MAIN(TestPlatformFolders)
#include "tst_platformfolders.moc"
