import QtQuick
import QtQuick.Controls
import VelaCast.ScreenSharing

// The remote video of a WebRTC share: a progress ring and a waiting text until a stream is there, then the video
// fitted inside the item (a ring again until its first frame is drawn). A stream that came before the viewer opened
// shows at once.
Item {
    id: viewer

    // The WebRTC screen share (ScreenShareController.share).
    property var share: null
    readonly property var stream: share ? share.currentRemoteStream : null
    readonly property alias hasFrame: video.hasFrame

    WebRTCVideoItem {
        id: video
        objectName: "webrtcVideo"
        anchors.fill: parent
        stream: viewer.stream
    }
    Column {
        anchors.centerIn: parent
        spacing: 12
        visible: !viewer.stream
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: parent.visible
        }
        Label {
            // Not translated, as on the other platforms.
            text: "Connexion au partage d'ecran..."
            color: "#BDBDBD"
        }
    }
    BusyIndicator {
        anchors.centerIn: parent
        visible: viewer.stream !== null && !video.hasFrame
        running: visible
    }
}
