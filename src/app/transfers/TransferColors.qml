pragma Singleton
import QtQuick
import VelaCast.Shell

// The colours of transfer statuses and directions.
QtObject {
    readonly property color received: "#2ECC71"
    readonly property color pending: "#FB8C00"
    readonly property color completed: "#43A047"
    readonly property color failed: "#E53935"
    readonly property color cancelled: "#9E9E9E"
    readonly property color error: "#D32F2F"

    // `status` is a status name ("inProgress").
    function statusColor(status) {
        switch (status) {
        case "pending": return pending
        case "inProgress": return Theme.primary
        case "completed": return completed
        case "failed": return failed
        case "cancelled": return cancelled
        }
        return Theme.primary
    }
}
