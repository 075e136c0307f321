#pragma once

#include "support/browsedservice.h"
#include "support/lineprocess.h"
#include "support/testlan.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace velacast::test {

// The avahi command-line tools as peers inside a host of the test LAN.

// A running `avahi-browse -rp _velacast._tcp` in one host.
[[nodiscard]] std::unique_ptr<LineProcess> startBrowser(const TestLan &lan, int host);

// The first resolved service at line `from` or later whose TXT `id` is `txtId`.
[[nodiscard]] std::optional<BrowsedService> waitForBrowsed(LineProcess &browser, const QString &txtId, int timeoutMs,
                                                           qsizetype from = 0);

// An `avahi-publish -s` in one host, as another implementation of the protocol would advertise itself; nothing
// when the daemon did not establish it within 10 s.
[[nodiscard]] std::unique_ptr<LineProcess> publish(const TestLan &lan, int host, const QString &name, int port,
                                                   const QStringList &txt);

} // namespace velacast::test
