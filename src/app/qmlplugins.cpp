// The QML modules of the screen areas are static plugins inside this library.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VelaCast_ShellPlugin)
Q_IMPORT_QML_PLUGIN(VelaCast_HomePlugin)
Q_IMPORT_QML_PLUGIN(VelaCast_SessionPlugin)
Q_IMPORT_QML_PLUGIN(VelaCast_TransfersPlugin)
Q_IMPORT_QML_PLUGIN(VelaCast_ScreenSharingPlugin)
