import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import VelaCast.Shell
import VelaCast.ScreenSharing

// The bottom sheet of the screen-share controls: it may take the whole height, and a click outside, a drag down or
// Escape closes it. `heading` heads it with a close button; the content goes below, and the sheet is destroyed once
// closed.
Drawer {
    id: sheet

    property string heading
    default property alias sheetContent: body.data

    edge: Qt.BottomEdge
    modal: true
    width: parent ? parent.width : implicitWidth
    height: Math.min(column.implicitHeight + topPadding + bottomPadding, parent ? parent.height : 700)
    topPadding: 16
    bottomPadding: 16
    leftPadding: 24
    rightPadding: 24

    Overlay.modal: Rectangle { color: Theme.modalScrim }

    background: Rectangle {
        color: Theme.sheetColor
        radius: Theme.sheetRadius
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: Theme.sheetRadius
            color: parent.color
        }
    }

    onClosed: destroy()

    contentItem: Flickable {
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ColumnLayout {
            id: column
            width: parent.width
            LayoutMirroring.enabled: LocaleController.rightToLeft
            LayoutMirroring.childrenInherit: true
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignLeft
                    text: sheet.heading
                    font.pixelSize: 20
                    font.bold: true
                    color: Theme.headingColor
                    elide: Text.ElideRight
                }
                ToolButton {
                    text: "\u2715"
                    Accessible.name: qsTrId("close")
                    Material.foreground: Theme.headingColor
                    onClicked: sheet.close()
                }
            }
            ColumnLayout {
                id: body
                Layout.fillWidth: true
                spacing: 8
            }
            BrandButton {
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: qsTrId("close")
                onClicked: sheet.close()
            }
        }
    }
}
