// velacast-device-probe: the application's core services (the same composition the program uses) with the device
// service started at once, reporting as JSON lines on stdout, so that tests can run it inside a host of the test
// LAN and watch its nearby list. Log lines of the core ("[DEVICE] ...", "[DNS-SD] ...") appear on stdout too; they
// do not start with "{".
//
// Arguments: [--health-ms N]  health-check interval (default: the product's)
// Commands:  {"cmd":"refresh"} -> {"event":"refreshed"}
//            {"cmd":"quit"}    -> exits
// Unprompted: {"event":"started","ok":bool,"deviceId":..,"deviceName":..,"localIp":..|null}
//             {"event":"standby","id":..,"code":..} on every standby session served and advertised
//             {"event":"nearby","devices":[{"id","name","host","port","code"}...]} on every change of the list

#include "session/deviceservice.h"
#include "session/serviceregistry.h"
#include "probeio.h"

#include <QCoreApplication>

#include <QCoroTask>


using namespace velacast;
using namespace Qt::StringLiterals;
using velacast::probe::emitJson;

namespace {

Json optionalText(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json(nullptr);
}

class Probe : public QObject
{
public:
    explicit Probe(ServiceRegistry::Options options)
        : m_services(systemBackends(), options)
        , m_commands(
              this, [this](const Json &command) { handle(command); }, [] { QCoreApplication::quit(); })
    {
        DeviceService *device = m_services.deviceService();
        connect(device, &DeviceService::standbyAdvertised, this, [](const QString &id, const QString &code) {
            emitJson({{"event", "standby"}, {"id", id.toStdString()}, {"code", code.toStdString()}});
        });
        connect(device, &DeviceService::nearbyDevicesChanged, this, [](const QList<NearbyDevice> &devices) {
            Json list = Json::array();
            for (const NearbyDevice &d : devices)
                list.push_back({{"id", d.id.toStdString()},
                                {"name", d.name.toStdString()},
                                {"host", d.host.toStdString()},
                                {"port", d.port},
                                {"code", d.code.toStdString()}});
            emitJson({{"event", "nearby"}, {"devices", list}});
        });
        start();
    }

private:
    QCoro::Task<> start()
    {
        DeviceService *device = m_services.deviceService();
        const bool ok = co_await device->start();
        emitJson({{"event", "started"},
                  {"ok", ok},
                  {"deviceId", optionalText(device->deviceId())},
                  {"deviceName", device->deviceName().toStdString()},
                  {"localIp", optionalText(device->localIp())}});
    }

    QCoro::Task<> refresh()
    {
        co_await m_services.deviceService()->refreshStandby();
        emitJson({{"event", "refreshed"}});
    }

    void handle(const Json &command)
    {
        const std::string cmd = command.value("cmd", std::string());
        if (cmd == "refresh")
            refresh();
        else if (cmd == "quit")
            QCoreApplication::quit();
    }

    ServiceRegistry m_services;
    probe::StdinCommands m_commands;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(u"VelaCast"_s);
    QCoreApplication::setOrganizationName(u"VelaCast"_s);
    ServiceRegistry::Options options;
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype health = arguments.indexOf(u"--health-ms"_s);
    if (health >= 0 && health + 1 < arguments.size())
        options.healthCheckInterval = std::chrono::milliseconds(arguments.at(health + 1).toInt());
    Probe probe(options);
    emitJson({{"event", "ready"}});
    return QCoreApplication::exec();
}
