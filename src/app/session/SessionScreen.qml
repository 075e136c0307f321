import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelaCast.Shell

// The screen of an open session.
ScreenPage {
    title: qsTrId("sessionInProgress")

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16
        Card {
            Layout.fillWidth: true
            Label {
                anchors.fill: parent
                text: qsTrId("noActiveSession")
                wrapMode: Text.Wrap
                color: Theme.textColor
            }
        }
        Item { Layout.fillHeight: true }
    }
}
