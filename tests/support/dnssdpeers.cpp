/*
 * Drives the avahi command-line tools inside a test LAN host through LineProcess, for browsing and
 * publishing _velacast._tcp services.
 */
#include "support/dnssdpeers.h"

using namespace Qt::StringLiterals;

namespace velacast::test {

std::unique_ptr<LineProcess> startBrowser(const TestLan &lan, int host)
{
    return std::make_unique<LineProcess>(lan.commandIn(host, {u"avahi-browse"_s, u"-rp"_s, u"_velacast._tcp"_s}));
}

std::optional<BrowsedService> waitForBrowsed(LineProcess &browser, const QString &txtId, int timeoutMs, qsizetype from)
{
    std::optional<BrowsedService> found;
    // Lines that are not resolved "=" lines, or whose TXT id differs, are passed over; on timeout
    // found stays empty.
    browser.waitForLine(
        [&](const QByteArray &line) {
            const auto service = BrowsedService::parse(line);
            if (service && service->txt.value(u"id"_s) == txtId) {
                found = service;
                return true;
            }
            return false;
        },
        timeoutMs, from);
    return found;
}

std::unique_ptr<LineProcess> publish(const TestLan &lan, int host, const QString &name, int port,
                                     const QStringList &txt)
{
    auto publisher = std::make_unique<LineProcess>(lan.commandIn(
        host, QStringList{u"avahi-publish"_s, u"-s"_s, name, u"_velacast._tcp"_s, QString::number(port)} + txt));
    // Without an "Established" line within 10 s, the local unique_ptr is dropped and LineProcess's
    // destructor kills avahi-publish.
    if (!publisher->waitForLine([](const QByteArray &line) { return line.startsWith("Established"); }, 10000))
        return nullptr;
    return publisher;
}

} // namespace velacast::test
