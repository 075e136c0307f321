import QtQuick
import QtQuick.Controls
import QtTest
import VelaCast.Shell
import VelaCastTest

// Files shared by the desktop: which entries are taken, and how the root window's navigation answers them.
Item {
    id: root

    TestCase {
        name: "SharedFileEntries"

        readonly property var baselineFiles: [{ uri: "file:///tmp/base.txt", displayName: "base.txt" }]

        function init() {
            ShareIntentController.clear()
            TestSupport.share(baselineFiles)
            compare(ShareIntentController.files.length, 1)
        }

        // `expected`: the files taken ({displayName, uri, localPath, fileSize, mimeType}), or null when the call
        // changes nothing (the baseline stays).
        function test_entries_data() {
            const full = { uri: "file:///home/u/a%20b.txt", displayName: "a b.txt", localPath: "/home/u/a b.txt",
                           fileSize: "1024", mimeType: "text/plain" }
            return [
                { tag: "complete entry", entries: [full],
                  expected: [{ displayName: "a b.txt", uri: "file:///home/u/a%20b.txt", localPath: "/home/u/a b.txt",
                               fileSize: 1024, mimeType: "text/plain" }] },
                { tag: "texts trimmed", entries: [{ uri: "  file:///tmp/c  ", displayName: " c ", localPath: " /tmp/c ",
                                                     fileSize: " 7 ", mimeType: " image/png " }],
                  expected: [{ displayName: "c", uri: "file:///tmp/c", localPath: "/tmp/c", fileSize: 7,
                               mimeType: "image/png" }] },
                { tag: "empty optional texts absent", entries: [{ uri: "content://x/1", displayName: "one",
                                                                   localPath: "", mimeType: "  ", fileSize: "" }],
                  expected: [{ displayName: "one", uri: "content://x/1" }] },
                { tag: "size not a decimal integer", entries: [
                      { uri: "file:///a", displayName: "a", fileSize: "12kB" },
                      { uri: "file:///b", displayName: "b", fileSize: "-5" },
                      { uri: "file:///c", displayName: "c", fileSize: "0x10" },
                      { uri: "file:///d", displayName: "d", fileSize: "99999999999999999999999" }],
                  expected: [{ displayName: "a", uri: "file:///a" }, { displayName: "b", uri: "file:///b" },
                             { displayName: "c", uri: "file:///c" }, { displayName: "d", uri: "file:///d" }] },
                { tag: "null members absent", entries: [{ uri: "file:///n", displayName: "n", localPath: null,
                                                          fileSize: null, mimeType: null }],
                  expected: [{ displayName: "n", uri: "file:///n" }] },
                { tag: "invalid entries skipped, order kept", entries: [
                      { uri: "file:///first", displayName: "first" },
                      "file:///not-a-map",
                      { displayName: "no uri" },
                      { uri: "file:///no-name" },
                      { uri: "   ", displayName: "blank uri" },
                      { uri: "file:///blank-name", displayName: "   " },
                      { uri: "http://[::1", displayName: "not a URI" },
                      { uri: "file:///second", displayName: "second" }],
                  expected: [{ displayName: "first", uri: "file:///first" },
                             { displayName: "second", uri: "file:///second" }] },
                { tag: "only invalid entries", entries: [{ displayName: "x" }, 42, { uri: "file:///y" }],
                  expected: null },
                { tag: "empty list", entries: [], expected: null },
                { tag: "null", entries: null, expected: null },
                { tag: "a number among the texts fails the whole call", entries: [
                      { uri: "file:///ok", displayName: "ok" },
                      { uri: "file:///sized", displayName: "sized", fileSize: 12 }],
                  expected: null },
                { tag: "a list among the texts fails the whole call", entries: [
                      { uri: "file:///ok", displayName: ["ok"] }],
                  expected: null },
                { tag: "not a list", entries: "file:///tmp/x", expected: null },
            ]
        }

        function test_entries(data) {
            TestSupport.share(data.entries)
            const files = ShareIntentController.files
            if (data.expected === null) {
                compare(files.length, 1)
                compare(files[0].displayName, "base.txt")
                verify(ShareIntentController.hasPendingFiles)
                return
            }
            compare(files.length, data.expected.length)
            for (let i = 0; i < files.length; ++i) {
                const keys = ["displayName", "uri", "localPath", "fileSize", "mimeType"]
                for (const key of keys)
                    compare(files[i][key], data.expected[i][key], data.expected[i].displayName + " " + key)
            }
            verify(ShareIntentController.hasPendingFiles)
        }

        function test_clear() {
            ShareIntentController.clear()
            compare(ShareIntentController.files.length, 0)
            verify(!ShareIntentController.hasPendingFiles)
        }
    }

    TestCase {
        name: "RootNavigation"
        when: windowShown

        property var appWindow: null

        function init() {
            ShareIntentController.clear()
            const component = Qt.createComponent("qrc:/VelaCast/qml/VelaCastApp.qml")
            compare(component.status, Component.Ready, component.errorString())
            appWindow = createTemporaryObject(component, root)
            verify(appWindow)
            TestSupport.startShareIntentListener()
        }

        function stack() {
            return findChild(appWindow.contentItem, "rootNavigator")
        }

        function findChild(item, name) {
            if (item.objectName === name)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = findChild(item.children[i], name)
                if (found)
                    return found
            }
            return null
        }

        function test_startsHome() {
            compare(appWindow.title, "VelaCast")
            compare(stack().depth, 1)
            verify(stack().currentItem.toString().startsWith("HomeScreen"), stack().currentItem.toString())
        }

        function test_sharedFilesReplaceTheWholeStack() {
            verify(Navigator.pushNamed("/session"))
            tryCompare(stack(), "depth", 2)

            TestSupport.share([{ uri: "file:///tmp/one.txt", displayName: "one.txt" }])
            tryCompare(stack(), "busy", false)
            compare(stack().depth, 1)
            verify(stack().currentItem.toString().startsWith("QuickSendScreen"), stack().currentItem.toString())

            // More files while some are pending: no second navigation.
            verify(Navigator.pushNamed("/screen-share"))
            tryCompare(stack(), "depth", 2)
            TestSupport.share([{ uri: "file:///tmp/two.txt", displayName: "two.txt" }])
            tryCompare(stack(), "busy", false)
            compare(stack().depth, 2)
        }

        function test_closingQuickSendDropsTheFilesAndGoesHome() {
            TestSupport.share([{ uri: "file:///tmp/one.txt", displayName: "one.txt" }])
            tryVerify(() => stack().currentItem.toString().startsWith("QuickSendScreen"))
            tryCompare(stack(), "busy", false)
            stack().currentItem.closeScreen()
            verify(!ShareIntentController.hasPendingFiles)
            tryVerify(() => stack().currentItem.toString().startsWith("HomeScreen"))
            compare(stack().depth, 1)
        }

        function test_arabicMirrorsTheOpenScreen() {
            const home = stack().currentItem
            const button = findChild(home, "languageButton")
            verify(button)
            const before = button.mapToItem(appWindow.contentItem, 0, 0).x
            LocaleController.setLocale("ar")
            // Layouts place their items again on the next polish.
            tryVerify(() => button.mapToItem(appWindow.contentItem, 0, 0).x < before, 1000,
                      "the language button stays at " + button.mapToItem(appWindow.contentItem, 0, 0).x)
            compare(button.Accessible.name, "اللغة")
            LocaleController.setLocale("")
            compare(button.Accessible.name, "Language")
        }
    }
}
