import QtQuick
import QtTest
import VelaCast.Session
import VelaCastTest

// The session screen's title and the events its view model derives from the session state.
Item {
    id: root
    width: 400
    height: 700

    readonly property var me: { "id": "me", "name": "Bravo", "local": true }
    readonly property var host: { "id": "host", "name": "Alpha" }

    Component {
        id: screenComponent
        SessionScreen { anchors.fill: parent }
    }

    Component {
        id: buttonComponent
        CompactActionButton { width: 72 }
    }

    Component {
        id: modelComponent
        SessionViewModel {}
    }

    SignalSpy { id: offers; signalName: "fileOfferArrived" }
    SignalSpy { id: expand; signalName: "expandTransfersRequested" }
    SignalSpy { id: shares; signalName: "screenShareOfferArrived" }
    SignalSpy { id: hostLeft; signalName: "hostLeft" }
    SignalSpy { id: left; signalName: "left" }
    SignalSpy { id: toggled; signalName: "receiveOnlyToggled" }

    TestCase {
        name: "SessionScreen"
        when: windowShown

        property var model: null

        function init() {
            TestSupport.leaveSession()
        }

        function cleanup() {
            if (model)
                model.destroy()
            model = null
        }

        // A view model listening from now on.
        function listeningModel() {
            model = createTemporaryObject(modelComponent, root)
            for (const spy of [offers, expand, shares, hostLeft, left, toggled]) {
                spy.target = model
                spy.clear()
            }
            model.registerListeners()
            return model
        }

        function test_title_data() {
            return [
                { tag: "room code", session: { id: "s", code: "482-QWE", name: "Session 482-QWE" }, expected: "482-QWE" },
                { tag: "name without code", session: { id: "s", code: "", name: "Friday" }, expected: "Friday" },
                { tag: "neither", session: { id: "s", code: "" }, expected: "Session in progress" }
            ]
        }

        function test_title(data) {
            const session = Object.assign({ participants: [root.me, root.host] }, data.session)
            TestSupport.joinSession(session)
            const screen = createTemporaryObject(screenComponent, root)
            compare(findChild(screen, "sessionTitle").text, data.expected)
            compare(findChild(screen, "participantsHeading").text, "Participants (2)")
        }

        function test_compactButtonCutsLongLabels() {
            const whole = "Send every photo of the holidays"
            const button = createTemporaryObject(buttonComponent, root, { text: whole })
            const label = findChild(button, "actionLabel")
            verify(label.truncated)
            compare(label.lineCount, 1)
            compare(label.text, whole)
        }

        function test_hostLeaving() {
            TestSupport.joinSession({ id: "s", code: "482-QWE", participants: [root.me, root.host] })
            listeningModel()
            TestSupport.hostLeaves()
            compare(hostLeft.count, 1)
            tryCompare(left, "count", 1)
            verify(!TestSupport.hasSession())
            // Clearing the state drops the other participants too: that asks for a second leave, which is ignored.
            wait(50)
            compare(left.count, 1)
        }

        function test_lastOtherParticipantGoing() {
            TestSupport.joinSession({ id: "s", code: "482-QWE",
                                      participants: [root.me, root.host, { id: "g2", name: "Charlie" }] })
            listeningModel()
            TestSupport.removeParticipant("g2")
            wait(50)
            compare(left.count, 0)
            TestSupport.removeParticipant("host")
            tryCompare(left, "count", 1)
            compare(hostLeft.count, 0)
            verify(!TestSupport.hasSession())
        }

        function test_fileOffersShownOncePerKey() {
            TestSupport.joinSession({ id: "s", code: "482-QWE", participants: [root.me, root.host] })
            listeningModel()
            const batch = { type: "file_offer_batch", batchId: "b1", fromName: "Alpha", files: [] }
            TestSupport.addFileOffer(batch)
            TestSupport.addFileOffer(batch)
            TestSupport.addFileOffer({ type: "file_offer", transferId: "t1", fileName: "a.txt", size: 3 })
            TestSupport.addFileOffer({ type: "file_offer", fileName: "nokey.txt" })
            compare(offers.count, 2)
            compare(offers.signalArguments[0][0].batchId, "b1")
            compare(offers.signalArguments[0][1], true)
            compare(offers.signalArguments[1][0].transferId, "t1")
            compare(offers.signalArguments[1][1], false)
            // Every change of the pending list opens the sheet, also for an offer that shows nothing.
            compare(expand.count, 4)
        }

        function test_offerPendingBeforeListening() {
            TestSupport.joinSession({ id: "s", code: "482-QWE", participants: [root.me, root.host] })
            TestSupport.addFileOffer({ type: "file_offer", transferId: "t0" })
            const m = listeningModel()
            compare(m.pendingFileOffers.length, 1)
            compare(offers.count, 0)
            TestSupport.addFileOffer({ type: "file_offer", transferId: "t1" })
            compare(offers.count, 2)
        }

        function test_screenShareOffers() {
            TestSupport.joinSession({ id: "s", code: "482-QWE", participants: [root.me, root.host] })
            listeningModel()
            TestSupport.setScreenShareOffer({ type: "screen_share_offer", offerId: "o1", fromName: "Alpha",
                                              port: 49600, width: 720, height: 1280 })
            TestSupport.setScreenShareOffer({ type: "screen_share_offer", offerId: "o1", fromName: "Alpha",
                                              port: 49600, width: 720, height: 1280, viewerRefreshMs: 150 })
            compare(shares.count, 1)
            const values = shares.signalArguments[0][0]
            compare(values.port, 49600)
            compare(values.hostAddress, "127.0.0.1")
            fuzzyCompare(values.aspectRatio, 720 / 1280, 1e-9)
            verify(values.refreshIntervalMs === undefined)
            // Without an offer id each delivery is shown.
            TestSupport.setScreenShareOffer({ type: "screen_share_offer", port: 49601, height: 0, width: 10 })
            wait(5)
            TestSupport.setScreenShareOffer({ type: "screen_share_offer", port: 49601, height: 0, width: 11 })
            compare(shares.count, 3)
            verify(shares.signalArguments[2][0].aspectRatio === undefined)
        }

        function test_receiveOnlyToggle() {
            const m = listeningModel()
            // Without a session: the message only.
            m.toggleReceiveOnly()
            compare(toggled.count, 1)
            compare(toggled.signalArguments[0][0], true)
            verify(!TestSupport.hasSession())

            TestSupport.joinSession({ id: "s", code: "482-QWE", participants: [root.me, root.host] })
            m.toggleReceiveOnly()
            verify(TestSupport.localIsReceiveOnly())
            verify(m.isReceiveOnly)
            m.toggleReceiveOnly()
            verify(!TestSupport.localIsReceiveOnly())
            compare(toggled.signalArguments[2][0], false)
        }
    }
}
