// velacast-hub-probe: the session hub alone, serving a standby session on a loopback port, so that tests can drive
// it as a peer would and watch the process from outside (its memory in /proc, whether it survives).
//
// Arguments: [--port N]  the port to listen on (default 0: a free one)
// Commands:  {"cmd":"quit"} -> exits (also when standard input closes)
// Unprompted: {"event":"listening","port":n,"pid":n} once the hub serves, or {"event":"failed"} and exit 1.

#include "hub/localtransportservice.h"
#include "model/participant.h"
#include "model/session.h"
#include "presence/discoveryservice.h"
#include "probeio.h"

#include <QCoreApplication>

#include <QCoroTask>

using namespace velacast;
using namespace Qt::StringLiterals;
using velacast::probe::emitJson;

namespace {

QCoro::Task<> serve(LocalTransportService *hub)
{
    const Participant host(u"probe-host"_s, u"Probe"_s, ParticipantRole::host, ParticipantStatus::connected, true,
                           u"127.0.0.1"_s);
    const Session session(u"1700000000000"_s, u"482-QWE"_s, std::nullopt, true, false, {host}, {}, DateTime::now(),
                          std::nullopt, u"127.0.0.1"_s);
    if (!co_await hub->advertiseSession(session)) {
        emitJson({{"event", "failed"}});
        QCoreApplication::exit(1);
        co_return;
    }
    emitJson({{"event", "listening"}, {"port", hub->serverPort()}, {"pid", QCoreApplication::applicationPid()}});
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    LocalTransportService::Options options;
    options.port = 0;
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype port = arguments.indexOf(u"--port"_s);
    if (port >= 0 && port + 1 < arguments.size())
        options.port = quint16(arguments.at(port + 1).toUInt());
    LocalTransportService hub(nullptr, {}, options);
    probe::StdinCommands commands(
        &hub,
        [](const Json &command) {
            if (command.value("cmd", std::string()) == "quit")
                QCoreApplication::quit();
        },
        [] { QCoreApplication::quit(); });
    serve(&hub);
    return QCoreApplication::exec();
}
