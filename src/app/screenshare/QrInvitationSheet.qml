import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelaCast.Shell
import VelaCast.ScreenSharing

// The QR invitation: the room code and a QR code of `content` (the session's join link, or the code alone).
ShareSheet {
    id: sheet

    property string code
    property string content

    objectName: "qrInvitationSheet"
    heading: qsTrId("qrInviteTitle")

    Label {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignLeft
        text: qsTrId("qrScanToJoin")
        color: Theme.secondaryTextColor
    }
    Rectangle {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 8
        implicitWidth: 264
        implicitHeight: 264
        radius: Theme.cardRadius
        color: "white"
        QrCodeItem {
            objectName: "qrCode"
            anchors.fill: parent
            anchors.margins: 12
            text: sheet.content
            Accessible.role: Accessible.Graphic
            Accessible.name: qsTrId("qrInviteTitle")
        }
    }
    Label {
        Layout.alignment: Qt.AlignHCenter
        // The code keeps its order inside right-to-left text.
        text: L10n.format(qsTrId("sessionCodeLabel"), { code: "\u2066" + sheet.code + "\u2069" })
        font.pixelSize: 18
        font.bold: true
        color: Theme.headingColor
    }
}
