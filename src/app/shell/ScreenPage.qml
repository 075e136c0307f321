import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import VelaCast.Shell

// A screen of the root navigator: a title bar with a close button (named for screen readers) over transparent
// content, so that the window's animated page colour shows through. Closing leaves the screen: back to the one
// below it, or home when it is the only one, unless `closeAction` says otherwise.
Page {
    id: page

    property bool closable: true
    property var closeAction: null

    function closeScreen() {
        if (closeAction) {
            closeAction()
        } else if (StackView.view && StackView.view.depth > 1) {
            StackView.view.pop()
        } else {
            Navigator.pushNamedAndRemoveAll("/")
        }
    }

    background: Item {}

    header: ToolBar {
        background: Item {}
        Material.foreground: Theme.headingColor
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            spacing: 4
            ToolButton {
                id: closeButton
                visible: page.closable
                text: "\u2715"
                font.pixelSize: 18
                Accessible.name: qsTrId("close")
                ToolTip.visible: hovered
                ToolTip.text: qsTrId("close")
                onClicked: page.closeScreen()
            }
            Label {
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
                text: page.title
                elide: Text.ElideRight
                font.pixelSize: 22
                font.bold: true
                color: Theme.headingColor
            }
        }
    }
}
