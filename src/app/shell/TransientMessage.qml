import QtQuick
import QtQuick.Controls
import VelaCast.Shell

// A short message near the bottom of its parent that goes away by itself; `show` replaces the one shown. A message
// shown as an error has a red background. Its text is announced to screen readers.
Popup {
    id: toast

    property alias text: label.text
    property bool error: false

    function show(message, durationMs, isError) {
        label.text = message
        toast.error = isError === true
        hideTimer.interval = durationMs || 2500
        hideTimer.restart()
        open()
    }

    x: (parent ? (parent.width - width) / 2 : 0)
    y: (parent ? parent.height - height - 96 : 0)
    width: Math.min(implicitWidth, parent ? parent.width - 32 : implicitWidth)
    padding: 12
    closePolicy: Popup.NoAutoClose
    modal: false
    focus: false

    background: Rectangle {
        radius: 10
        color: toast.error ? "#D32F2F" : "#323A45"
    }

    contentItem: Label {
        id: label
        color: "#FFFFFF"
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }

    Timer {
        id: hideTimer
        onTriggered: toast.close()
    }
}
