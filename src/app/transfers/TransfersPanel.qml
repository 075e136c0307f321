import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelaCast.Shell
import VelaCast.Transfers

// Every transfer of the current session, received ones first, then sent ones, each newest first, with filters for
// either direction. The list is a view on the view model's transfer model: only the rows that change are redrawn.
Item {
    id: panel

    required property TransfersViewModel viewModel
    readonly property TransferListModel transfers: viewModel.transfers
    readonly property TransferFilterModel filtered: viewModel.filtered

    objectName: "transfersPanel"

    Rectangle {
        objectName: "noTransfersCard"
        visible: panel.transfers.count === 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 64
        radius: 12
        color: Theme.cardColor
        border.color: Theme.cardBorder
        Label {
            anchors.centerIn: parent
            text: qsTrId("noTransfersYet")
            color: Theme.secondaryTextColor
        }
    }

    ColumnLayout {
        visible: panel.transfers.count > 0
        anchors.fill: parent
        spacing: 8

        Flow {
            objectName: "transferFilters"
            Layout.fillWidth: true
            spacing: 8
            FilterChip {
                objectName: "filterAll"
                text: qsTrId("filterAll")
                count: panel.transfers.count
                selected: panel.filtered.filter === TransferFilterModel.All
                onClicked: panel.filtered.filter = TransferFilterModel.All
            }
            FilterChip {
                objectName: "filterReceived"
                text: qsTrId("filterReceived")
                count: panel.transfers.receivedCount
                color: TransferColors.received
                selected: panel.filtered.filter === TransferFilterModel.Received
                onClicked: panel.filtered.filter = TransferFilterModel.Received
            }
            FilterChip {
                objectName: "filterSent"
                text: qsTrId("filterSent")
                count: panel.transfers.sentCount
                color: Theme.primary
                selected: panel.filtered.filter === TransferFilterModel.Sent
                onClicked: panel.filtered.filter = TransferFilterModel.Sent
            }
        }

        Label {
            objectName: "noFilteredTransfers"
            visible: panel.filtered.count === 0
            Layout.fillWidth: true
            Layout.topMargin: 12
            horizontalAlignment: Text.AlignHCenter
            text: qsTrId("noTransfersYet")
            color: Theme.secondaryTextColor
        }

        ListView {
            id: list
            objectName: "transferList"
            visible: panel.filtered.count > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 6
            model: panel.filtered
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            Accessible.role: Accessible.List
            ScrollBar.vertical: ScrollBar {}

            section.property: "section"
            section.delegate: RowLayout {
                required property string section
                readonly property bool received: section === "received"
                width: ListView.view.width
                height: 32
                spacing: 6
                Label {
                    text: parent.received ? "\u2193" : "\u2191"
                    font.bold: true
                    color: parent.received ? TransferColors.received : Theme.primary
                }
                Label {
                    objectName: parent.received ? "receivedHeading" : "sentHeading"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignLeft
                    text: parent.received ? qsTrId("filterReceived") : qsTrId("filterSent")
                    font.bold: true
                    color: parent.received ? TransferColors.received : Theme.primary
                }
            }

            delegate: TransferCard {
                width: ListView.view.width
                onOpenFileRequested: (id) => panel.viewModel.openFile(id)
                onOpenFolderRequested: (id) => panel.viewModel.openFolder(id)
                onCancelRequested: (id) => panel.viewModel.cancelTransfer(id)
            }
        }
    }
}
