import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import VelaCast.Shell

// Files shared by the desktop, waiting to be sent to a nearby device. Closing drops them and returns home; with no
// files at all the screen returns home by itself.
ScreenPage {
    id: screen

    readonly property var files: ShareIntentController.files

    function leave() {
        ShareIntentController.clear()
        Navigator.pushNamedAndRemoveAll("/")
    }

    title: qsTrId("quickSendTitle")
    closeAction: leave

    // After the first frame: nothing to send means nothing to show.
    Component.onCompleted: Qt.callLater(() => {
        if (screen.files.length === 0)
            screen.leave()
    })

    BusyIndicator {
        anchors.centerIn: parent
        visible: screen.files.length === 0
        running: visible
    }

    ColumnLayout {
        visible: screen.files.length > 0
        anchors.fill: parent
        anchors.margins: 24
        spacing: 12

        Label {
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            // Not localised.
            text: screen.files.length === 1 ? screen.files[0].displayName
                                             : screen.files.length + " fichiers prêts à envoyer"
            font.pixelSize: 20
            font.bold: true
            elide: Text.ElideMiddle
            color: Theme.headingColor
        }
        Label {
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            text: "Choisissez un appareil VelaCast visible sur le réseau local."
            wrapMode: Text.Wrap
            color: Theme.secondaryTextColor
        }
        Item { Layout.fillHeight: true; Layout.fillWidth: true
            ColumnLayout {
                anchors.centerIn: parent
                spacing: 12
                BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: screen.visible }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Recherche d\u2019appareils VelaCast visibles\u2026"
                    color: Theme.textColor
                }
            }
        }
    }
}
