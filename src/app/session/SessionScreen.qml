import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Dialogs
import VelaCast.Shell
import VelaCast.Session
import VelaCast.Transfers
import VelaCast.ScreenSharing

// The screen of an open session, own or joined: the room code, the participants, the actions, the transfers and
// the way out. Leaving is the only way back: the back arrow, Escape, Alt+Left, the mouse's back button, "End
// session" and "Leave session" all run the same leave sequence, and the screen goes when it ends.
Page {
    id: screen

    objectName: "sessionScreen"
    background: Item {}

    SessionViewModel {
        id: session

        onLeft: {
            if (screen.StackView.view && screen.StackView.view.currentItem === screen)
                screen.StackView.view.pop()
        }
        onHostLeft: Sheets.showMessage(screen, qsTrId("hostLeftSession"))
        onReceiveOnlyToggled: (enabled) => Sheets.showMessage(screen, qsTrId(enabled ? "receiveOnlyEnabled" : "receiveOnlyDisabled"),
                                                      1000)
        onExpandTransfersRequested: screen._expandTransfersSheet()
        onFileOfferArrived: (offer, isBatch) => isBatch ? screen._showBatchOfferSheet(offer)
                                                        : screen._showSingleOfferSheet(offer)
        onScreenShareOfferArrived: (values) => screen._showScreenShareInvitation(values)
        onWebrtcOfferArrived: (message) => screen._handleWebRTCOffer(message)
    }

    // The listeners start after the first frame, so that offers pending before the screen showed are not announced.
    Component.onCompleted: Qt.callLater(session.registerListeners)

    // --- Sending: who receives, then what ("files", "folder", or "drop" with the dropped URLs).

    TransferSendController {
        id: sender
        onMessage: (text) => Sheets.showMessage(screen, text)
    }
    TransfersViewModel {
        id: transfersModel
        windowActive: screen.Window.active
    }

    function _handleSendFiles() { _handleSendSelection("files", []) }
    function _handleSendFolder() { _handleSendSelection("folder", []) }
    function _handleSendSelection(kind, urls) {
        const check = sender.prepareSend()
        if (check.error) {
            Sheets.showMessage(screen, check.error)
            return
        }
        const pick = (ids) => {
            if (ids.length === 0)
                return
            if (kind === "files") {
                fileDialog.recipientIds = ids
                fileDialog.open()
            } else if (kind === "folder") {
                folderDialog.recipientIds = ids
                folderDialog.open()
            } else {
                sender.sendDropped(ids, urls)
            }
        }
        if (check.recipients.length === 1) {
            pick([check.recipients[0].id])
            return
        }
        const dialog = _openSheet(recipientDialog, { recipients: check.recipients })
        dialog.chosen.connect((ids) => pick(ids))
    }
    Component {
        id: recipientDialog
        RecipientDialog { onClosed: destroy() }
    }
    FileDialog {
        id: fileDialog
        property var recipientIds: []
        objectName: "sendFilesDialog"
        fileMode: FileDialog.OpenFiles
        onAccepted: sender.sendFiles(recipientIds, selectedFiles)
    }
    FolderDialog {
        id: folderDialog
        property var recipientIds: []
        objectName: "sendFolderDialog"
        onAccepted: sender.sendFolder(recipientIds, selectedFolder)
    }
    function _handleScreenAction() {
        if (shareController.isActive)
            shareController.stop()
        else
            shareController.start()
    }
    function _showScreenShareSettings() {
        _openSheet(settingsSheet, { controller: shareController })
    }
    function _showQrCodeDialog(code) {
        _openSheet(qrSheet,
                   { code: code, content: shareController.qrContent(code) })
    }
    // `offer` is the offer message as a map. Each answer goes back through the session's messaging client.
    function _showSingleOfferSheet(offer) {
        const sheet = _openSheet(fileOfferSheet, { details: sender.describeOffer(offer, false) })
        sheet.answered.connect((accept) => sender.answerOffer(offer, accept))
    }
    function _showBatchOfferSheet(offer) {
        const sheet = _openSheet(batchOfferSheet, { details: sender.describeOffer(offer, true) })
        sheet.answered.connect((accept) => sender.answerOffer(offer, accept))
    }
    Component {
        id: fileOfferSheet
        FileOfferSheet { onClosed: destroy() }
    }
    Component {
        id: batchOfferSheet
        BatchOfferSheet { onClosed: destroy() }
    }
    // `values`: fromName, hostAddress, port, refreshIntervalMs and aspectRatio when known.
    function _showScreenShareInvitation(values) {
        const dialog = _openSheet(invitationDialog,
                                  { fromName: values.fromName || "" })
        if (dialog)
            dialog.invitationAccepted.connect(() => _openInlineViewer(values))
    }
    function _openInlineViewer(values) {
        _openSheet(snapshotSheet, {
            hostAddress: values.hostAddress, port: values.port,
            refreshIntervalMs: values.refreshIntervalMs !== undefined ? values.refreshIntervalMs : 800,
            aspectRatio: values.aspectRatio !== undefined ? values.aspectRatio : 0 })
    }
    // A "webrtc_offer" while no viewer is open: start viewing with it, then _openWebRTCViewer().
    function _handleWebRTCOffer(message) {
        if (session.webrtcViewerOpen || shareController.isSender)
            return
        session.webrtcViewerOpen = true
        shareController.startViewing(message)
    }
    function _openWebRTCViewer() {
        const view = screen.StackView.view
        if (!view) {
            shareController.stop()
            session.webrtcViewerOpen = false
            return
        }
        const page = view.push(webrtcViewerPage, { controller: shareController })
        page.finished.connect(() => {
            shareController.stop()
            session.webrtcViewerOpen = false
        })
    }
    // Opens a sheet or dialog of the screen-share module over the window; it destroys itself once closed.
    function _openSheet(component, properties) {
        const sheet = component.createObject(screen.Window.window ? screen.Window.window.contentItem : screen,
                                              properties)
        sheet.open()
        return sheet
    }

    ScreenShareController {
        id: shareController
        onStartFailed: (text) => toast.show("Screen share: " + text, 4000, true)
        onViewingStarted: screen._openWebRTCViewer()
        // The view stays open until the user closes it, as when it works; a new offer can come after.
        onViewingFailed: (text) => { shareController.stop(); session.webrtcViewerOpen = false }
    }
    Component {
        id: webrtcViewerPage
        WebRTCFullScreenViewer {}
    }
    Component { id: settingsSheet; ScreenShareSettingsSheet {} }
    Component { id: qrSheet; QrInvitationSheet {} }
    Component { id: invitationDialog; ScreenShareInvitationDialog {} }
    Component { id: snapshotSheet; SnapshotViewerSheet {} }

    // --- The transfers sheet.

    // Opens the sheet to 30 % at least; a larger sheet stays as it is.
    function _expandTransfersSheet() {
        if (transfersSheet.fraction < transfersSheet.expandedFraction)
            transfersSheet.fraction = transfersSheet.expandedFraction
    }
    // Closes a sheet that is open past the middle of its range, else opens it fully.
    function _toggleTransfersSheet() {
        const middle = (transfersSheet.restFraction + transfersSheet.maxFraction) / 2
        transfersSheet.fraction = transfersSheet.fraction >= middle ? transfersSheet.restFraction
                                                                    : transfersSheet.maxFraction
    }

    function _leave() { session.leave() }

    // Escape and Alt+Left reach the screen unless an open sheet or menu takes them first.
    focus: true
    StackView.onActivated: forceActiveFocus()
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Escape || event.key === Qt.Key_Back
                || (event.key === Qt.Key_Left && (event.modifiers & Qt.AltModifier))) {
            event.accepted = true
            screen._leave()
        }
    }

    header: ToolBar {
        background: Item {}
        Material.foreground: Theme.headingColor
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 4
            spacing: 4
            ToolButton {
                objectName: "backButton"
                // Points towards the start of the line: left, or right in a right-to-left language.
                text: screen.mirrored ? "\u2192" : "\u2190"
                font.pixelSize: 22
                Accessible.name: qsTrId("back")
                ToolTip.visible: hovered
                ToolTip.text: qsTrId("back")
                onClicked: screen._leave()
            }
            Label {
                objectName: "sessionTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                text: session.title.length > 0 ? session.title : qsTrId("sessionInProgress")
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 22
                font.bold: true
                color: Theme.headingColor
            }
            ToolButton {
                id: menuButton
                objectName: "menuButton"
                text: "\u22EE"
                font.pixelSize: 22
                Accessible.name: qsTrId("moreOptions")
                ToolTip.visible: hovered
                ToolTip.text: qsTrId("moreOptions")
                onClicked: menu.open()
                Menu {
                    id: menu
                    y: menuButton.height
                    MenuItem {
                        text: qsTrId("settings")
                        onTriggered: screen._showScreenShareSettings()
                    }
                    MenuItem {
                        text: qsTrId("endSession")
                        onTriggered: screen._leave()
                    }
                }
            }
        }
    }

    // The mouse's back button.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.BackButton
        onClicked: screen._leave()
    }

    // On a wide window the body keeps a readable width, centred.
    ColumnLayout {
        id: body
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 32, 760)
        anchors.bottomMargin: transfersSheet.height + 8
        spacing: 12

        Label {
            id: participantsHeading
            objectName: "participantsHeading"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignLeft
            text: L10n.format(qsTrId("participantsCount"), { count: session.participantCount })
            font.bold: true
            color: Theme.headingColor
        }
        ParticipantsList {
            objectName: "participantsList"
            Layout.fillWidth: true
            Layout.preferredHeight: 100
            model: session.participants
            Accessible.role: Accessible.List
            Accessible.name: participantsHeading.text
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            CompactActionButton {
                Layout.fillWidth: true
                glyph: "\u25A4"
                text: qsTrId("filesAction")
                onClicked: screen._handleSendFiles()
            }
            CompactActionButton {
                Layout.fillWidth: true
                glyph: "\u25A3"
                text: qsTrId("folderAction")
                onClicked: screen._handleSendFolder()
            }
            CompactActionButton {
                Layout.fillWidth: true
                glyph: shareController.isActive ? "\u25C9" : "\u25AD"
                text: shareController.isActive ? qsTrId("close") : qsTrId("screenAction")
                color: shareController.isActive ? "#E53935" : Theme.primary
                onClicked: screen._handleScreenAction()
            }
            CompactActionButton {
                objectName: "stealthButton"
                Layout.fillWidth: true
                glyph: "\u2193"
                text: qsTrId("stealthAction")
                color: session.isReceiveOnly ? "#2ECC71" : "#FB8C00"
                checkable: false
                Accessible.checkable: true
                Accessible.checked: session.isReceiveOnly
                onClicked: session.toggleReceiveOnly()
            }
        }

        // The summary of the most recent offer or transfer; tapping it opens or closes the transfers sheet.
        TransferSpotlight {
            id: spotlightSlot
            Layout.fillWidth: true
            spotlight: transfersModel.spotlight
            onToggled: screen._toggleTransfersSheet()
        }

        Item { Layout.fillHeight: true }
    }

    // The transfers sheet over the lower part of the body: dragged by its handle between 8 % and 95 % of the
    // height and snapped to rest (12 %), half or full when let go; a tap on the handle opens or closes it.
    Rectangle {
        id: transfersSheet

        readonly property real restFraction: 0.12
        readonly property real expandedFraction: 0.3
        readonly property real openFraction: 0.5
        readonly property real maxFraction: 0.95
        property real fraction: restFraction

        objectName: "transfersSheet"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: Math.max(56, screen.contentItem.height * fraction)
        radius: Theme.sheetRadius
        color: Theme.sheetColor
        border.color: Theme.cardBorder
        clip: true
        Behavior on fraction {
            enabled: !handleArea.drag.active
            NumberAnimation { duration: 260; easing.type: Easing.OutQuad }
        }

        Item {
            id: handle
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: 40
            Accessible.role: Accessible.Button
            Accessible.name: qsTrId("queueAction")
            Accessible.onPressAction: screen._toggleTransfersSheet()
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                y: 8
                width: 40
                height: 4
                radius: 2
                color: Theme.secondaryTextColor
                opacity: 0.5
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                y: 16
                text: qsTrId("queueAction")
                font.bold: true
                color: Theme.headingColor
            }
            MouseArea {
                id: handleArea
                property real startY: 0
                property real startFraction: 0
                property bool moved: false
                anchors.fill: parent
                cursorShape: Qt.SizeVerCursor
                onPressed: (mouse) => {
                    startY = mapToItem(screen, mouse.x, mouse.y).y
                    startFraction = transfersSheet.fraction
                    moved = false
                }
                onPositionChanged: (mouse) => {
                    const y = mapToItem(screen, mouse.x, mouse.y).y
                    if (Math.abs(y - startY) > 4)
                        moved = true
                    const total = Math.max(1, screen.contentItem.height)
                    transfersSheet.fraction = Math.min(0.95, Math.max(0.08, startFraction + (startY - y) / total))
                }
                onReleased: {
                    if (!moved) {
                        screen._toggleTransfersSheet()
                        return
                    }
                    const stops = [transfersSheet.restFraction, transfersSheet.openFraction, 0.95]
                    let best = stops[0]
                    for (const stop of stops) {
                        if (Math.abs(stop - transfersSheet.fraction) < Math.abs(best - transfersSheet.fraction))
                            best = stop
                    }
                    transfersSheet.fraction = best
                }
            }
        }
        TransfersPanel {
            viewModel: transfersModel
            anchors.top: handle.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 8
            visible: transfersSheet.fraction > transfersSheet.restFraction + 0.01
        }
    }

    // Files and folders dropped on the screen are sent as "Files" sends picked ones.
    DropArea {
        id: dropArea
        objectName: "sendDropArea"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onDropped: (drop) => {
            if (!drop.hasUrls || drop.urls.length === 0)
                return
            drop.acceptProposedAction()
            const urls = drop.urls
            Qt.callLater(() => screen._handleSendSelection("drop", urls))
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: 8
            visible: dropArea.containsDrag
            radius: Theme.cardRadius
            color: Qt.rgba(0.12, 0.53, 0.9, 0.10)
            border.color: Theme.primary
            border.width: 2
            Label {
                anchors.centerIn: parent
                width: parent.width - 32
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTrId("dropToSend")
                font.pixelSize: 20
                font.bold: true
                color: Theme.primary
            }
        }
    }

    footer: ToolBar {
        objectName: "sessionBottomBar"
        background: Rectangle {
            color: Theme.fieldFill
            Behavior on color { ColorAnimation { duration: Theme.themeChangeMs } }
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 8
            spacing: 4
            Label {
                text: "\u21C5"
                color: Theme.primary
                font.pixelSize: 18
                Accessible.ignored: true
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                text: qsTrId("localNetwork")
                elide: Text.ElideRight
                color: Theme.textColor
            }
            ToolButton {
                objectName: "anonymousButton"
                readonly property string label: session.isAnonymousMode ? qsTrId("anonymousEnabled")
                                                                        : qsTrId("anonymousMode")
                // A face, crossed out while anonymous mode is on.
                text: "\u263A"
                font.pixelSize: 20
                font.strikeout: session.isAnonymousMode
                Accessible.name: label
                ToolTip.visible: hovered
                ToolTip.text: label
                onClicked: session.toggleAnonymousMode()
            }
            ToolButton {
                objectName: "qrButton"
                text: "\u25A6"
                font.pixelSize: 20
                Accessible.name: qsTrId("qrCodeAction")
                ToolTip.visible: hovered
                ToolTip.text: qsTrId("qrCodeAction")
                onClicked: if (session.hasSession) screen._showQrCodeDialog(session.code)
            }
            ToolButton {
                objectName: "leaveButton"
                text: qsTrId("leaveSession")
                Material.foreground: "#E53935"
                font.bold: true
                Accessible.name: qsTrId("leaveSession")
                onClicked: screen._leave()
            }
        }
    }
}
