import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import VelaCast.Shell

// A flat, raised-looking button with rounded corners in the primary colour; outlined when `outlined` is set.
Button {
    id: control
    property bool outlined: false

    implicitHeight: 44
    leftPadding: 20
    rightPadding: 20
    font.bold: true
    Material.foreground: outlined ? Theme.primary : "#FFFFFF"

    background: Rectangle {
        implicitWidth: 88
        implicitHeight: 44
        radius: Theme.buttonRadius
        color: control.outlined ? "transparent"
             : !control.enabled ? Qt.rgba(0.12, 0.53, 0.9, 0.4)
             : control.down ? Qt.darker(Theme.primary, 1.2)
             : Theme.primary
        border.width: control.outlined || control.visualFocus ? 2 : 0
        border.color: control.visualFocus ? Theme.secondary : Theme.primary
    }
}
