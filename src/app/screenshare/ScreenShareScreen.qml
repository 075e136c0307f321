import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelaCast.Shell
import VelaCast.ScreenSharing

// Sharing this device's screen as snapshots, and the quality of that stream. Publishing snapshots is not available on
// this system (live sharing is the session's "Screen" button); the page says so and still lets the user choose the
// quality and open the host's frame stream.
ScreenPage {
    id: page

    title: qsTrId("shareMyScreen")

    ScreenShareController { id: controller }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true
        ColumnLayout {
            id: column
            x: 24
            y: 24
            width: Math.min(parent.width - 48, 560)
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12

            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "\uD83D\uDDB5"
                font.pixelSize: 64
                color: Theme.primary
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: qsTrId("screenSharingTitle")
                font.pixelSize: 22
                font.bold: true
                color: Theme.headingColor
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTrId("screenShareExplanation")
                color: Theme.textColor
            }
            Card {
                Layout.fillWidth: true
                Layout.topMargin: 8
                implicitHeight: quality.implicitHeight + 32
                ColumnLayout {
                    id: quality
                    anchors.fill: parent
                    spacing: 8
                    Label {
                        text: qsTrId("streamQuality")
                        font.bold: true
                        color: Theme.headingColor
                    }
                    PresetChips {
                        Layout.fillWidth: true
                        controller: controller
                    }
                    Label {
                        objectName: "settingsSummary"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignLeft
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: Theme.secondaryTextColor
                        text: L10n.format(qsTrId("screenShareSettingsSummary"), {
                            width: controller.width, height: controller.height, jpegQuality: controller.jpegQuality,
                            fps: controller.targetFps, refreshMs: controller.viewerRefreshMs })
                    }
                }
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                visible: controller.isScreenSharingActive
                text: qsTrId("sharingInProgress")
                color: Theme.textColor
            }
            BrandButton {
                Layout.alignment: Qt.AlignHCenter
                visible: controller.isScreenSharingActive
                text: "\u25A0  " + qsTrId("stopSharingButton")
                palette.button: "#E53935"
                onClicked: controller.stopSnapshotSharing()
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                visible: !controller.isScreenSharingActive
                text: qsTrId("snapshotShareUnavailable")
                color: Theme.secondaryTextColor
            }
            BrandButton {
                Layout.alignment: Qt.AlignHCenter
                visible: !controller.isScreenSharingActive
                text: "\u25B6  " + qsTrId("startSharingButton")
                enabled: false
            }
            BrandButton {
                Layout.alignment: Qt.AlignHCenter
                visible: controller.hasSession && controller.viewerHostAddress.length > 0
                text: qsTrId("openViewerButton")
                onClicked: {
                    const url = controller.frameStreamUrl(controller.viewerHostAddress)
                    if (!controller.openUrl(url))
                        toast.show(L10n.format(qsTrId("unableToOpen"), { url: url }))
                }
            }
        }
    }

    TransientMessage { id: toast }
}
