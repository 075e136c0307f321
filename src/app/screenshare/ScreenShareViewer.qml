import QtQuick
import QtQuick.Controls
import VelaCast.Shell
import VelaCast.ScreenSharing

// The screen of a device that publishes JPEG snapshots: a box of the shared screen's aspect ratio (upright 9:16 when
// unknown) with rounded corners, black with "Connecting to stream…" until a first frame, then the last good frame;
// a label over its bottom edge tells while polls fail.
Item {
    id: viewer

    property string hostAddress
    property int port: 49500
    property int refreshIntervalMs: 800
    // Width divided by height; 0 or less means unknown.
    property real aspectRatio: 0

    readonly property real effectiveRatio: aspectRatio > 0 ? aspectRatio : 0.5625
    readonly property alias hasFrame: view.hasFrame
    readonly property alias lastError: view.lastError

    implicitWidth: 320
    implicitHeight: implicitWidth / effectiveRatio

    Rectangle {
        id: box
        anchors.centerIn: parent
        width: Math.min(parent.width, parent.height * viewer.effectiveRatio)
        height: width / viewer.effectiveRatio
        radius: 8
        color: "black"
        clip: true

        SnapshotView {
            id: view
            anchors.fill: parent
            hostAddress: viewer.hostAddress
            port: viewer.port
            refreshIntervalMs: viewer.refreshIntervalMs
        }
        Label {
            anchors.centerIn: parent
            visible: !view.hasFrame
            text: qsTrId("connectingToStream")
            color: "#BDBDBD"
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 8
            height: errorLabel.implicitHeight + 12
            radius: 8
            color: "#B3000000"
            opacity: view.lastError.length > 0 ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200 } }
            Label {
                id: errorLabel
                anchors.fill: parent
                anchors.margins: 6
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: "white"
                text: view.lastError.length > 0 ? L10n.format(qsTrId("unstableStream"), { error: view.lastError }) : ""
            }
        }
    }
}
