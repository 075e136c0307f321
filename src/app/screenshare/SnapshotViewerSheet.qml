import QtQuick
import QtQuick.Layouts
import VelaCast.ScreenSharing

// The snapshot viewer of an accepted screen share invitation; closing the sheet ends the polling.
ShareSheet {
    id: sheet

    property string hostAddress
    property int port: 49500
    property int refreshIntervalMs: 800
    property real aspectRatio: 0

    objectName: "snapshotViewerSheet"
    heading: qsTrId("sharedScreenTitle")

    ScreenShareViewer {
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(implicitHeight, sheet.parent ? sheet.parent.height * 0.6 : 480)
        hostAddress: sheet.hostAddress
        port: sheet.port
        refreshIntervalMs: sheet.refreshIntervalMs
        aspectRatio: sheet.aspectRatio
    }
}
