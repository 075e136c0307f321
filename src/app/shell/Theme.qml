pragma Singleton
import QtQuick

// The brand colours and shapes of both themes. The root window keeps `dark` in step with the Material theme, which
// follows the system's light or dark setting.
QtObject {
    property bool dark: false

    readonly property color primary: "#1E88E5"
    readonly property color secondary: "#2ECC71"
    readonly property color navy: "#0A2540"

    readonly property color pageBackground: dark ? "#0B2B4A" : "#F7FAFF"
    readonly property color cardColor: dark ? "#0F3152" : "#FFFFFF"
    readonly property color cardBorder: dark ? "#123A5B" : "#EAF6FF"
    readonly property color fieldFill: dark ? "#0F3152" : "#EAF6FF"
    readonly property color fieldBorder: dark ? "#123A5B" : "#EAF6FF"
    readonly property color sheetColor: dark ? "#0F3152" : "#FFFFFF"
    readonly property color headingColor: dark ? "#FFFFFF" : navy
    readonly property color textColor: dark ? "#EAF6FF" : "#1B2B3A"
    readonly property color secondaryTextColor: dark ? "#A9C4DD" : "#5A6B7B"
    readonly property color modalScrim: "#990A2540"

    readonly property int cardRadius: 16
    readonly property int buttonRadius: 12
    readonly property int fieldRadius: 12
    readonly property int sheetRadius: 16

    // Colour changes between the themes take this long.
    readonly property int themeChangeMs: 200
}
