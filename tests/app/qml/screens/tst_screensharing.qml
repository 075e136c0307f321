import QtQuick
import QtTest
import VelaCast.ScreenSharing
import VelaCastTest

// The screen-share screen and the session's share controls on the session state: presets, the settings sheet, the QR
// content and the invitation's sender name.
Item {
    id: root
    width: 800
    height: 900

    Component {
        id: screenComponent
        ScreenShareScreen { anchors.fill: parent }
    }
    Component {
        id: controllerComponent
        ScreenShareController {}
    }
    Component {
        id: settingsComponent
        ScreenShareSettingsSheet {}
    }
    Component {
        id: invitationComponent
        ScreenShareInvitationDialog {}
    }

    TestCase {
        name: "ScreenSharing"
        when: windowShown

        function init() {
            TestSupport.leaveSession()
        }

        function test_presetsAndSummary_data() {
            return [
                { tag: "low latency", preset: "lowLatency",
                  summary: "Resolution 540x960 • JPEG 50 • 15 fps • Refresh 150 ms" },
                { tag: "balanced", preset: "quality",
                  summary: "Resolution 720x1280 • JPEG 65 • 10 fps • Refresh 300 ms" }
            ]
        }

        function test_presetsAndSummary(data) {
            const screen = createTemporaryObject(screenComponent, root)
            const controller = createTemporaryObject(controllerComponent, root)
            controller.choosePreset(data.preset)
            compare(findChild(screen, "settingsSummary").text, data.summary)
            // Custom keeps every value and only marks the preset.
            controller.choosePreset("custom")
            compare(controller.preset, "custom")
            compare(findChild(screen, "settingsSummary").text, data.summary)
        }

        // Moving one value makes the preset custom; "Balanced quality" restores all of them. A stored value outside a
        // row's range keeps its text while the handle stops at the end.
        function test_settingsSheet() {
            const controller = createTemporaryObject(controllerComponent, root)
            controller.choosePreset("quality")
            const sheet = createTemporaryObject(settingsComponent, root, { controller: controller })
            sheet.open()
            const content = sheet.contentItem
            tryCompare(findChild(content, "currentPresetLabel"), "text", "Current mode: Balanced quality")

            controller.setValue("width", 300)
            compare(findChild(content, "currentPresetLabel").text, "Current mode: Custom")
            compare(findChild(content, "widthLabel").text, "Capture width: 300 px")
            compare(findChild(content, "widthSlider").value, 360)

            controller.choosePreset("quality")
            compare(findChild(content, "currentPresetLabel").text, "Current mode: Balanced quality")
            compare(findChild(content, "widthSlider").value, 720)
            compare(findChild(content, "viewerRefreshMsLabel").text, "Viewer refresh: 300 ms")
        }

        // A guest's invitation holds the room code alone (only the host of a session knows a link to give).
        function test_qrContentOfAGuest() {
            TestSupport.joinSession({ id: "s1", code: "482-QWE", participants: [{ id: "me", name: "Bravo", local: true }] })
            const controller = createTemporaryObject(controllerComponent, root)
            compare(controller.qrContent("482-QWE"), "482-QWE")
        }

        function test_invitationNamesTheSender_data() {
            return [
                { tag: "named", fromName: "Alpha", text: "Alpha wants to share their screen. Accept?" },
                { tag: "blank", fromName: "   ", text: "A participant wants to share their screen. Accept?" }
            ]
        }

        function test_invitationNamesTheSender(data) {
            const dialog = createTemporaryObject(invitationComponent, root, { fromName: data.fromName })
            compare(findChild(dialog.contentItem, "invitationText").text, data.text)
        }
    }
}
