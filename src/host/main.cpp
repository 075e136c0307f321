#include "appshell.h"

#include <QGuiApplication>

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("VelaCast"));
    QGuiApplication::setOrganizationName(QStringLiteral("VelaCast"));
    QGuiApplication::setApplicationVersion(QStringLiteral(VELACAST_VERSION));

    velacast::app::AppShell shell;
    if (!shell.load())
        return 1;
    // The application ends when its last window closes (QGuiApplication's default).
    return QGuiApplication::exec();
}
