import QtQuick
import QtTest
import VelaCast.Shell
import VelaCastTest

// Quick send's own rules: the send starts by itself two seconds after the device list last changed when exactly one
// device is in sight, a second device within those seconds stops it, it fires once per screen, and a device that
// never shows up in its own session ends the send with its message.
Item {
    id: root
    width: 400
    height: 600

    Component {
        id: modelComponent
        QuickSendViewModel {}
    }

    SignalSpy { id: finished; signalName: "finished" }

    TestCase {
        name: "QuickSend"
        when: windowShown

        function init() {
            TestSupport.leaveSession()
            TestSupport.forgetNearby()
            tryVerify(() => TestSupport.nearbyCount() === 0, 5000)
            TestSupport.share([{ uri: "file:///etc/hostname", displayName: "hostname" }])
            finished.clear()
        }

        function device(n) {
            return { id: "session-" + n, code: n + "00-AAA", host: "127.0.0." + (n + 1), port: TestSupport.closedPort(),
                     name: "Device " + n }
        }

        function test_secondDeviceStopsTheAutoSend() {
            const model = createTemporaryObject(modelComponent, root)
            TestSupport.discover(device(1))
            tryCompare(model.devices, "length", 1)
            wait(1000)
            TestSupport.discover(device(2))
            tryCompare(model.devices, "length", 2)
            wait(2500)
            verify(!model.isSending)
        }

        function test_autoSendOnceThenTheDevicesFailure() {
            const model = createTemporaryObject(modelComponent, root)
            finished.target = model
            TestSupport.discover(device(3))
            tryCompare(model.devices, "length", 1)
            wait(1500)
            verify(!model.isSending)
            tryCompare(model, "isSending", true, 2000)
            compare(model.targetDeviceId, "session-3")
            // Nobody answers in the device's session: after its polls the send fails and everything is dropped.
            tryCompare(finished, "count", 1, 20000)
            compare(finished.signalArguments[0][0],
                    "L'appareil distant n'est pas prêt. Vérifiez que VelaCast est ouvert sur l'autre appareil.")
            compare(finished.signalArguments[0][1], true)
            verify(!model.isSending)
            compare(ShareIntentController.hasPendingFiles, false)
            // The auto-send has fired: files shared again on this screen wait for a tap.
            TestSupport.share([{ uri: "file:///etc/hostname", displayName: "hostname" }])
            TestSupport.discover(device(4))
            wait(2500)
            verify(!model.isSending)
        }
    }
}
