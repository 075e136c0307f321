// Desktop notices through the freedesktop.org notification service, against a stand-in service
// (fake_notifications.py) on a session bus of the test's own: what a notice carries, its action coming back, actions
// of other notices ignored, and a desktop without the service.
#include "model/json.h"
#include "platform/freedesktopnotifier.h"
#include "support/lineprocess.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace velacast {

class TestFreedesktopNotifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QByteArray address = "unix:path=" + m_dir.filePath(u"session.sock"_s).toUtf8();
        m_bus = std::make_unique<test::LineProcess>(
            QStringList{u"dbus-daemon"_s, u"--session"_s, u"--address="_s + QString::fromUtf8(address),
                        u"--nofork"_s, u"--nopidfile"_s, u"--print-address"_s});
        QVERIFY2(m_bus->started(), qPrintable(m_bus->errorString()));
        QVERIFY(m_bus->waitForLine([](const QByteArray &line) { return line.startsWith("unix:"); }, 10000));
        // Before the first use of the session bus in this process; the stand-in inherits it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    }

    // Without a notification service nothing happens, and nothing breaks.
    void noService()
    {
        platform::FreedesktopNotifier notifier(u"VelaCast"_s, u"velacast"_s);
        QSignalSpy actions(&notifier, &platform::DesktopNotifier::actionInvoked);
        notifier.notify(u"File received"_s, u"a.txt from Alpha"_s, u"open-folder-1"_s, u"Open folder"_s);
        QVERIFY(!actions.wait(300));
    }

    void noticeAndAction()
    {
        test::LineProcess service(QStringList{
            u"/usr/bin/python3"_s, QStringLiteral(VELACAST_SOURCE_DIR "/tests/platform/fake_notifications.py")});
        QVERIFY2(service.started(), qPrintable(service.errorString()));
        QVERIFY(service.waitForLine([](const QByteArray &line) { return line == "ready"; }, 10000));

        platform::FreedesktopNotifier notifier(u"VelaCast"_s, u"velacast"_s);
        QSignalSpy actions(&notifier, &platform::DesktopNotifier::actionInvoked);
        notifier.notify(u"File received"_s, u"photo.jpg from Alpha"_s, u"open-folder-1"_s, u"Open folder"_s);
        notifier.notify(u"File received"_s, u"2 files from Alpha"_s, u"open-folder-2"_s, u"Open folder"_s);
        const auto first = service.waitForJson([](const Json &n) { return n.value("body", "") == "photo.jpg from Alpha"; },
                                               5000);
        const auto second = service.waitForJson([](const Json &n) { return n.value("body", "") == "2 files from Alpha"; },
                                                5000);
        QVERIFY(first && second);
        QCOMPARE(QString::fromStdString((*first)["app"].get<std::string>()), u"VelaCast"_s);
        QCOMPARE(QString::fromStdString((*first)["summary"].get<std::string>()), u"File received"_s);
        QCOMPARE(QString::fromStdString((*first)["icon"].get<std::string>()), u"velacast"_s);
        QCOMPARE(QString::fromStdString((*first)["actions"].dump()), u"[\"open-folder-1\",\"Open folder\"]"_s);
        QCOMPARE(QString::fromStdString((*first)["hints"].dump()), u"[\"desktop-entry\"]"_s);
        const int firstId = (*first)["id"].get<int>();
        const int secondId = (*second)["id"].get<int>();

        // The answers of the service arrive before its signals are acted on.
        QTest::qWait(200);
        // An action of a notice of someone else, and a key that is not the notice's own: ignored.
        service.write("invoke 7 open-folder-1\n");
        service.write("invoke " + QByteArray::number(firstId) + " open-folder-2\n");
        service.write("invoke " + QByteArray::number(secondId) + " open-folder-2\n");
        QVERIFY(actions.wait(5000));
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions.constFirst().constFirst().toString(), u"open-folder-2"_s);

        // A closed notice no longer acts.
        service.write("close " + QByteArray::number(firstId) + "\n");
        QTest::qWait(200);
        service.write("invoke " + QByteArray::number(firstId) + " open-folder-1\n");
        QVERIFY(!actions.wait(500));
        service.stop();
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<test::LineProcess> m_bus;
};

} // namespace velacast

QTEST_GUILESS_MAIN(velacast::TestFreedesktopNotifier)
#include "tst_freedesktopnotifier.moc"
