import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    id: window
    width: 1100
    height: 760
    minimumWidth: 480
    minimumHeight: 560
    visible: true
    title: "VelaCast"

    Material.theme: Material.System
    Material.accent: Material.Teal
}
