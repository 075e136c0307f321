import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import VelaCast.Shell
import VelaCast.Home
import VelaCast.Session
import VelaCast.ScreenSharing

// The root of the application: the one window, its theme, its language direction and the named routes.
ApplicationWindow {
    id: window

    width: 1100
    height: 760
    // The smallest window every screen is laid out for, in every language.
    minimumWidth: 360
    minimumHeight: 560
    visible: true
    title: "VelaCast"

    Material.primary: Theme.primary
    Material.accent: Theme.secondary
    Material.background: Theme.pageBackground

    Binding {
        target: Theme
        property: "dark"
        value: window.Material.theme === Material.Dark
    }

    background: Rectangle {
        color: Theme.pageBackground
        Behavior on color { ColorAnimation { duration: Theme.themeChangeMs } }
    }

    Overlay.modal: Rectangle { color: Theme.modalScrim }

    Component { id: homeRoute; HomeScreen {} }
    Component { id: sessionRoute; SessionScreen {} }
    Component { id: screenShareRoute; ScreenShareScreen {} }
    Component { id: quickSendRoute; QuickSendScreen {} }

    // The screen of a named route; "/" is quick send while shared files are pending when it is built, else home.
    function routeComponent(route) {
        switch (route) {
        case "/":
            return ShareIntentController.hasPendingFiles ? quickSendRoute : homeRoute
        case "/session":
            return sessionRoute
        case "/screen-share":
            return screenShareRoute
        case "/quick-send":
            return quickSendRoute
        }
        console.warn("No route", route)
        return null
    }

    Item {
        anchors.fill: parent
        LayoutMirroring.enabled: LocaleController.rightToLeft
        LayoutMirroring.childrenInherit: true

        StackView {
            id: navigator
            objectName: "rootNavigator"
            anchors.fill: parent
            initialItem: window.routeComponent("/")
            Component.onCompleted: Navigator.attachRoot(navigator)
            Component.onDestruction: Navigator.detachRoot(navigator)
        }
    }

    Connections {
        target: Navigator
        function onPushRequested(route) {
            const screen = window.routeComponent(route)
            if (screen)
                navigator.push(screen)
        }
        function onReplaceAllRequested(route) {
            const screen = window.routeComponent(route)
            if (screen)
                navigator.replace(null, screen)
        }
    }
}
