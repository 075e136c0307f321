import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import VelaCast.ScreenSharing

// The full page around the WebRTC viewer. It closes by its × button, by Escape, or by itself when the share stops;
// `finished` tells the page that opened it, whichever way it went.
Page {
    id: page

    property ScreenShareController controller

    signal finished()

    objectName: "webrtcFullScreenViewer"
    background: Rectangle { color: "black" }

    function closePage() {
        if (StackView.view && StackView.view.currentItem === page)
            StackView.view.pop()
    }

    Connections {
        target: page.controller
        function onStopped() { page.closePage() }
    }
    StackView.onRemoved: finished()
    Shortcut {
        sequences: ["Escape"]
        onActivated: page.closePage()
    }

    header: ToolBar {
        Material.background: "black"
        Material.foreground: "white"
        RowLayout {
            anchors.fill: parent
            ToolButton {
                text: "\u2715"
                font.pixelSize: 18
                Accessible.name: qsTrId("close")
                onClicked: page.closePage()
            }
            Label {
                Layout.fillWidth: true
                // Not translated, as on the other platforms.
                text: "Partage d'ecran"
                color: "white"
                font.pixelSize: 18
                elide: Text.ElideRight
            }
        }
    }

    WebRTCViewer {
        anchors.fill: parent
        share: page.controller ? page.controller.share : null
    }
}
