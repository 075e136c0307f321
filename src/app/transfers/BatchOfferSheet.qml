import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelaCast.Shell

// A participant offers several files or a folder. `details` comes from the send controller's describeOffer():
// fromName, count, totalText, lines.
OfferSheet {
    id: sheet

    required property var details

    objectName: "batchOfferSheet"
    title: qsTrId("filesReceptionTitle")
    acceptText: qsTrId("acceptAll")

    Label {
        objectName: "offerMessage"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignLeft
        text: L10n.format(qsTrId("batchOfferMessage"), { name: sheet.details.fromName, count: sheet.details.count })
        wrapMode: Text.Wrap
        color: Theme.textColor
    }
    Label {
        objectName: "offerTotal"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignLeft
        text: L10n.format(qsTrId("batchTotal"), { size: sheet.details.totalText })
        font.family: "Noto Color Emoji, DejaVu Sans"
        font.bold: true
        color: Theme.textColor
    }
    ListView {
        objectName: "offerFiles"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(120, contentHeight)
        clip: true
        model: sheet.details.lines
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        delegate: Label {
            required property string modelData
            width: ListView.view.width
            horizontalAlignment: Text.AlignLeft
            text: modelData
            elide: Text.ElideMiddle
            maximumLineCount: 1
            color: Theme.secondaryTextColor
        }
    }
}
