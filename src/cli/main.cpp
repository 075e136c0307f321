// velacast-cli: send and receive files from a terminal, with the same core as the desktop program.
#include "clisupport.h"
#include "devicescommand.h"
#include "receivecommand.h"
#include "sendcommand.h"
#include "terminationsignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <QCoroTask>

#include <functional>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace velacast;
using namespace velacast::cli;

namespace {

// Appended to the top-level description, so --help without a command lists the commands.
const QString kCommands = u"Commands:\n"
                          "  devices   list the VelaCast devices nearby\n"
                          "  send      send files and folders to a device\n"
                          "  receive   receive files until stopped\n"
                          "\n"
                          "Run \"velacast-cli COMMAND --help\" for the options of a command."_s;

// Prints the text on standard error with a pointer to --help and returns exitUsage (2), so main
// can return the result directly.
int usageError(const QString &text)
{
    Output::error(text + u" (see velacast-cli --help)"_s);
    return exitUsage;
}

// Runs the command from inside the event loop (an exit requested before exec() would be lost) and ends the program
// with its status.
void runToExit(std::function<QCoro::Task<int>()> command)
{
    // A zero-delay timer fires only once exec() is running. The lambda is a coroutine that awaits
    // the command and then ends the event loop with its status.
    QTimer::singleShot(0, QCoreApplication::instance(), [command = std::move(command)]() -> QCoro::Task<> {
        const int status = co_await command();
        QCoreApplication::exit(status);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // The program has its own settings and data folder (and so its own device id) beside the desktop program's.
    QCoreApplication::setApplicationName(u"velacast-cli"_s);
    QCoreApplication::setOrganizationName(u"VelaCast"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(VELACAST_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Send and receive files with VelaCast devices on the local network.\n\n"_s
                                     + kCommands);
    // Lets options come after positional arguments, as in "send a.txt --to NAME".
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption jsonOption(u"json"_s, u"Print one JSON object per line instead of text."_s);
    const QCommandLineOption waitOption(u"wait"_s, u"Look for devices for SECONDS (default 2)."_s, u"SECONDS"_s,
                                        u"2"_s);
    const QCommandLineOption toOption(u"to"_s,
                                      u"The device to send to: its name as \"devices\" prints it, its IPv4 address "
                                      "(optionally with :PORT) or its join link (velacast://join?...)."_s,
                                      u"TARGET"_s);
    const QCommandLineOption dirOption(u"dir"_s, u"Save received files into DIR (default: Downloads/VelaCast)."_s,
                                       u"DIR"_s);
    const QCommandLineOption nameOption(u"name"_s, u"Show this device as NAME (default: the computer's name)."_s,
                                        u"NAME"_s);
    parser.addPositionalArgument(u"command"_s, u"devices, send or receive"_s, u"COMMAND"_s);

    const QStringList arguments = QCoreApplication::arguments();
    // A first look finds the command; the options then depend on it.
    parser.parse(arguments);
    const QString command = parser.positionalArguments().value(0);
    // Clearing the generic argument lets each command's --help show its own positional names.
    parser.clearPositionalArguments();
    if (command == u"devices"_s) {
        parser.setApplicationDescription(u"List the VelaCast devices found nearby: name, address, hub port and "
                                         "room code, one per line."_s);
        parser.addPositionalArgument(u"devices"_s, QString(), u"devices"_s);
        parser.addOptions({waitOption, jsonOption});
    } else if (command == u"send"_s) {
        parser.setApplicationDescription(u"Send files and folders (with their structure) to a device: joins its "
                                         "session, sends, waits until every file arrived and leaves.\nExit status: "
                                         "0 when every file arrived, 1 when one failed or was refused, 2 for usage "
                                         "errors."_s);
        parser.addPositionalArgument(u"send"_s, QString(), u"send"_s);
        parser.addPositionalArgument(u"paths"_s, u"Files and folders to send."_s, u"PATH..."_s);
        parser.addOptions({toOption, jsonOption});
    } else if (command == u"receive"_s) {
        parser.setApplicationDescription(u"Receive files from the devices that join this one, until interrupted."_s);
        parser.addPositionalArgument(u"receive"_s, QString(), u"receive"_s);
        parser.addOptions({dirOption, nameOption, jsonOption});
    } else {
        // For a missing or unknown command the generic argument is put back, so help and error
        // text still describe COMMAND.
        parser.addPositionalArgument(u"command"_s, u"devices, send or receive"_s, u"COMMAND"_s);
    }
    // When parsing fails, --help still wins and shows help with status 0. Otherwise the parser's
    // error becomes a usage error.
    if (!parser.parse(arguments)) {
        if (parser.isSet(helpOption))
            parser.showHelp(exitOk);
        return usageError(parser.errorText());
    }
    // showHelp and showVersion end the process, so nothing below runs when either option is set.
    if (parser.isSet(helpOption))
        parser.showHelp(exitOk);
    if (parser.isSet(versionOption))
        parser.showVersion();
    if (command.isEmpty())
        return usageError(u"no command given (devices, send or receive)"_s);
    if (command != u"devices"_s && command != u"send"_s && command != u"receive"_s)
        return usageError(u"unknown command \"%1\" (devices, send or receive)"_s.arg(command));

    Output output;
    output.json = parser.isSet(jsonOption);
    // Checked before redirectCoreLog, while descriptor 1 is still the original output. With --json
    // the output never counts as a terminal.
    output.terminal = !output.json && ::isatty(STDOUT_FILENO);
    // Drops the command word itself.
    const QStringList rest = parser.positionalArguments().mid(1);

    std::optional<QString> receiveFolder;
    std::optional<QString> deviceName;
    std::chrono::milliseconds wait{2000};
    if (command == u"devices"_s) {
        if (!rest.isEmpty())
            return usageError(u"\"devices\" takes no arguments"_s);
        bool ok = false;
        const double seconds = parser.value(waitOption).toDouble(&ok);
        if (!ok || seconds < 0 || seconds > 3600)
            return usageError(u"--wait needs a number of seconds from 0 to 3600"_s);
        // --wait 1.5 gives 1500 ms; fractions of a millisecond are dropped.
        wait = std::chrono::milliseconds(qint64(seconds * 1000));
    } else if (command == u"send"_s) {
        if (!parser.isSet(toOption) || parser.value(toOption).trimmed().isEmpty())
            return usageError(u"send needs --to TARGET"_s);
        if (rest.isEmpty())
            return usageError(u"send needs at least one file or folder"_s);
    } else {
        if (!rest.isEmpty())
            return usageError(u"\"receive\" takes no arguments"_s);
        if (parser.isSet(dirOption)) {
            // The path is made absolute and cleaned, then created with its parents. The result of
            // mkpath is not checked; the directory and write test below catches a failure.
            const QString dir = QDir::cleanPath(QFileInfo(parser.value(dirOption)).absoluteFilePath());
            QDir().mkpath(dir);
            const QFileInfo info(dir);
            if (!info.isDir() || !info.isWritable())
                return usageError(u"cannot write into the folder %1"_s.arg(parser.value(dirOption)));
            receiveFolder = dir;
        }
        if (parser.isSet(nameOption)) {
            if (parser.value(nameOption).trimmed().isEmpty())
                return usageError(u"--name needs a name"_s);
            deviceName = parser.value(nameOption).trimmed();
        }
    }

    // Happens after every usage error and before the registry is built, so core log lines from
    // then on go to the log file or nowhere.
    redirectCoreLog();
    ServiceRegistry registry(cliBackends(receiveFolder, deviceName), ServiceRegistry::Options{});
    TerminationSignals terminationSignals;

    // Counts termination signals for send and receive. The first asks the command to wind down,
    // and the second ends the event loop at once.
    int interrupts = 0;
    std::unique_ptr<QObject> running;
    if (command == u"devices"_s) {
        // devices has nothing to wind down, so a signal ends it straight away with exitFailed.
        QObject::connect(&terminationSignals, &TerminationSignals::received, &application,
                         [] { QCoreApplication::exit(exitFailed); });
        runToExit([&registry, output, wait] { return runDevices(&registry, output, wait); });
    } else if (command == u"send"_s) {
        auto send = std::make_unique<SendCommand>(&registry, output, parser.value(toOption), rest);
        // The command object is the connection's context, so the handler goes away with it.
        QObject::connect(&terminationSignals, &TerminationSignals::received, send.get(), [&interrupts, raw = send.get()] {
            // A second Ctrl-C does not wait for the session to be left.
            if (++interrupts > 1)
                QCoreApplication::exit(exitFailed);
            raw->interrupt();
        });
        // Started through a raw pointer; ownership then moves into running, which stays alive for
        // the whole event loop.
        runToExit([raw = send.get()] { return raw->run(); });
        running = std::move(send);
    } else {
        auto receive = std::make_unique<ReceiveCommand>(&registry, output);
        QObject::connect(&terminationSignals, &TerminationSignals::received, receive.get(),
                         [&interrupts, raw = receive.get()] {
                             if (++interrupts > 1)
                                 QCoreApplication::exit(exitOk);
                             raw->stop();
                         });
        runToExit([raw = receive.get()] { return raw->run(); });
        running = std::move(receive);
    }
    const int status = QCoreApplication::exec();
    // Destroys the command here, while the registry and the signal source it was connected to
    // still exist.
    running.reset();
    return status;
}
