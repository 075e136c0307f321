import QtQuick
import QtQuick.Controls
import VelaCast.Shell

// A filter button of the transfers panel: its label and count, highlighted in its colour while selected.
AbstractButton {
    id: chip

    property int count: 0
    property bool selected: false
    property color color: Theme.primary

    checkable: false
    hoverEnabled: true
    implicitHeight: 34
    implicitWidth: Math.max(64, row.implicitWidth + 24)
    Accessible.role: Accessible.RadioButton
    Accessible.name: text + " (" + count + ")"
    Accessible.checkable: true
    Accessible.checked: selected

    background: Rectangle {
        radius: height / 2
        color: chip.selected ? Qt.rgba(chip.color.r, chip.color.g, chip.color.b, 0.16)
                             : chip.hovered ? Qt.rgba(chip.color.r, chip.color.g, chip.color.b, 0.06) : "transparent"
        border.width: 1
        border.color: chip.selected ? chip.color : Theme.cardBorder
    }
    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            Label {
                text: chip.text
                font.bold: chip.selected
                color: chip.selected ? chip.color : Theme.textColor
            }
            Label {
                text: chip.count
                font.bold: true
                color: chip.selected ? chip.color : Theme.secondaryTextColor
            }
        }
    }
}
