import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelaCast.Shell

// The frame of an offer sheet: a modal sheet at the bottom of the window, centred and at most 520 wide, that closes
// only through its buttons (no tap outside, no Escape, no drag). `answered(accept)` is emitted once, then the sheet
// closes.
Popup {
    id: sheet

    property string title
    property string acceptText: qsTrId("accept")
    default property alias content: body.data

    signal answered(bool accept)

    property bool _answered: false

    function answer(accept) {
        if (_answered)
            return
        _answered = true
        answered(accept)
        close()
    }

    modal: true
    dim: true
    closePolicy: Popup.NoAutoClose
    parent: Overlay.overlay
    width: parent ? Math.min(parent.width, 520) : 520
    x: parent ? (parent.width - width) / 2 : 0
    // Bound here: left to itself, the popup would keep a height cut to the window at its first placement.
    height: parent ? Math.min(implicitHeight, parent.height) : implicitHeight
    y: parent ? parent.height - height : 0
    padding: 20
    topPadding: 12
    Overlay.modal: Rectangle { color: Theme.modalScrim }

    // Fades in; its place stays bound to its height, which grows with its content.
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 180 } }

    background: Rectangle {
        color: Theme.sheetColor
        radius: Theme.sheetRadius
        // Square lower corners against the window's edge.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: Theme.sheetRadius
            color: Theme.sheetColor
        }
    }

    contentItem: ColumnLayout {
        spacing: 12
        // The overlay lies outside the window's mirrored content.
        LayoutMirroring.enabled: LocaleController.rightToLeft
        LayoutMirroring.childrenInherit: true
        Accessible.role: Accessible.Dialog
        Accessible.name: sheet.title
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 40
            height: 4
            radius: 2
            color: Theme.secondaryTextColor
            opacity: 0.4
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Label {
                text: "\u{1F4E5}"
                font.pixelSize: 22
                font.family: "Noto Color Emoji, DejaVu Sans"
            }
            Label {
                objectName: "offerTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                text: sheet.title
                font.pixelSize: 18
                font.bold: true
                color: Theme.headingColor
            }
        }
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: 8
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 12
            BrandButton {
                objectName: "declineOfferButton"
                Layout.fillWidth: true
                outlined: true
                text: qsTrId("decline")
                Accessible.name: text
                onClicked: sheet.answer(false)
            }
            BrandButton {
                objectName: "acceptOfferButton"
                Layout.fillWidth: true
                text: sheet.acceptText
                Accessible.name: text
                onClicked: sheet.answer(true)
            }
        }
    }
}
