#include "appshell.h"
#include "platform/logline.h"
#include "shell/localshareintentchannel.h"
#include "terminationsignals.h"

#include <QDir>
#include <QGuiApplication>
#include <QLockFile>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(u"VelaCast"_s);
    QGuiApplication::setOrganizationName(u"VelaCast"_s);
    QGuiApplication::setApplicationVersion(QStringLiteral(VELACAST_VERSION));
    QGuiApplication::setDesktopFileName(u"velacast"_s);

    // Files named on the command line, as the desktop's "Open with" passes them, and a join link, as the desktop
    // passes it for the "velacast:" URL scheme (or as a user pastes it).
    const QStringList arguments = QGuiApplication::arguments().mid(1);
    const QVariantList sharedFiles =
        velacast::app::LocalShareIntentChannel::entriesForArguments(arguments, QDir::currentPath());
    const QString joinLink = velacast::app::LocalShareIntentChannel::joinLinkForArguments(arguments);

    // One instance per user session: a later start hands its files to the running one and ends. The lock keeps two
    // starts at the same moment from both becoming the running instance.
    const QString instanceName = velacast::app::LocalShareIntentChannel::defaultServerName();
    QLockFile startLock((instanceName.startsWith(u'/') ? instanceName : QDir::tempPath() + u'/' + instanceName)
                        + u".lock"_s);
    startLock.tryLock(5000);
    if (velacast::app::LocalShareIntentChannel::handOff(instanceName, sharedFiles, joinLink, 3000)) {
        velacast::logLine(u"[ShareIntent] handed %1 file(s)%2 to the running instance"_s.arg(sharedFiles.size())
                              .arg(joinLink.isEmpty() ? QString() : u" and a join link"_s));
        return 0;
    }
    auto channel = std::make_unique<velacast::app::LocalShareIntentChannel>(sharedFiles, joinLink);
    if (!channel->listen(instanceName))
        velacast::logLine(u"[ShareIntent] cannot serve %1; later starts open a window of their own"_s.arg(instanceName));
    startLock.unlock();
    auto *shareChannel = channel.get();

    velacast::app::AppShell shell(std::move(channel));
    if (!shell.load())
        return 1;
    QObject::connect(shareChannel, &velacast::app::LocalShareIntentChannel::activationRequested, &shell,
                     &velacast::app::AppShell::raiseWindow);

    // SIGINT and SIGTERM end the event loop; the shell then disposes the services on its way out.
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::received, &application, [](int) {
        QGuiApplication::quit();
    });

    // The application ends when its last window closes (QGuiApplication's default).
    return QGuiApplication::exec();
}
