import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelaCast.Shell
import VelaCast.ScreenSharing

// The screen share settings: the current mode, the presets and one slider per value. Every change is applied to
// the session state at once (which stores it shortly after); nothing is sent to the other participants.
ShareSheet {
    id: sheet

    property ScreenShareController controller

    objectName: "screenShareSettingsSheet"
    heading: qsTrId("screenShareSettingsTitle")

    function presetLabel(preset) {
        switch (preset) {
        case "lowLatency": return qsTrId("presetLowLatency")
        case "quality": return qsTrId("presetQuality")
        }
        return qsTrId("presetCustom")
    }

    Label {
        objectName: "currentPresetLabel"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignLeft
        text: L10n.format(qsTrId("currentPreset"), { preset: sheet.presetLabel(sheet.controller ? sheet.controller.preset : "") })
        color: Theme.textColor
    }
    Label {
        Layout.topMargin: 8
        text: qsTrId("presets")
        font.bold: true
        color: Theme.headingColor
    }
    PresetChips {
        Layout.fillWidth: true
        controller: sheet.controller
    }
    Label {
        Layout.topMargin: 8
        text: qsTrId("advancedSettings")
        font.bold: true
        color: Theme.headingColor
    }
    Repeater {
        model: [
            { name: "width", key: "captureWidthLabel", from: 360, to: 1080, step: 10, suffix: " px" },
            { name: "height", key: "captureHeightLabel", from: 640, to: 1920, step: 10, suffix: " px" },
            { name: "jpegQuality", key: "jpegQualityLabel", from: 30, to: 90, step: 1, suffix: "" },
            { name: "targetFps", key: "targetFpsLabel", from: 5, to: 30, step: 1, suffix: "" },
            { name: "viewerRefreshMs", key: "viewerRefreshLabel", from: 100, to: 1000, step: 50, suffix: " ms" }
        ]
        ColumnLayout {
            required property var modelData
            readonly property int current: sheet.controller ? sheet.controller[modelData.name] : 0
            Layout.fillWidth: true
            spacing: 0
            Label {
                objectName: modelData.name + "Label"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                text: qsTrId(modelData.key) + ": " + current + modelData.suffix
                color: Theme.textColor
            }
            Slider {
                objectName: modelData.name + "Slider"
                Layout.fillWidth: true
                from: modelData.from
                to: modelData.to
                stepSize: modelData.step
                snapMode: Slider.SnapAlways
                // The stored value may lie outside the range: the handle stops at the end, the text keeps it.
                value: Math.max(from, Math.min(to, current))
                Accessible.name: qsTrId(modelData.key)
                onMoved: {
                    const next = Math.round(value)
                    if (next !== current)
                        sheet.controller.setValue(modelData.name, next)
                }
            }
        }
    }
}
