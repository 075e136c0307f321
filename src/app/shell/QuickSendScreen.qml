import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import VelaCast.Shell

// Files shared by the desktop, waiting to be sent to a nearby device: a tap on a device (or, with exactly one device
// in sight, two seconds of waiting) joins its session, sends the files, waits until they arrived, leaves and returns
// home. Closing drops the files and returns home; with no files at all the screen returns home by itself.
ScreenPage {
    id: screen

    readonly property var files: ShareIntentController.files

    function _navigateHome() {
        Navigator.pushNamedAndRemoveAll("/")
    }
    function leave() {
        quickSend.cleanup()
        _navigateHome()
    }

    objectName: "quickSendScreen"
    title: qsTrId("quickSendTitle")
    closeAction: leave

    QuickSendViewModel {
        id: quickSend
        onFinished: (message, failed) => {
            Sheets.showMessage(screen, message, 4000, failed)
            screen._navigateHome()
        }
    }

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
            objectName: "quickSendHeading"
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
        Item {
            visible: quickSend.devices.length === 0
            Layout.fillHeight: true
            Layout.fillWidth: true
            ColumnLayout {
                anchors.centerIn: parent
                width: parent.width
                spacing: 12
                BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: parent.visible }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Recherche d\u2019appareils VelaCast visibles\u2026"
                    color: Theme.textColor
                }
            }
        }
        ListView {
            objectName: "quickSendDevices"
            visible: quickSend.devices.length > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 8
            model: quickSend.devices
            delegate: ItemDelegate {
                id: deviceCard
                required property var modelData
                readonly property bool isTarget: quickSend.targetDeviceId === modelData.id
                width: ListView.view.width
                padding: 14
                enabled: !(isTarget && quickSend.isSending)
                Accessible.name: modelData.label
                onClicked: quickSend.sendTo(modelData.id)
                background: Rectangle {
                    radius: Theme.cardRadius
                    color: deviceCard.hovered ? Qt.rgba(0.12, 0.53, 0.9, 0.06) : Theme.cardColor
                    border.color: deviceCard.isTarget ? Theme.primary : Theme.cardBorder
                }
                contentItem: RowLayout {
                    spacing: 12
                    Label {
                        text: "\u{1F5A5}"
                        font.pixelSize: 22
                        color: Theme.primary
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignLeft
                            text: deviceCard.modelData.label
                            font.bold: true
                            elide: Text.ElideRight
                            color: Theme.headingColor
                        }
                        Label {
                            objectName: "quickSendDeviceStatus"
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignLeft
                            text: deviceCard.isTarget && quickSend.statusText.length > 0
                                  ? quickSend.statusText
                                  : deviceCard.modelData.host + " \u00B7 " + deviceCard.modelData.code
                            elide: Text.ElideRight
                            font.pixelSize: 12
                            color: deviceCard.isTarget && quickSend.statusText.length > 0 ? Theme.primary
                                                                                          : Theme.secondaryTextColor
                        }
                    }
                    BusyIndicator {
                        visible: deviceCard.isTarget && quickSend.isSending
                        running: visible
                        implicitWidth: 28
                        implicitHeight: 28
                    }
                    Label {
                        visible: !(deviceCard.isTarget && quickSend.isSending)
                        text: screen.mirrored ? "\u2039" : "\u203A"
                        font.pixelSize: 22
                        color: Theme.secondaryTextColor
                    }
                }
            }
        }
    }
}
