pragma Singleton
import QtQuick

// Opens the sheets that several screens share. Each sheet is made for one showing and destroyed when it closes.
QtObject {
    // Opens the language sheet over `screen`; returns the sheet (its `closed` signal ends the showing).
    function showLanguagePicker(screen) {
        // Made by URL at the call: the sheet itself uses this module, which holds this singleton.
        const component = Qt.createComponent("LanguagePicker.qml")
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            return null
        }
        const sheet = component.createObject(screen.Window.window ? screen.Window.window.contentItem : screen)
        sheet.closed.connect(() => sheet.destroy())
        sheet.open()
        return sheet
    }
}
