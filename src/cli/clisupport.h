#pragma once

#include "model/json.h"
#include "model/nearbydevice.h"
#include "session/serviceregistry.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdio>
#include <optional>

namespace velacast::cli {

// Exit statuses of every command.
enum ExitStatus : int {
    exitOk = 0,
    exitFailed = 1, // a transfer failed or was refused, the device could not be found or reached
    exitUsage = 2,  // the command line or its paths are wrong
};

// How a command reports: lines for people (with live progress on a terminal) or one JSON object per line.
struct Output
{
    bool json = false;
    bool terminal = false; // the standard output is a terminal (and no JSON was asked for)

    // One line on the standard output of the program (see redirectCoreLog()).
    void line(const QString &text) const;
    void event(const Json &object) const;
    // One line on the standard error: "velacast-cli: <text>".
    static void error(const QString &text);
};

// The core writes its log lines to the standard output; the commands need it for themselves. From now on the
// program's own output goes to the original standard output, and the core's lines to the file named by
// $VELACAST_CLI_LOG (appended), or nowhere.
void redirectCoreLog();
// The stream of the program's own output.
FILE *programOutput();

// The services of the command-line program: those of the desktop program, with its own preferences and data folder
// (its own device id), an optional folder for received files and an optional device name.
[[nodiscard]] ServiceRegistry::Backends cliBackends(std::optional<QString> receiveFolder,
                                                    std::optional<QString> deviceName);

// Whether something accepts TCP connections at host:port within `timeout`; nothing, or the error text.
QCoro::Task<std::optional<QString>> probeTcp(QString host, int port, std::chrono::milliseconds timeout);
// Whether a direct receiver answers at host:port ("VelaCast direct receiver alive").
QCoro::Task<bool> receiverAnswers(QString host, int port, std::chrono::milliseconds timeout);

// "1.5 MB", "320 KB", "12 B" (decimal units).
[[nodiscard]] QString formatBytes(double bytes);
// "1:05", "1:02:03"; "--:--" when unknown.
[[nodiscard]] QString formatDuration(double seconds);

// A transfer's error text as a person reads it: the reasons that peers send become sentences; anything else stays.
[[nodiscard]] QString describeTransferError(const QString &error);

[[nodiscard]] Json deviceJson(const NearbyDevice &device);

} // namespace velacast::cli
