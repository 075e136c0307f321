import QtQuick
import QtQuick.Controls
import QtTest
import VelaCast.Session
import VelaCast.Transfers
import VelaCastTest

// The recipient dialog, the two offer sheets with their texts and answers, and the session screen's refusals.
Item {
    id: root
    width: 420
    height: 640

    readonly property var me: { "id": "me", "name": "Bravo", "local": true }

    Component {
        id: recipientsComponent
        RecipientDialog {}
    }
    Component {
        id: singleComponent
        FileOfferSheet {}
    }
    Component {
        id: batchComponent
        BatchOfferSheet {}
    }
    Component {
        id: senderComponent
        TransferSendController {}
    }

    SignalSpy { id: chosen; signalName: "chosen" }
    SignalSpy { id: answered; signalName: "answered" }
    SignalSpy { id: messages; signalName: "message" }

    TestCase {
        name: "TransferDialogs"
        when: windowShown

        function init() {
            TestSupport.leaveSession()
            chosen.clear()
            answered.clear()
        }

        function button(item, name) {
            const found = findChild(item, name)
            verify(found, name)
            return found
        }

        function openRecipients() {
            const dialog = createTemporaryObject(recipientsComponent, root, {
                recipients: [{ id: "a", name: "Alpha" }, { id: "c", name: "Charlie" }] })
            chosen.target = dialog
            dialog.open()
            tryCompare(dialog, "opened", true)
            return dialog
        }

        function test_recipientsAllCheckedAtFirst() {
            const dialog = openRecipients()
            compare(dialog.checkedIds, ["a", "c"])
            mouseClick(button(dialog.footer, "sendToRecipientsButton"))
            compare(chosen.count, 1)
            compare(chosen.signalArguments[0][0], ["a", "c"])
            tryCompare(dialog, "visible", false)
        }

        function test_recipientsNoneCheckedSendsNothing() {
            const dialog = openRecipients()
            dialog.toggle("a")
            dialog.toggle("c")
            compare(dialog.checkedIds, [])
            mouseClick(button(dialog.footer, "sendToRecipientsButton"))
            compare(chosen.count, 0)
            verify(dialog.visible)
            // Checking one again keeps the list's order.
            dialog.toggle("c")
            dialog.toggle("a")
            compare(dialog.checkedIds, ["a", "c"])
        }

        function test_recipientsCancelled() {
            const dialog = openRecipients()
            mouseClick(button(dialog.footer, "cancelRecipientsButton"))
            tryCompare(dialog, "visible", false)
            compare(chosen.count, 0)
        }

        function test_singleOfferSheet_data() {
            return [
                { tag: "full", offer: { type: "file_offer", transferId: "t", fromName: "Alpha", fileName: "r.pdf", size: 1536 },
                  message: "Alpha wants to send you a file:", name: "r.pdf", size: "Size: 1.5 KB" },
                { tag: "defaults", offer: { type: "file_offer" },
                  message: "User wants to send you a file:", name: "file", size: "Size: 0 B" }
            ]
        }
        function test_singleOfferSheet(data) {
            const sender = createTemporaryObject(senderComponent, root)
            const sheet = createTemporaryObject(singleComponent, root,
                                                { details: sender.describeOffer(data.offer, false) })
            sheet.open()
            tryCompare(sheet, "opened", true)
            compare(findChild(sheet, "offerMessage").text, data.message)
            compare(findChild(sheet, "offerFileName").text, data.name)
            compare(findChild(sheet, "offerSize").text, data.size)
        }

        // Only the buttons close a sheet: not a click outside, not Escape.
        function test_batchOfferSheetAnswers_data() {
            return [ { tag: "accept all", button: "acceptOfferButton", accept: true },
                     { tag: "decline", button: "declineOfferButton", accept: false } ]
        }
        function test_batchOfferSheetAnswers(data) {
            const sender = createTemporaryObject(senderComponent, root)
            const offer = { type: "file_offer_batch", batchId: "b", fromName: "Alpha",
                            files: [{ relativePath: "Trip/a.jpg", size: 1024 }, { fileName: "b.jpg", size: 2048 }] }
            const sheet = createTemporaryObject(batchComponent, root,
                                                { details: sender.describeOffer(offer, true) })
            answered.target = sheet
            sheet.open()
            tryCompare(sheet, "opened", true)
            compare(findChild(sheet, "offerMessage").text, "Alpha wants to send you 2 file(s):")
            compare(findChild(sheet, "offerTotal").text, "\u{1F4E6} Total: 3.0 KB")
            compare(findChild(sheet, "offerFiles").count, 2)
            mouseClick(root, 5, 5)
            keyClick(Qt.Key_Escape)
            verify(sheet.visible)
            compare(answered.count, 0)
            mouseClick(button(sheet, data.button))
            compare(answered.count, 1)
            compare(answered.signalArguments[0][0], data.accept)
            tryCompare(sheet, "visible", false)
        }

        function test_refusalsBeforeAnyPicker_data() {
            return [
                { tag: "no session", session: null, error: "No active session." },
                { tag: "only receive-only others",
                  session: { id: "s", participants: [root.me, { id: "r", name: "R", receiveOnly: true }] },
                  error: "Other participants are in \"Receive only\" mode." },
                { tag: "alone", session: { id: "s", participants: [root.me] }, error: "No other participants available." }
            ]
        }
        function test_refusalsBeforeAnyPicker(data) {
            if (data.session)
                TestSupport.joinSession(data.session)
            const sender = createTemporaryObject(senderComponent, root)
            compare(sender.prepareSend().error, data.error)
        }

        // What is dropped on the window goes out as "Files" and "Folder" send it: loose files under their names,
        // a folder's files under the folder's name, in path order; an empty folder is refused.
        function test_droppedFilesAndFolders() {
            TestSupport.joinSession({ id: "s", participants: [root.me, { id: "a", name: "Alpha" }] })
            const root1 = TestSupport.makeFiles(["loose.txt", "Trip/z.txt", "Trip/sub/b.txt"])
            const sender = createTemporaryObject(senderComponent, root)
            messages.target = sender
            messages.clear()
            sender.sendDropped(["a"], ["file://" + root1 + "/loose.txt", "file://" + root1 + "/Trip"])
            tryVerify(() => TestSupport.transferNames().length === 3, 3000)
            compare(TestSupport.transferNames(), ["loose.txt", "Trip/sub/b.txt", "Trip/z.txt"])
            tryCompare(messages, "count", 1)
            compare(messages.signalArguments[0][0], "Sending in progress...")
        }

        function test_droppedEmptyFolder() {
            TestSupport.joinSession({ id: "s", participants: [root.me, { id: "a", name: "Alpha" }] })
            const root1 = TestSupport.makeFiles(["Empty/"])
            const sender = createTemporaryObject(senderComponent, root)
            messages.target = sender
            messages.clear()
            sender.sendDropped(["a"], ["file://" + root1 + "/Empty"])
            tryCompare(messages, "count", 1)
            compare(messages.signalArguments[0][0], "The selected folder is empty.")
            wait(100)
            compare(TestSupport.transferNames(), [])
        }

        function test_eligibleRecipientsInSessionOrder() {
            TestSupport.joinSession({ id: "s", participants: [{ id: "c", name: "Charlie" }, root.me,
                                                              { id: "r", name: "R", receiveOnly: true },
                                                              { id: "a", name: "Alpha" }] })
            const sender = createTemporaryObject(senderComponent, root)
            const check = sender.prepareSend()
            compare(check.error, undefined)
            compare(check.recipients.map(r => r.id), ["c", "a"])
        }
    }
}
