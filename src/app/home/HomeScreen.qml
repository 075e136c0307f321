import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import VelaCast.Shell
import VelaCast.Home

// The home screen: the nearby devices to join, the session in progress, this device's name and network, the
// language choice. When a guest joins this device's standby session, the session screen opens by itself.
Page {
    id: screen

    objectName: "homeScreen"
    background: Rectangle {
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.dark ? Theme.pageBackground : "#FFFFFF" }
            GradientStop { position: 1; color: Theme.dark ? "#09223B" : "#EAF6FF" }
        }
    }

    HomeViewModel {
        id: home
        objectName: "homeViewModel"
        onOpenSessionRequested: Navigator.pushNamed("/session")
    }

    // Back from the session screen: a fresh standby session, and guests are listened to again.
    StackView.onActivated: {
        if (home.isNavigating)
            home.sessionScreenClosed()
        footerBar.refresh()
    }

    // A link that the desktop handed over but that leads to no session: said here, where the user is.
    Connections {
        target: ShareIntentController
        function onJoinLinkRefused() {
            if (screen.StackView.status === StackView.Active)
                Sheets.showMessage(screen, qsTrId("joinLinkUnusable"), 4000, true)
        }
    }

    function joinDevice(index) {
        if (!home.joinNearbyDevice(index))
            Sheets.showMessage(screen, qsTrId("hostAddressUnresolved"), 3000, true)
    }

    // The whole content fades in once, when the screen is made.
    Item {
        id: content
        anchors.fill: parent
        opacity: 0
        NumberAnimation on opacity { from: 0; to: 1; duration: 800; easing.type: Easing.InQuad }

        ColumnLayout {
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            anchors.topMargin: 16
            anchors.bottomMargin: 8
            spacing: 14

            // Header: logo, name and tagline, language.
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Rectangle {
                    implicitWidth: 56
                    implicitHeight: 56
                    radius: 28
                    color: "#FFFFFF"
                    border.color: Theme.cardBorder
                    Logo {
                        anchors.centerIn: parent
                        width: 38
                        height: 38
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignLeft
                        text: "VelaCast"
                        font.pixelSize: 24
                        font.bold: true
                        color: Theme.headingColor
                    }
                    Label {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignLeft
                        text: qsTrId("homeTagline")
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        color: Theme.secondaryTextColor
                    }
                }
                ToolButton {
                    id: languageButton
                    objectName: "languageButton"
                    text: "\u2295 " + LocaleController.language.toUpperCase()
                    font.bold: true
                    Material.foreground: Theme.headingColor
                    Accessible.name: qsTrId("language")
                    ToolTip.visible: hovered
                    ToolTip.text: qsTrId("language")
                    onClicked: Sheets.showLanguagePicker(screen)
                }
            }

            // The session in progress: back into it, or end it.
            ItemDelegate {
                id: banner
                objectName: "sessionBanner"
                visible: home.sessionInProgress
                Layout.fillWidth: true
                implicitHeight: 52
                readonly property string label: qsTrId("sessionInProgress") + " \u00B7 " + home.sessionInProgressCode
                Accessible.name: label
                background: Rectangle {
                    radius: Theme.cardRadius
                    color: Theme.dark ? "#124A33" : "#E8F8EF"
                    border.color: Theme.secondary
                }
                contentItem: RowLayout {
                    spacing: 10
                    Label { text: "\u25B6"; color: Theme.secondary; Accessible.ignored: true }
                    Label {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignLeft
                        text: banner.label
                        elide: Text.ElideRight
                        font.bold: true
                        color: Theme.headingColor
                    }
                    ToolButton {
                        text: "\u2715"
                        Accessible.name: qsTrId("leaveSession")
                        ToolTip.visible: hovered
                        ToolTip.text: qsTrId("leaveSession")
                        onClicked: home.endCurrentSession()
                    }
                }
                onClicked: home.resumeCurrentSession()
            }

            // Section header with the refresh button.
            RowLayout {
                Layout.fillWidth: true
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignLeft
                    text: qsTrId("send").toUpperCase()
                    font.bold: true
                    font.letterSpacing: 1
                    color: Theme.secondaryTextColor
                }
                ToolButton {
                    objectName: "refreshButton"
                    text: "\u21BB"
                    font.pixelSize: 18
                    Accessible.name: qsTrId("searching")
                    ToolTip.visible: hovered
                    ToolTip.text: qsTrId("searching")
                    onClicked: home.refreshDiscovery()
                }
            }

            // The nearby devices.
            Card {
                Layout.fillWidth: true
                Layout.fillHeight: true
                padding: 0

                ColumnLayout {
                    anchors.centerIn: parent
                    width: parent.width - 32
                    visible: home.nearbyDevices.length === 0
                    spacing: 8
                    BusyIndicator {
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 36
                        implicitHeight: 36
                        running: parent.visible
                    }
                    Label {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: qsTrId("searching")
                        color: Theme.textColor
                    }
                    Label {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: qsTrId("homeFootnote")
                        wrapMode: Text.Wrap
                        color: Theme.secondaryTextColor
                    }
                }

                ListView {
                    objectName: "nearbyDevices"
                    anchors.fill: parent
                    clip: true
                    visible: home.nearbyDevices.length > 0
                    model: home.nearbyDevices
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}
                    delegate: ItemDelegate {
                        id: row
                        required property var modelData
                        required property int index
                        width: ListView.view.width
                        implicitHeight: 64
                        Accessible.name: modelData.label
                        contentItem: RowLayout {
                            spacing: 12
                            Rectangle {
                                implicitWidth: 36
                                implicitHeight: 36
                                radius: 10
                                color: Theme.fieldFill
                                Label {
                                    anchors.centerIn: parent
                                    text: "\u25AD"
                                    font.pixelSize: 18
                                    color: Theme.primary
                                }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Label {
                                    Layout.fillWidth: true
                                    horizontalAlignment: Text.AlignLeft
                                    text: row.modelData.label
                                    elide: Text.ElideRight
                                    font.bold: true
                                    color: Theme.headingColor
                                }
                                Label {
                                    Layout.fillWidth: true
                                    horizontalAlignment: Text.AlignLeft
                                    // Address and room code keep their own direction in a right-to-left line.
                                    text: "\u2068" + row.modelData.host + "\u2069 \u00B7 \u2068" + row.modelData.code + "\u2069"
                                    elide: Text.ElideRight
                                    color: Theme.secondaryTextColor
                                }
                            }
                            Label {
                                text: screen.mirrored ? "\u2039" : "\u203A"
                                font.pixelSize: 22
                                color: Theme.secondaryTextColor
                                Accessible.ignored: true
                            }
                        }
                        onClicked: screen.joinDevice(index)
                        Rectangle {
                            visible: row.index > 0
                            anchors.top: parent.top
                            x: 16
                            width: parent.width - 32
                            height: 1
                            color: Theme.cardBorder
                        }
                    }
                }
            }

            // This device.
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Label { text: "\u25AD"; color: Theme.secondaryTextColor; Accessible.ignored: true }
                Label {
                    objectName: "ownDeviceName"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignLeft
                    text: home.deviceName
                    elide: Text.ElideRight
                    color: Theme.secondaryTextColor
                }
            }
        }
    }

    footer: NetworkStatusFooter { id: footerBar }
}
