// velacast-presence-probe: drives the DNS-SD service of the core from JSON lines on stdin and reports what happens
// as JSON lines on stdout, so that tests can run it inside a host of the test LAN. Log lines of the core
// ("[DNS-SD] ...") appear on stdout too; they do not start with "{".
//
// Commands: {"cmd":"advertise","id":..,"code":..,"name":..?,"deviceName":..?}  -> {"event":"advertised"}
//           {"cmd":"stopAdvertise"}                                         -> {"event":"stopped","ok":bool}
//           {"cmd":"discover"}            -> {"event":"subscribed","subscription":n}, then per session
//                                            {"event":"discovered","subscription":n,"id",..,"code","host","port","name"}
//           {"cmd":"known"}               -> {"event":"known","sessions":[...]}
//           {"cmd":"advanceClock","ms":n} moves the service's clock forward
//           {"cmd":"quit"}                -> disposes the service and exits
// Unprompted: {"event":"ready"} at start, {"event":"advertisement","published":name|null} on every change.

#include "model/json.h"
#include "model/participant.h"
#include "model/session.h"
#include "presence/avahidiscoveryservice.h"
#include "probeio.h"

#include <QCoreApplication>

#include <QCoroTask>

#include <chrono>
#include <map>

using namespace velacast;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using velacast::probe::emitJson;

namespace {

// Builds the session object used by both "discovered" events and the "known" list. A missing name
// becomes JSON null rather than being left out.
Json sessionJson(const DiscoveredSession &session)
{
    return Json{{"id", session.id.toStdString()},
                {"code", session.code.toStdString()},
                {"host", session.host.toStdString()},
                {"port", session.port},
                {"name", session.name ? Json(session.name->toStdString()) : Json(nullptr)}};
}

// Returns a null QString when the key is missing or its value is not a string, so malformed fields
// become empty text instead of stopping a command.
QString text(const Json &command, const char *key)
{
    const auto it = command.find(key);
    return it != command.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

class Probe : public QObject
{
public:
    // The service reads time through this lambda: steady-clock time plus m_clockOffset, so
    // advanceClock moves the service's clock without waiting. m_clockOffset is declared before
    // m_service, so it is initialised before the service can call the lambda.
    Probe()
        : m_service([this] { return std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                 + m_clockOffset; })
        , m_commands(
              this, [this](const Json &command) { handle(command); }, [this] { quit(); })
    {
        // Reports only real changes by comparing the published name with the last one sent. Since
        // m_lastPublished starts empty, a change that still leaves nothing published emits
        // nothing.
        connect(&m_service, &AvahiDiscoveryService::advertisementStateChanged, this, [this] {
            const auto name = m_service.publishedServiceName();
            if (name == m_lastPublished)
                return;
            m_lastPublished = name;
            emitJson({{"event", "advertisement"}, {"published", name ? Json(name->toStdString()) : Json(nullptr)}});
        });
        // Emitted from the constructor before the event loop runs, so it comes before every reply
        // to a command.
        emitJson({{"event", "ready"}});
    }

private:
    void handle(const Json &command)
    {
        const QString cmd = text(command, "cmd");
        if (cmd == u"advertise") {
            std::optional<QString> name;
            // "name" counts only when it is a string; otherwise the session has no name.
            if (command.contains("name") && command["name"].is_string())
                name = text(command, "name");
            QList<Participant> participants;
            // The participant is added whenever the key exists, even if its value is not a string,
            // in which case its name is empty.
            if (command.contains("deviceName"))
                participants.append(Participant(u"device-1"_s, text(command, "deviceName"), ParticipantRole::host,
                                                ParticipantStatus::connected, true));
            Session session(text(command, "id"), text(command, "code"), name, true, false, participants, {},
                            DateTime::now());
            advertise(std::move(session));
        } else if (cmd == u"stopAdvertise") {
            stopAdvertise();
        } else if (cmd == u"discover") {
            // Subscriptions are numbered from 1, and the number in every event tells tests which
            // discover command it belongs to.
            const int number = ++m_subscriptionCount;
            auto subscription = m_service.discover();
            connect(subscription.get(), &DiscoverySubscription::sessionDiscovered, this,
                    [number](const DiscoveredSession &session) {
                        Json event = sessionJson(session);
                        event["event"] = "discovered";
                        event["subscription"] = number;
                        emitJson(event);
                    });
            connect(subscription.get(), &DiscoverySubscription::failed, this,
                    [number] { emitJson({{"event", "failed"}, {"subscription", number}}); });
            // Kept in the map for the rest of the process, because dropping it would destroy the
            // subscription and its connections.
            m_subscriptions[number] = std::move(subscription);
            emitJson({{"event", "subscribed"}, {"subscription", number}});
        } else if (cmd == u"known") {
            Json sessions = Json::array();
            for (const DiscoveredSession &session : m_service.knownSessions())
                sessions.push_back(sessionJson(session));
            emitJson({{"event", "known"}, {"sessions", sessions}});
        } else if (cmd == u"advanceClock") {
            // A missing "ms" adds nothing, and offsets add up across commands.
            m_clockOffset += std::chrono::milliseconds(command.value("ms", 0));
        } else if (cmd == u"quit") {
            quit();
        }
    }

    // The session is taken by value, so the coroutine frame owns it across the suspension.
    QCoro::Task<> advertise(Session session)
    {
        co_await m_service.advertise(std::move(session));
        emitJson({{"event", "advertised"}});
    }

    QCoro::Task<> stopAdvertise()
    {
        const bool ok = co_await m_service.stopAdvertise();
        emitJson({{"event", "stopped"}, {"ok", ok}});
    }

    // Shared by the quit command and the end of standard input. The service is disposed before the
    // event loop is told to exit.
    QCoro::Task<> quit()
    {
        co_await m_service.dispose();
        QCoreApplication::quit();
    }

    std::chrono::milliseconds m_clockOffset{0};
    AvahiDiscoveryService m_service;
    probe::StdinCommands m_commands;
    std::optional<QString> m_lastPublished;
    int m_subscriptionCount = 0;
    // Owns every subscription created by "discover", keyed by its number.
    std::map<int, std::unique_ptr<DiscoverySubscription>> m_subscriptions;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The probe lives on main's stack for the whole event loop, and its constructor has already
    // printed the ready event.
    Probe probe;
    return QCoreApplication::exec();
}
