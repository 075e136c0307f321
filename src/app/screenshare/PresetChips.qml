import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelaCast.Shell
import VelaCast.ScreenSharing

// The three preset chips; the one of the current preset is selected. Choosing one applies its values ("Custom"
// keeps every value and only marks the preset).
Flow {
    id: chips

    property ScreenShareController controller

    spacing: 8

    Repeater {
        model: [
            { preset: "lowLatency", key: "presetLowLatency" },
            { preset: "quality", key: "presetQuality" },
            { preset: "custom", key: "presetCustom" }
        ]
        Button {
            required property var modelData
            text: qsTrId(modelData.key)
            checkable: true
            checked: chips.controller && chips.controller.preset === modelData.preset
            highlighted: checked
            flat: !checked
            onClicked: chips.controller.choosePreset(modelData.preset)
        }
    }
}
