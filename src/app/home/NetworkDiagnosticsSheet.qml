import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VelaCast.Shell
import VelaCast.Home

// The network diagnostics: every address of this device, best first, the interfaces that carry them and the
// Wi-Fi network when the system knows it. Looks afresh each time it opens.
Drawer {
    id: sheet

    objectName: "networkDiagnosticsSheet"
    edge: Qt.BottomEdge
    modal: true
    width: parent ? parent.width : implicitWidth
    height: Math.min(contentItem.implicitHeight + topPadding + bottomPadding, parent ? parent.height * 0.9 : 600)
    topPadding: 12
    bottomPadding: 20
    leftPadding: 24
    rightPadding: 24

    Overlay.modal: Rectangle { color: Theme.modalScrim }

    NetworkDiagnostics { id: diagnostics }
    Component.onCompleted: diagnostics.load(true)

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

    contentItem: ColumnLayout {
        spacing: 12
        LayoutMirroring.enabled: LocaleController.rightToLeft
        LayoutMirroring.childrenInherit: true
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 40
            implicitHeight: 4
            radius: 2
            color: Theme.secondaryTextColor
            opacity: 0.5
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignLeft
            text: qsTrId("networkDiagnosticsTitle")
            font.pixelSize: 20
            font.bold: true
            color: Theme.headingColor
            wrapMode: Text.Wrap
        }
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            visible: diagnostics.loading
            running: visible
        }
        Label {
            objectName: "localIpLine"
            visible: !diagnostics.loading
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignLeft
            text: L10n.format(qsTrId("localIpLabel"), {
                addresses: diagnostics.addresses.length > 0 ? diagnostics.addresses.join(", ") : qsTrId("unavailable")
            })
            wrapMode: Text.Wrap
            color: Theme.textColor
        }
        Label {
            visible: !diagnostics.loading
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignLeft
            text: L10n.format(qsTrId("wifiNetworkLabel"), {
                name: diagnostics.wifiName.length > 0 ? diagnostics.wifiName : qsTrId("unknownValue")
            })
            wrapMode: Text.Wrap
            color: Theme.textColor
        }
        Repeater {
            model: diagnostics.loading ? [] : diagnostics.interfaces
            Label {
                required property var modelData
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                text: L10n.format(qsTrId("networkInterfaceLabel"), { name: modelData.name }) + "  " + modelData.address
                wrapMode: Text.Wrap
                color: Theme.secondaryTextColor
            }
        }
        BrandButton {
            Layout.fillWidth: true
            Layout.topMargin: 8
            text: qsTrId("close")
            onClicked: sheet.close()
        }
    }
}
