import QtQuick
import QtTest
import VelaCast.Session
import VelaCastTest

// The participants strip: labels in and out of anonymous mode, initials, rings and the receive-only badge.
Item {
    id: root
    width: 1600
    height: 200

    SessionViewModel { id: session }

    ParticipantsList {
        id: strip
        width: root.width
        height: 100
        model: session.participants
    }

    // One session covering every kind of name, at known positions.
    readonly property var people: [
        { id: "p0", name: "Proton" },
        { id: "me", name: "Zoé Martin", local: true },
        { id: "p2", name: "Anonymous 12" },
        { id: "p3", name: "Proton" },
        { id: "p4", name: "Anonyme" },
        { id: "p5", name: "Masked Device " },
        { id: "p6", name: "Appareil Masqué" },
        { id: "p7", name: "anonyme-7b" },
        { id: "p8", name: "", disconnected: true, receiveOnly: true }
    ]

    TestCase {
        name: "ParticipantsList"
        when: windowShown

        function init() {
            TestSupport.leaveSession()
        }

        function item(id) {
            return findChild(strip, "participant_" + id)
        }

        function shownName(id) {
            return findChild(item(id), "name").text
        }

        function test_labels_data() {
            return [
                { tag: "own name", anonymous: false, id: "p0", expected: "Proton" },
                { tag: "own name, local", anonymous: false, id: "me", expected: "Zoé Martin (You)" },
                { tag: "anonymous, local", anonymous: true, id: "me", expected: "Me (You)" },
                { tag: "first position", anonymous: true, id: "p0", expected: "Anonymous" },
                { tag: "by position", anonymous: true, id: "p3", expected: "Anonymous 3" },
                { tag: "numbered", anonymous: true, id: "p2", expected: "Anonymous 12" },
                { tag: "anonyme without digits", anonymous: true, id: "p4", expected: "Anonymous" },
                { tag: "first digits of the name", anonymous: true, id: "p7", expected: "Anonymous 7" },
                { tag: "masked, other case and space", anonymous: true, id: "p5", expected: "Masked device" },
                { tag: "masked, in French", anonymous: true, id: "p6", expected: "Masked device" },
                { tag: "empty name by position", anonymous: true, id: "p8", expected: "Anonymous 8" }
            ]
        }

        function test_labels(data) {
            TestSupport.joinSession({ id: "s1", code: "123-ABC", anonymous: data.anonymous, participants: root.people })
            tryVerify(() => item(data.id) !== null)
            compare(shownName(data.id), data.expected)
        }

        function test_initials_data() {
            return [
                { tag: "two words", label: "Ada Lovelace", expected: "AL" },
                { tag: "three words", label: "jean paul sartre", expected: "JP" },
                { tag: "one word", label: "proton", expected: "P" },
                { tag: "empty", label: "", expected: "?" },
                { tag: "trimmed", label: "  ada lovelace ", expected: "AL" },
                { tag: "double space leaves an empty piece", label: "ada  lovelace", expected: "A" },
                { tag: "Arabic", label: "مجهول 3", expected: "م3" }
            ]
        }

        function test_initials(data) {
            compare(session.participants.initials(data.label), data.expected)
        }

        function test_avatar() {
            TestSupport.joinSession({ id: "s1", code: "123-ABC", participants: root.people })
            tryVerify(() => item("p8") !== null)
            compare(findChild(item("p8"), "initials").text, "?")
            verify(findChild(item("p8"), "receiveOnlyBadge").visible)
            verify(!findChild(item("p0"), "receiveOnlyBadge").visible)
            verify(Qt.colorEqual(findChild(item("p8"), "ring").border.color, "#9E9E9E"))
            verify(Qt.colorEqual(findChild(item("p0"), "ring").border.color, "#2ECC71"))
            // The same id keeps its colours; the pair is one of eight.
            const slot = item("p3").colorSlot
            verify(slot >= 0 && slot < 8)
            TestSupport.joinSession({ id: "s2", code: "456-DEF", participants: root.people.slice().reverse() })
            tryVerify(() => item("p3") !== null && item("p3").colorSlot === slot)
        }
    }
}
