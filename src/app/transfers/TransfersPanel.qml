import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelaCast.Shell

// The transfers of the current session, filtered by direction.
Card {
    id: panel

    // 0: all, 1: received, 2: sent.
    property alias filter: filters.currentIndex

    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        TabBar {
            id: filters
            Layout.fillWidth: true
            TabButton { text: qsTrId("filterAll") }
            TabButton { text: qsTrId("filterReceived") }
            TabButton { text: qsTrId("filterSent") }
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: qsTrId("noTransfersYet")
            color: Theme.secondaryTextColor
        }
    }
}
