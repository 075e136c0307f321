import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import VelaCast.Shell
import VelaCast.Home

// The home screen: this device's standby session and the nearby devices, the language choice.
Page {
    id: screen

    background: Item {}

    HomeViewModel { id: home }

    header: ToolBar {
        background: Item {}
        Material.foreground: Theme.headingColor
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 24
            anchors.rightMargin: 12
            Label {
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
                text: "VelaCast"
                font.pixelSize: 26
                font.bold: true
                color: Theme.headingColor
            }
            ToolButton {
                id: languageButton
                objectName: "languageButton"
                text: LocaleController.language.toUpperCase()
                font.bold: true
                Accessible.name: qsTrId("language")
                ToolTip.visible: hovered
                ToolTip.text: qsTrId("language")
                onClicked: Sheets.showLanguagePicker(screen)
            }
        }
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: parent.width
            spacing: 16

            Label {
                horizontalAlignment: Text.AlignLeft
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                text: qsTrId("homeTagline")
                wrapMode: Text.Wrap
                color: Theme.secondaryTextColor
            }

            Card {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 8
                    Label {
                        horizontalAlignment: Text.AlignLeft
                        Layout.fillWidth: true
                        text: home.roomCode.length > 0 ? L10n.format(qsTrId("sessionNameFromCode"), { code: home.roomCode })
                                                       : qsTrId("searching")
                        font.pixelSize: 20
                        font.bold: true
                        color: Theme.headingColor
                    }
                    Label {
                        horizontalAlignment: Text.AlignLeft
                        Layout.fillWidth: true
                        visible: home.deviceName.length > 0
                        text: home.deviceName
                        elide: Text.ElideRight
                        color: Theme.secondaryTextColor
                    }
                    BrandButton {
                        text: qsTrId("send")
                        enabled: home.roomCode.length > 0
                        onClicked: Navigator.pushNamed("/session")
                    }
                }
            }

            Card {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 8
                    Label {
                        text: qsTrId("localNetwork")
                        font.pixelSize: 18
                        font.bold: true
                        color: Theme.headingColor
                    }
                    RowLayout {
                        visible: home.nearbyDevices.length === 0
                        spacing: 12
                        BusyIndicator { implicitWidth: 32; implicitHeight: 32; running: parent.visible }
                        Label { text: qsTrId("searching"); color: Theme.textColor }
                    }
                    Repeater {
                        model: home.nearbyDevices
                        ItemDelegate {
                            required property var modelData
                            Layout.fillWidth: true
                            text: modelData.name + " \u2022 " + L10n.format(qsTrId("sessionNameFromCode"), { code: modelData.code })
                        }
                    }
                }
            }

            Label {
                Layout.fillWidth: true
                Layout.margins: 24
                horizontalAlignment: Text.AlignHCenter
                text: qsTrId("homeFootnote")
                wrapMode: Text.Wrap
                color: Theme.secondaryTextColor
            }
        }
    }
}
