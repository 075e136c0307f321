import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelaCast.Shell

// Sharing this device's screen with the session.
ScreenPage {
    title: qsTrId("screenSharingTitle")

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16
        Card {
            Layout.fillWidth: true
            ColumnLayout {
                anchors.fill: parent
                spacing: 12
                Label {
                    text: qsTrId("shareMyScreen")
                    font.pixelSize: 18
                    font.bold: true
                    color: Theme.headingColor
                }
                Label {
                    horizontalAlignment: Text.AlignLeft
                    Layout.fillWidth: true
                    text: qsTrId("screenShareExplanation")
                    wrapMode: Text.Wrap
                    color: Theme.textColor
                }
                BrandButton {
                    text: qsTrId("startSharingButton")
                    enabled: false
                }
            }
        }
        Item { Layout.fillHeight: true }
    }
}
