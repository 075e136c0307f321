import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelaCast.Shell
import VelaCast.ScreenSharing

// Another participant offers its screen as snapshots. "Accept" emits accepted(); "Decline" only closes.
Dialog {
    id: dialog

    property string fromName

    signal invitationAccepted()

    objectName: "screenShareInvitation"
    modal: true
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 420, 420)
    title: qsTrId("screenShareInviteTitle")
    Overlay.modal: Rectangle { color: Theme.modalScrim }
    onClosed: destroy()

    Label {
        objectName: "invitationText"
        width: parent.width
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        color: Theme.textColor
        text: L10n.format(qsTrId("screenShareInviteMessage"),
                          { name: dialog.fromName.trim().length > 0 ? dialog.fromName : qsTrId("aParticipant") })
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            flat: true
            text: qsTrId("decline")
            onClicked: dialog.close()
        }
        BrandButton {
            Layout.rightMargin: 16
            Layout.bottomMargin: 12
            text: qsTrId("accept")
            onClicked: {
                dialog.invitationAccepted()
                dialog.close()
            }
        }
    }
}
