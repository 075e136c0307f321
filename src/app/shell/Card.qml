import QtQuick
import QtQuick.Controls
import VelaCast.Shell

// A flat card with rounded corners and a thin border, in the colours of the current theme.
Frame {
    padding: 16
    background: Rectangle {
        radius: Theme.cardRadius
        color: Theme.cardColor
        border.color: Theme.cardBorder
        border.width: 1
        Behavior on color { ColorAnimation { duration: Theme.themeChangeMs } }
        Behavior on border.color { ColorAnimation { duration: Theme.themeChangeMs } }
    }
}
