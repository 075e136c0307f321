import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelaCast.Shell

// A participant offers one file. `details` comes from the send controller's describeOffer(): fromName, fileName,
// sizeText.
OfferSheet {
    id: sheet

    required property var details

    objectName: "fileOfferSheet"
    title: qsTrId("fileReceptionTitle")

    Label {
        objectName: "offerMessage"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignLeft
        text: L10n.format(qsTrId("singleOfferMessage"), { name: sheet.details.fromName })
        wrapMode: Text.Wrap
        color: Theme.textColor
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: box.implicitHeight + 24
        radius: 12
        color: Theme.fieldFill
        border.color: Theme.fieldBorder
        ColumnLayout {
            id: box
            anchors.fill: parent
            anchors.margins: 12
            spacing: 4
            Label {
                objectName: "offerFileName"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                text: sheet.details.fileName
                font.bold: true
                elide: Text.ElideMiddle
                color: Theme.headingColor
            }
            Label {
                objectName: "offerSize"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                text: L10n.format(qsTrId("fileSizeLabel"), { size: sheet.details.sizeText })
                color: Theme.secondaryTextColor
            }
        }
    }
}
