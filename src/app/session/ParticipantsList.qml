import QtQuick
import QtQuick.Controls
import VelaCast.Shell
import VelaCast.Session

// The participants of the session side by side: an avatar with initials in the participant's colours, a ring green
// while connected and grey otherwise, a badge for those who only receive, and the name (neutral labels in anonymous
// mode). Scrolls sideways when they do not fit. Tapping does nothing.
ListView {
    id: strip

    // Colour pairs, drawn top left to bottom right; a participant keeps its pair (colorSlot).
    readonly property var colorPairs: [
        ["#1E88E5", "#42C6FF"], ["#8E24AA", "#EC407A"], ["#2ECC71", "#1ABC9C"], ["#FB8C00", "#FFCA28"],
        ["#3949AB", "#5C6BC0"], ["#E53935", "#FF7043"], ["#00897B", "#4DD0E1"], ["#6D4C41", "#A1887F"]
    ]

    // The label of a participant in the current language.
    function labelOf(kind, number, displayName) {
        switch (kind) {
        case ParticipantListModel.Me:
            return qsTrId("me")
        case ParticipantListModel.MaskedDevice:
            return qsTrId("maskedDevice")
        case ParticipantListModel.Anonymous:
            return qsTrId("anonymous")
        case ParticipantListModel.AnonymousNumbered:
            return L10n.format(qsTrId("anonymousNumbered"), { number: number })
        }
        return displayName
    }

    orientation: ListView.Horizontal
    spacing: 16
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }

    delegate: Item {
        id: item

        required property string participantId
        required property string displayName
        required property int labelKind
        required property string labelNumber
        required property bool isLocal
        required property bool isConnected
        required property bool isReceiveOnly
        required property int colorSlot

        readonly property string label: strip.labelOf(labelKind, labelNumber, displayName)
        readonly property string shownName: isLocal ? L10n.format(qsTrId("nameWithYou"), { name: label }) : label
        readonly property var colors: strip.colorPairs[colorSlot]

        objectName: "participant_" + participantId
        width: 76
        height: strip.height
        Accessible.role: Accessible.ListItem
        Accessible.name: shownName

        Rectangle {
            id: ring
            objectName: "ring"
            width: 50
            height: 50
            radius: 25
            anchors.horizontalCenter: parent.horizontalCenter
            y: 4
            color: "transparent"
            border.width: 2
            border.color: item.isConnected ? "#2ECC71" : "#9E9E9E"

            // A soft shadow in the first colour of the pair.
            Rectangle {
                anchors.centerIn: avatar
                anchors.verticalCenterOffset: 2
                width: avatar.width + 2
                height: width
                radius: width / 2
                color: item.colors[0]
                opacity: 0.25
            }
            Rectangle {
                id: avatar
                width: 42
                height: 42
                radius: 21
                anchors.centerIn: parent
                gradient: Gradient {
                    orientation: Gradient.Vertical
                    GradientStop { position: 0; color: item.colors[0] }
                    GradientStop { position: 1; color: item.colors[1] }
                }
                rotation: -45
                Label {
                    objectName: "initials"
                    anchors.centerIn: parent
                    rotation: 45
                    text: strip.model ? strip.model.initials(item.label) : ""
                    color: "#FFFFFF"
                    font.bold: true
                    font.pixelSize: 15
                    Accessible.ignored: true
                }
            }
            Rectangle {
                id: badge
                objectName: "receiveOnlyBadge"
                visible: item.isReceiveOnly
                width: 18
                height: 18
                radius: 9
                color: "#FB8C00"
                border.color: "#FFFFFF"
                border.width: 1.5
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                Accessible.role: Accessible.Graphic
                Accessible.name: L10n.format(qsTrId("receiveOnlyParticipant"), { name: item.label })
                Accessible.ignored: !visible
                Label {
                    anchors.centerIn: parent
                    text: "\u2193"
                    color: "#FFFFFF"
                    font.bold: true
                    font.pixelSize: 12
                    Accessible.ignored: true
                }
            }
        }
        Label {
            objectName: "name"
            anchors.top: ring.bottom
            anchors.topMargin: 6
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: item.shownName
            elide: Text.ElideRight
            font.pixelSize: 12
            font.bold: item.isLocal
            color: Theme.textColor
        }
    }
}
