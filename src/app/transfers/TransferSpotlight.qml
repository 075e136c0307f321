import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelaCast.Shell
import VelaCast.Transfers

// The summary card: the latest pending offer, else the latest running transfer, else an invitation to share.
// Tapping it asks for the transfers sheet to open or close (toggled()).
Card {
    id: card

    required property var spotlight

    signal toggled()

    readonly property string kind: spotlight.kind || "idle"
    readonly property color accent: kind === "offer" ? TransferColors.pending
                                    : kind === "transfer" ? (spotlight.status === "failed" ? TransferColors.error
                                                                                           : TransferColors.statusColor(spotlight.status))
                                    : Theme.primary

    objectName: "transferSpotlight"
    padding: 14
    // Three layouts share the card, one visible at a time: the card is as tall as that one.
    contentHeight: kind === "offer" ? offerLayout.implicitHeight
                 : kind === "transfer" ? transferLayout.implicitHeight
                 : idleLayout.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: kind === "offer" ? qsTrId("filesReceptionTitle")
                   : kind === "transfer" ? spotlight.fileName + ", " + spotlight.statusLabel
                   : qsTrId("readyToShare")
    Accessible.onPressAction: card.toggled()

    TapHandler { onTapped: card.toggled() }

    // An offer waiting for an answer.
    ColumnLayout {
        id: offerLayout
        visible: card.kind === "offer"
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 4
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignLeft
            text: qsTrId("filesReceptionTitle")
            font.bold: true
            color: TransferColors.pending
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignLeft
            text: card.kind === "offer" ? L10n.format(qsTrId("batchOfferMessage"),
                                                      { name: card.spotlight.fromName, count: card.spotlight.count })
                                        : ""
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: Theme.textColor
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignLeft
            text: card.kind === "offer" ? card.spotlight.firstName + (card.spotlight.more > 0 ? "  +" + card.spotlight.more : "") : ""
            elide: Text.ElideMiddle
            color: Theme.secondaryTextColor
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignLeft
            font.family: "Noto Color Emoji, DejaVu Sans"
            text: card.kind === "offer" ? L10n.format(qsTrId("batchTotal"), { size: card.spotlight.totalText }) : ""
            color: Theme.textColor
        }
    }

    // Nothing running.
    RowLayout {
        id: idleLayout
        visible: card.kind === "idle"
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 12
        Label {
            text: "\u2601"
            font.pixelSize: 28
            color: Theme.primary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                objectName: "spotlightIdleTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                text: qsTrId("readyToShare")
                font.bold: true
                color: Theme.headingColor
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                text: qsTrId("dragPanelHint")
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: Theme.secondaryTextColor
            }
        }
    }

    // The latest running transfer.
    ColumnLayout {
        id: transferLayout
        visible: card.kind === "transfer"
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Label {
                text: card.spotlight.isReceived ? "\u2199" : "\u2197"
                font.pixelSize: 22
                font.bold: true
                color: card.accent
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Label {
                    objectName: "spotlightFileName"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignLeft
                    text: card.spotlight.fileName || ""
                    font.bold: true
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    color: Theme.headingColor
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignLeft
                    text: card.spotlight.counterpart || ""
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    color: Theme.secondaryTextColor
                }
            }
            Label {
                objectName: "spotlightMore"
                visible: (card.spotlight.othersActive || 0) > 0
                text: "+" + card.spotlight.othersActive
                font.bold: true
                color: "#FFFFFF"
                leftPadding: 8
                rightPadding: 8
                topPadding: 2
                bottomPadding: 2
                background: Rectangle { radius: 10; color: card.accent }
            }
        }
        ProgressBar {
            Layout.fillWidth: true
            implicitHeight: 6
            from: 0
            to: 1
            indeterminate: card.spotlight.status === "pending"
            value: card.spotlight.progress || 0
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                text: (card.spotlight.bytesText || "") + " \u2022 " + (card.spotlight.statusLabel || "")
                elide: Text.ElideRight
                font.pixelSize: 12
                color: Theme.textColor
            }
            Label {
                visible: (card.spotlight.speedText || "").length > 0
                text: card.spotlight.speedText || ""
                font.pixelSize: 12
                color: card.accent
            }
        }
    }
}
