import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import VelaCast.Shell

// The language sheet: one entry per language and one for the system's language. Choosing an entry switches every
// screen at once and closes the sheet. Escape, a drag down or a click outside close it too.
Drawer {
    id: sheet

    edge: Qt.BottomEdge
    modal: true
    width: parent ? parent.width : implicitWidth
    height: Math.min(content.implicitHeight + topPadding + bottomPadding, parent ? parent.height * 0.9 : 600)
    topPadding: 20
    bottomPadding: 20
    leftPadding: 24
    rightPadding: 24

    Overlay.modal: Rectangle { color: Theme.modalScrim }

    // Rounded top corners only: the lower half of a second rectangle squares the bottom ones.
    background: Rectangle {
        color: Theme.sheetColor
        radius: Theme.sheetRadius
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: Theme.sheetRadius
            color: parent.color
        }
    }

    // The entries' values, in order; their labels follow the language without the entries being made again.
    readonly property var values: ["system", "en", "fr", "ar", "es"]

    function label(value) {
        switch (value) {
        case "system": return qsTrId("languageSystem")
        case "en": return qsTrId("languageEnglish")
        case "fr": return qsTrId("languageFrench")
        case "ar": return qsTrId("languageArabic")
        case "es": return qsTrId("languageSpanish")
        }
        return value
    }

    onOpened: entriesColumn.children[0].forceActiveFocus(Qt.TabFocusReason)

    contentItem: ColumnLayout {
        id: content
        LayoutMirroring.enabled: LocaleController.rightToLeft
        LayoutMirroring.childrenInherit: true
        spacing: 4

        Label {
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            text: qsTrId("language")
            font.pixelSize: 20
            font.bold: true
            color: Theme.headingColor
        }
        Label {
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            text: qsTrId("chooseLanguage")
            wrapMode: Text.Wrap
            color: Theme.secondaryTextColor
        }
        ColumnLayout {
            id: entriesColumn
            Layout.fillWidth: true
            spacing: 0
            Repeater {
                model: sheet.values
                RadioButton {
                    id: entry
                    required property string modelData
                    Layout.fillWidth: true
                    text: sheet.label(modelData)
                    Material.foreground: Theme.textColor
                    Binding {
                        target: entry
                        property: "checked"
                        value: LocaleController.pickerValue === entry.modelData
                    }
                    onClicked: {
                        LocaleController.setLocale(entry.modelData)
                        if (sheet.opened)
                            sheet.close()
                    }
                }
            }
        }
    }
}
