// Qt Quick tests of the home and session screens (tests/app/qml/screens/tst_*.qml): the home screen's nearby
// devices and banner, the session screen's view model events, its title and the participants strip, on a complete
// registry whose browsing and session state the tests drive. Sessions are joined as a guest of a hub that does not
// exist, so the coordinator keeps trying to reach it and changes nothing meanwhile.
#include "quickenginesetup.h"
#include "model/json.h"
#include "platform/systemdeviceinfo.h"
#include "presence/discoveredsession.h"
#include "session/deviceservice.h"
#include "session/serviceregistry.h"
#include "shell/appcontext.h"
#include "shell/shareintentchannel.h"
#include "support/recordingdiscoveryservice.h"

#include <QJsonDocument>
#include <QQmlEngine>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtQuickTest>

#include <list>
#include <memory>

using namespace Qt::StringLiterals;
using namespace velacast;
using namespace velacast::app;

namespace {

Json toJson(const QVariant &value)
{
    return Json::parse(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact).toStdString());
}

// A loopback port that nothing listens on.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

// The test's hands on the session state.
class TestSupport : public QObject
{
    Q_OBJECT
public:
    void use(ServiceRegistry *registry) { m_registry = registry; }

    // Joins a session as a guest: {id, code, name, anonymous, participants: [{id, name, local, receiveOnly,
    // disconnected}]}; the first participant marked local is this device (the first one when none is).
    Q_INVOKABLE void joinSession(const QVariantMap &values)
    {
        QList<Participant> participants;
        for (const QVariant &entry : values.value(u"participants"_s).toList()) {
            const QVariantMap p = entry.toMap();
            participants.append(Participant(p.value(u"id"_s).toString(), p.value(u"name"_s).toString(),
                                            ParticipantRole::guest,
                                            p.value(u"disconnected"_s).toBool() ? ParticipantStatus::disconnected
                                                                                : ParticipantStatus::connected,
                                            p.value(u"local"_s).toBool(), std::nullopt, std::nullopt,
                                            p.value(u"receiveOnly"_s).toBool()));
        }
        const auto local = std::find_if(participants.cbegin(), participants.cend(),
                                        [](const Participant &p) { return p.isLocalDevice(); });
        const std::optional<QString> name = values.contains(u"name"_s)
            ? std::optional(values.value(u"name"_s).toString())
            : std::nullopt;
        const Session session(values.value(u"id"_s).toString(), values.value(u"code"_s).toString(), name, false,
                              values.value(u"anonymous"_s).toBool(), participants, {}, DateTime::now(),
                              std::nullopt, u"127.0.0.1"_s, closedPort());
        controller()->joinSession(local != participants.cend() ? *local : participants.value(0), session);
    }
    // The device service runs, and browsing finds `session` ({id, code, host, port, name}).
    Q_INVOKABLE void startDeviceService() { m_registry->startDeviceService(); }
    Q_INVOKABLE bool deviceServiceStarted() const { return m_registry->deviceService()->isAdvertised(); }
    Q_INVOKABLE void discover(const QVariantMap &session)
    {
        auto *browser = static_cast<test::RecordingDiscoveryService *>(m_registry->browser());
        const std::optional<QString> name = session.contains(u"name"_s)
            ? std::optional(session.value(u"name"_s).toString())
            : std::nullopt;
        browser->find(DiscoveredSession{session.value(u"id"_s).toString(), session.value(u"code"_s).toString(),
                                        session.value(u"host"_s).toString(), session.value(u"port"_s).toInt(), name});
    }
    Q_INVOKABLE QString sessionCode() const
    {
        const auto &session = controller()->state().currentSession;
        return session ? session->code() : QString();
    }
    Q_INVOKABLE void removeParticipant(const QString &id) { controller()->removeParticipant(id); }
    Q_INVOKABLE void addFileOffer(const QVariantMap &offer) { controller()->addFileOffer(toJson(offer)); }
    Q_INVOKABLE void setScreenShareOffer(const QVariantMap &offer) { controller()->setScreenShareOffer(toJson(offer)); }
    Q_INVOKABLE void hostLeaves() { controller()->setSessionEndReason(); }
    Q_INVOKABLE void leaveSession() { controller()->leaveSession(); }
    Q_INVOKABLE bool hasSession() const { return controller()->state().currentSession.has_value(); }
    Q_INVOKABLE bool localIsReceiveOnly() const
    {
        const auto local = controller()->state().localParticipant();
        return local && local->isReceiveOnly();
    }

private:
    [[nodiscard]] SessionController *controller() const { return m_registry->sessionController(); }

    ServiceRegistry *m_registry = nullptr;
};

class Setup : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() { qmlRegisterSingletonInstance("VelaCastTest", 1, 0, "TestSupport", &m_support); }

    // Each test file gets its own engine with a fresh registry.
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        m_support.use(m_engines.prepare(engine));
    }

private:
    test::QuickEngineSetup m_engines;
    TestSupport m_support;
};

QUICK_TEST_MAIN_WITH_SETUP(screens, Setup)
#include "tst_screens.moc"
