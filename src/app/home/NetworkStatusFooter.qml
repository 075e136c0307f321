import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelaCast.Shell
import VelaCast.Home

// The bar at the bottom of the home screen: the address under which this device is best reached, looked up again
// whenever the bar is shown; clicking it opens the diagnostics sheet.
ItemDelegate {
    id: bar

    // Looks up the address again.
    function refresh() { diagnostics.load(false) }

    readonly property string statusText: diagnostics.loading
        ? qsTrId("localNetworkLoading")
        : "IP " + (diagnostics.bestAddress.trim().length > 0 ? diagnostics.bestAddress : qsTrId("unavailable"))

    objectName: "networkStatusFooter"
    implicitHeight: 56
    padding: 0
    Accessible.name: qsTrId("localNetwork") + ", " + statusText

    NetworkDiagnostics { id: diagnostics }
    Component.onCompleted: refresh()

    background: Rectangle {
        color: Theme.fieldFill
        Behavior on color { ColorAnimation { duration: Theme.themeChangeMs } }
        Rectangle {
            anchors.top: parent.top
            width: parent.width
            height: 1
            color: Theme.cardBorder
        }
    }

    contentItem: RowLayout {
        spacing: 12
        Item { implicitWidth: 4 }
        WifiGlyph {
            Layout.alignment: Qt.AlignVCenter
            color: Theme.primary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                text: qsTrId("localNetwork")
                font.bold: true
                elide: Text.ElideRight
                color: Theme.headingColor
            }
            Label {
                objectName: "networkStatusLine"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                text: bar.statusText
                elide: Text.ElideRight
                color: Theme.secondaryTextColor
            }
        }
        Label {
            text: "\u2699"
            font.pixelSize: 20
            color: Theme.secondaryTextColor
            Accessible.ignored: true
        }
        Item { implicitWidth: 4 }
    }

    onClicked: {
        const component = Qt.createComponent("NetworkDiagnosticsSheet.qml")
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            return
        }
        const window = bar.Window.window
        const sheet = component.createObject(window ? window.contentItem : bar)
        sheet.closed.connect(() => sheet.destroy())
        sheet.open()
    }
}
