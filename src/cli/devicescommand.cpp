/*
 * Runs the devices command. It starts browsing, waits the given time, takes one snapshot of the
 * nearby devices sorted by name, and prints it in one of three forms: one JSON object per device,
 * tab-separated lines for scripts, or an aligned table on a terminal. If browsing cannot start, it
 * returns exitFailed without printing anything.
 */
#include "devicescommand.h"

#include "session/deviceservice.h"

#include <QCoroTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velacast::cli {

QCoro::Task<int> runDevices(ServiceRegistry *registry, Output output, std::chrono::milliseconds wait)
{
    DeviceService *devices = registry->deviceService();
    if (!co_await devices->startBrowsing())
        co_return exitFailed;
    // Devices that appear after this sleep are not listed. A wait of 0 lists only what is known
    // right after browsing starts.
    co_await QCoro::sleepFor(wait);

    QList<NearbyDevice> found = devices->nearbyDevices();
    // A stable sort keeps the service's order for names that compare equal under the locale.
    std::stable_sort(found.begin(), found.end(), [](const NearbyDevice &a, const NearbyDevice &b) {
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    if (output.json) {
        for (const NearbyDevice &device : std::as_const(found))
            output.event(deviceJson(device));
        co_return exitOk;
    }
    if (!output.terminal) {
        // For scripts: tab-separated, no header; the name is the one `send --to` takes.
        for (const NearbyDevice &device : std::as_const(found))
            output.line(device.name + u'\t' + device.host + u'\t' + QString::number(device.port) + u'\t'
                        + device.code);
        co_return exitOk;
    }
    if (found.isEmpty()) {
        output.line(u"No VelaCast device found nearby."_s);
        co_return exitOk;
    }
    // The widths start at the lengths of "NAME" and "ADDRESS", so no column is narrower than its
    // header. Each column gets two spaces of padding, and the port is padded to 7, the width of
    // "PORT   ".
    qsizetype nameWidth = 4, addressWidth = 7;
    for (const NearbyDevice &device : std::as_const(found)) {
        nameWidth = std::max(nameWidth, device.name.size());
        addressWidth = std::max(addressWidth, device.host.size());
    }
    output.line(u"NAME"_s.leftJustified(nameWidth + 2) + u"ADDRESS"_s.leftJustified(addressWidth + 2)
                + u"PORT   CODE"_s);
    for (const NearbyDevice &device : std::as_const(found))
        output.line(device.name.leftJustified(nameWidth + 2) + device.host.leftJustified(addressWidth + 2)
                    + QString::number(device.port).leftJustified(7) + device.code);
    co_return exitOk;
}

} // namespace velacast::cli
