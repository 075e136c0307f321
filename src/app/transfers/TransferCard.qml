import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelaCast.Shell

// One transfer of the panel: direction badge, file name, counterpart and size, speed, progress, error line, the status
// chip and the actions (open the folder of a received file, cancel a running sent one). Tapping a received file that
// can be opened opens it.
ItemDelegate {
    id: card

    required property string transferId
    required property string fileName
    required property bool isReceived
    required property string status
    required property string statusLabel
    required property real progress
    required property string sizeText
    required property string speedText
    required property string counterpart
    required property string errorText
    required property bool canOpenFile
    required property bool canCancel

    signal openFileRequested(string transferId)
    signal openFolderRequested(string transferId)
    signal cancelRequested(string transferId)

    readonly property color statusColor: TransferColors.statusColor(status)

    objectName: "transferCard"
    padding: 10
    hoverEnabled: card.canOpenFile
    Accessible.name: fileName + ", " + statusLabel
    onClicked: if (canOpenFile) card.openFileRequested(transferId)

    background: Rectangle {
        radius: 12
        color: card.hovered ? Qt.rgba(0.12, 0.53, 0.9, 0.05) : Theme.cardColor
        border.color: Theme.cardBorder
    }

    contentItem: RowLayout {
        spacing: 10
        Rectangle {
            Layout.alignment: Qt.AlignTop
            width: 36
            height: 36
            radius: 18
            color: Qt.rgba(card.statusColor.r, card.statusColor.g, card.statusColor.b, 0.15)
            Label {
                anchors.centerIn: parent
                text: card.isReceived ? "\u2193" : "\u2191"
                font.pixelSize: 18
                font.bold: true
                color: card.statusColor
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                Label {
                    objectName: "transferFileName"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignLeft
                    text: card.fileName
                    // A path keeps its folder's start and the file's own name.
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font.bold: true
                    font.underline: card.canOpenFile
                    color: card.canOpenFile ? Theme.primary : Theme.headingColor
                }
                Label {
                    visible: card.canOpenFile
                    text: "\u2197"
                    color: Theme.primary
                }
            }
            Label {
                objectName: "transferDetails"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                text: card.counterpart + " \u2022 " + card.sizeText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 12
                color: Theme.secondaryTextColor
            }
            Label {
                objectName: "transferSpeed"
                visible: card.speedText.length > 0
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                text: card.speedText
                font.pixelSize: 12
                color: Theme.secondaryTextColor
            }
            ProgressBar {
                id: bar
                objectName: "transferProgress"
                visible: card.status === "inProgress" || card.status === "pending"
                Layout.fillWidth: true
                Layout.topMargin: 4
                implicitHeight: 4
                from: 0
                to: 1
                indeterminate: card.status === "pending" && card.progress === 0
                value: card.progress
                Behavior on value {
                    enabled: card.status === "inProgress"
                    NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
                }
                background: Rectangle { implicitHeight: 4; radius: 2; color: Theme.fieldFill }
                contentItem: Item {
                    implicitHeight: 4
                    Rectangle {
                        visible: !bar.indeterminate
                        width: bar.visualPosition * parent.width
                        height: parent.height
                        radius: 2
                        color: card.statusColor
                    }
                    Rectangle {
                        id: runner
                        visible: bar.indeterminate
                        width: parent.width / 4
                        height: parent.height
                        radius: 2
                        color: card.statusColor
                        NumberAnimation on x {
                            running: bar.indeterminate && bar.visible
                            loops: Animation.Infinite
                            from: -runner.width
                            to: runner.parent ? runner.parent.width : 0
                            duration: 1100
                        }
                    }
                }
            }
            Label {
                objectName: "transferError"
                visible: card.errorText.length > 0
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                text: card.errorText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: TransferColors.error
            }
        }
        Label {
            objectName: "transferStatus"
            Layout.alignment: Qt.AlignVCenter
            text: card.statusLabel
            font.pixelSize: 11
            font.bold: true
            color: card.statusColor
            leftPadding: 8
            rightPadding: 8
            topPadding: 3
            bottomPadding: 3
            background: Rectangle {
                radius: 8
                color: Qt.rgba(card.statusColor.r, card.statusColor.g, card.statusColor.b, 0.14)
            }
        }
        ToolButton {
            objectName: "openFolderButton"
            visible: card.canOpenFile
            text: "\u{1F4C2}"
            font.pixelSize: 16
            Accessible.name: qsTrId("openFolder")
            ToolTip.visible: hovered
            ToolTip.text: qsTrId("statusCompleted")
            onClicked: card.openFolderRequested(card.transferId)
        }
        ToolButton {
            objectName: "cancelTransferButton"
            visible: card.canCancel && !card.isReceived
            text: "\u2715"
            font.pixelSize: 16
            Accessible.name: qsTrId("cancel") + " " + card.fileName
            ToolTip.visible: hovered
            ToolTip.text: qsTrId("cancel")
            onClicked: card.cancelRequested(card.transferId)
        }
    }
}
