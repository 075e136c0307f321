import QtQuick
import QtTest
import VelaCast.Transfers
import VelaCastTest

// The transfers panel on the session's state: the empty card, the filters with their counts, the sections, the
// cards' buttons, and the summary card.
Item {
    id: root
    width: 420
    height: 640

    readonly property var me: { "id": "me", "name": "Bravo", "local": true }
    readonly property var peer: { "id": "peer", "name": "Alpha" }

    Component {
        id: panelComponent
        Item {
            anchors.fill: parent
            property alias viewModel: vm
            property alias panel: panel
            property alias spotlight: spot
            TransfersViewModel { id: vm }
            TransferSpotlight { id: spot; width: parent.width; spotlight: vm.spotlight }
            TransfersPanel { id: panel; viewModel: vm; y: 200; width: parent.width; height: 440 }
        }
    }

    TestCase {
        name: "TransfersPanel"
        when: windowShown

        function init() {
            TestSupport.leaveSession()
            TestSupport.joinSession({ id: "s", code: "111-AAA", participants: [root.me, root.peer] })
        }

        // The cards of the list's rows, in row order.
        function visibleCards(view) {
            const list = findChild(view.panel, "transferList")
            list.forceLayout()
            const cards = []
            for (let i = 0; i < list.count; ++i) {
                const card = list.itemAtIndex(i)
                verify(card, "card " + i)
                cards.push(card)
            }
            return cards
        }

        function test_emptyPanel() {
            const view = createTemporaryObject(panelComponent, root)
            verify(findChild(view.panel, "noTransfersCard").visible)
            verify(!findChild(view.panel, "transferFilters").visible)
            compare(findChild(view.spotlight, "spotlightIdleTitle").text, "Ready to share")
        }

        function test_filtersAndSections() {
            TestSupport.addTransfer({ id: "r1", name: "photo.jpg", received: true, status: "completed",
                                      transferred: 1024, savePath: "/tmp/photo.jpg", createdMs: 1000 })
            TestSupport.addTransfer({ id: "s1", name: "old.txt", status: "completed", transferred: 1024, createdMs: 2000 })
            TestSupport.addTransfer({ id: "s2", name: "new.txt", status: "inProgress", transferred: 512, createdMs: 3000 })
            const view = createTemporaryObject(panelComponent, root)
            const all = findChild(view.panel, "filterAll")
            const received = findChild(view.panel, "filterReceived")
            const sent = findChild(view.panel, "filterSent")
            compare(all.count, 3)
            compare(received.count, 1)
            compare(sent.count, 2)
            verify(all.selected)

            let cards = visibleCards(view)
            compare(cards.map(c => c.fileName), ["photo.jpg", "new.txt", "old.txt"])
            // A completed received file with a path: folder button, no cancel. A running sent one: cancel only.
            verify(findChild(cards[0], "openFolderButton").visible)
            verify(!findChild(cards[0], "cancelTransferButton").visible)
            verify(findChild(cards[1], "cancelTransferButton").visible)
            verify(!findChild(cards[1], "openFolderButton").visible)
            verify(!findChild(cards[2], "cancelTransferButton").visible)
            compare(findChild(cards[1], "transferDetails").text, "\u2192 Alpha \u2022 512 B/1.0 KB")
            compare(findChild(cards[1], "transferStatus").text, "In progress")

            mouseClick(sent)
            verify(sent.selected && !all.selected)
            cards = visibleCards(view)
            compare(cards.map(c => c.fileName), ["new.txt", "old.txt"])
            mouseClick(received)
            cards = visibleCards(view)
            compare(cards.map(c => c.fileName), ["photo.jpg"])
        }

        function test_filterWithNothingInIt() {
            TestSupport.addTransfer({ id: "r1", received: true })
            const view = createTemporaryObject(panelComponent, root)
            mouseClick(findChild(view.panel, "filterSent"))
            verify(findChild(view.panel, "transferFilters").visible)
            verify(findChild(view.panel, "noFilteredTransfers").visible)
            verify(!findChild(view.panel, "transferList").visible)
        }

        function test_cardsFollowTheState() {
            TestSupport.addTransfer({ id: "r1", name: "a.bin", received: true, status: "completed", savePath: "" ,
                                      error: "size_mismatch" })
            const view = createTemporaryObject(panelComponent, root)
            let card = visibleCards(view)[0]
            // Completed but without a path: nothing to open.
            verify(!findChild(card, "openFolderButton").visible)
            compare(card.canOpenFile, false)
            compare(findChild(card, "transferError").text, "Size mismatch")
            TestSupport.addTransfer({ id: "s9", name: "b.bin", status: "pending", transferred: 0, createdMs: 5000 })
            compare(visibleCards(view).length, 2)
            compare(view.spotlight.spotlight.kind, "transfer")
            compare(findChild(view.spotlight, "spotlightFileName").text, "b.bin")
        }

        function test_cancelMarksASentTransferCancelled() {
            TestSupport.addTransfer({ id: "s1", name: "big.iso", status: "inProgress", size: 1048576, transferred: 1024 })
            const view = createTemporaryObject(panelComponent, root)
            const card = visibleCards(view)[0]
            mouseClick(findChild(card, "cancelTransferButton"))
            tryVerify(() => TestSupport.transferStatus("s1") === "cancelled", 2000)
        }

        // Received files are announced on the desktop only while the window is not active; files that arrive
        // together share one notice.
        function test_noticesOfReceivedFiles() {
            TestSupport.addTransfer({ id: "r1", name: "photo.jpg", received: true, status: "inProgress" })
            TestSupport.addTransfer({ id: "r2", name: "a.txt", received: true, status: "inProgress" })
            TestSupport.addTransfer({ id: "r3", name: "b.txt", received: true, status: "inProgress" })
            const view = createTemporaryObject(panelComponent, root)
            TestSupport.recordNotices(view.viewModel)
            TestSupport.updateTransfer("r1", "completed", { transferred: 1024, savePath: "/save/photo.jpg" })
            wait(1500)
            compare(TestSupport.notices().length, 0)

            view.viewModel.windowActive = false
            TestSupport.updateTransfer("r2", "completed", { transferred: 1024, savePath: "/save/a.txt" })
            tryVerify(() => TestSupport.notices().length === 1, 3000)
            let notice = TestSupport.notices()[0]
            compare(notice.title, "File received")
            compare(notice.body, "a.txt from Alpha")
            compare(notice.actionLabel, "Open folder")

            TestSupport.addTransfer({ id: "r4", name: "c.txt", received: true, status: "inProgress" })
            TestSupport.updateTransfer("r3", "completed", { transferred: 1024, savePath: "/save/b.txt" })
            TestSupport.updateTransfer("r4", "completed", { transferred: 1024, savePath: "/save/c.txt" })
            tryVerify(() => TestSupport.notices().length === 2, 3000)
            notice = TestSupport.notices()[1]
            compare(notice.body, "2 files from Alpha")
            verify(notice.actionKey !== TestSupport.notices()[0].actionKey)
        }

        function test_offerTakesTheSummaryCard() {
            TestSupport.addTransfer({ id: "s1", status: "inProgress" })
            const view = createTemporaryObject(panelComponent, root)
            TestSupport.addFileOffer({ type: "file_offer_batch", batchId: "b", fromName: "Alpha", fileCount: 2,
                                       files: [{ relativePath: "Trip/a.jpg", size: 10 }, { fileName: "b.jpg", size: 5 }] })
            compare(view.spotlight.spotlight.kind, "offer")
            compare(view.spotlight.spotlight.firstName, "Trip/a.jpg")
            compare(view.spotlight.spotlight.more, 1)
        }
    }
}
