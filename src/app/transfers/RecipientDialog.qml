import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelaCast.Shell

// Chooses who receives: one checked line per eligible participant ({id, name}). "Send" emits chosen(ids) in list
// order and closes; it does nothing while no line is checked. "Cancel" and every other way of closing choose nothing.
Dialog {
    id: dialog

    required property var recipients
    property var checkedIds: recipients.map(r => r.id)

    signal chosen(var ids)

    objectName: "recipientDialog"
    title: qsTrId("recipientsTitle")
    modal: true
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 32 : 400, 400)
    Overlay.modal: Rectangle { color: Theme.modalScrim }

    function toggle(id) {
        const next = checkedIds.filter(x => x !== id)
        if (next.length === checkedIds.length)
            next.push(id)
        checkedIds = recipients.map(r => r.id).filter(x => next.indexOf(x) >= 0)
    }
    function send() {
        if (checkedIds.length === 0)
            return
        chosen(checkedIds.slice())
        close()
    }

    ListView {
        // Dialogs lie outside the window's mirrored content.
        LayoutMirroring.enabled: LocaleController.rightToLeft
        LayoutMirroring.childrenInherit: true
        implicitHeight: Math.min(contentHeight, 280)
        width: parent.width
        clip: true
        model: dialog.recipients
        delegate: CheckDelegate {
            required property var modelData
            width: ListView.view.width
            text: modelData.name
            checked: dialog.checkedIds.indexOf(modelData.id) >= 0
            Accessible.name: text
            onClicked: dialog.toggle(modelData.id)
        }
    }

    footer: RowLayout {
        LayoutMirroring.enabled: LocaleController.rightToLeft
        LayoutMirroring.childrenInherit: true
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            objectName: "cancelRecipientsButton"
            flat: true
            text: qsTrId("cancel")
            Accessible.name: text
            onClicked: dialog.close()
        }
        BrandButton {
            objectName: "sendToRecipientsButton"
            Layout.rightMargin: 16
            Layout.bottomMargin: 12
            text: qsTrId("send")
            Accessible.name: text
            onClicked: dialog.send()
        }
    }
}
