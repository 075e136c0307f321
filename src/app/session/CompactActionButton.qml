import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelaCast.Shell

// A small action: a glyph in a rounded box tinted with `color`, the label below it on one line (cut with an ellipsis
// when too long) and whole in the tooltip. The whole area reacts to clicks.
AbstractButton {
    id: control

    property string glyph
    property color color: Theme.primary

    implicitWidth: 72
    implicitHeight: 66
    hoverEnabled: true
    Accessible.name: text
    ToolTip.visible: hovered
    ToolTip.delay: 400
    ToolTip.text: text

    background: Rectangle {
        radius: 14
        color: control.hovered ? Qt.rgba(control.color.r, control.color.g, control.color.b, 0.06) : "transparent"
    }

    contentItem: ColumnLayout {
        spacing: 4
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 40
            implicitHeight: 40
            radius: 14
            color: Qt.rgba(control.color.r, control.color.g, control.color.b, control.down ? 0.2 : 0.1)
            border.color: Qt.rgba(control.color.r, control.color.g, control.color.b, 0.2)
            border.width: 1
            Label {
                anchors.centerIn: parent
                text: control.glyph
                font.pixelSize: 20
                color: control.color
            }
        }
        Label {
            objectName: "actionLabel"
            Layout.fillWidth: true
            Layout.maximumWidth: control.width
            horizontalAlignment: Text.AlignHCenter
            text: control.text
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: Theme.dark ? "#CFD8E3" : "#424242"
        }
    }
}
