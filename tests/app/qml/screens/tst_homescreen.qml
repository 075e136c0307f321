import QtQuick
import QtTest
import VelaCast.Home
import VelaCastTest

// The home screen's nearby devices, joining one, and the banner of a session in progress.
Item {
    id: root
    width: 400
    height: 700

    Component {
        id: screenComponent
        HomeScreen { anchors.fill: parent }
    }

    SignalSpy { id: opened; signalName: "openSessionRequested" }

    TestCase {
        name: "HomeScreen"
        when: windowShown

        property var home: null

        function initTestCase() {
            TestSupport.startDeviceService()
            tryVerify(() => TestSupport.deviceServiceStarted(), 5000)
        }

        function init() {
            TestSupport.leaveSession()
            const screen = createTemporaryObject(screenComponent, root)
            home = findChild(screen, "homeViewModel")
            verify(home)
            opened.target = home
            opened.clear()
            home.refreshDiscovery()
        }

        function find(session) {
            TestSupport.discover(Object.assign({ port: 49494 }, session))
        }

        function test_labels() {
            find({ id: "s1", code: "111-AAA", host: "192.168.77.50", name: "Studio" })
            find({ id: "s2", code: "222-BBB", host: "192.168.77.51", name: "" })
            compare(home.nearbyDevices.length, 2)
            compare(home.nearbyDevices[0].label, "Studio")
            compare(home.nearbyDevices[1].label, "VelaCast 222-BBB")
            // Refreshing empties the list at once.
            home.refreshDiscovery()
            compare(home.nearbyDevices.length, 0)
        }

        function test_unresolvedHost_data() {
            return [
                { tag: "unknown", host: "unknown" },
                { tag: "Unknown with spaces", host: " UNKNOWN " },
                { tag: "blank", host: "   " }
            ]
        }

        function test_unresolvedHost(data) {
            find({ id: "s1", code: "111-AAA", host: data.host, name: "Studio" })
            verify(!home.joinNearbyDevice(0))
            compare(TestSupport.sessionCode(), "")
            compare(opened.count, 0)
            verify(!home.isNavigating)
        }

        function test_join() {
            find({ id: "s1", code: "111-AAA", host: " 192.168.77.50 ", name: "Studio" })
            verify(home.joinNearbyDevice(0))
            compare(TestSupport.sessionCode(), "111-AAA")
            compare(opened.count, 1)
            verify(home.isNavigating)
            // The session screen is open: a second request opens nothing more.
            home.resumeCurrentSession()
            compare(opened.count, 1)
            home.sessionScreenClosed()
            verify(!home.isNavigating)
        }

        function test_banner() {
            TestSupport.joinSession({ id: "s", code: "482-QWE", participants: [{ id: "me", name: "Me", local: true }] })
            verify(!home.sessionInProgress)
            TestSupport.joinSession({ id: "s", code: "482-QWE", participants: [{ id: "me", name: "Me", local: true },
                                                                             { id: "g", name: "Guest" }] })
            verify(home.sessionInProgress)
            compare(home.sessionInProgressCode, "482-QWE")
            home.endCurrentSession()
            verify(!home.sessionInProgress)
            compare(TestSupport.sessionCode(), "")
        }
    }
}
