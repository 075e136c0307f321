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

    property var _message: null

    // Shows a short message over the window of `item` that outlives the screen showing it (a screen that goes away
    // right after saying why still gets its message read); `isError` paints it red.
    function showMessage(item, text, durationMs, isError) {
        const component = Qt.createComponent("TransientMessage.qml")
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            return null
        }
        const window = item.Window.window
        if (_message)
            _message.close()
        const message = component.createObject(window ? window.contentItem : item)
        message.closed.connect(() => message.destroy())
        message.show(text, durationMs, isError)
        _message = message
        return message
    }
}
