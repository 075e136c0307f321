// Qt Quick tests of the transfers (tests/app/qml/transferscreens/tst_*.qml): the transfers panel with its filters,
// sections and cards, the summary card, the recipient dialog, the offer sheets and their answers, and the session
// screen's refusals to send, on a complete registry whose session state the tests drive. Sessions are joined as a
// guest of a hub that does not exist, so nothing else changes the state meanwhile.
#include "quickenginesetup.h"
#include "model/json.h"
#include "platform/systemdeviceinfo.h"
#include "session/serviceregistry.h"
#include "shell/appcontext.h"
#include "shell/shareintentchannel.h"
#include "platform/desktopnotifier.h"
#include "presence/discoveredsession.h"
#include "session/deviceservice.h"
#include "support/recordingdiscoveryservice.h"
#include "transfers/transfersviewmodel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

Participant participantOf(const QVariantMap &p)
{
    return Participant(p.value(u"id"_s).toString(), p.value(u"name"_s).toString(), ParticipantRole::guest,
                       ParticipantStatus::connected, p.value(u"local"_s).toBool(), std::nullopt, std::nullopt,
                       p.value(u"receiveOnly"_s).toBool());
}

// Keeps the notices instead of showing them.
class RecordingNotifier : public platform::DesktopNotifier
{
public:
    void notify(const QString &title, const QString &body, const QString &actionKey,
                const QString &actionLabel) override
    {
        notices.append(QVariantMap{{u"title"_s, title}, {u"body"_s, body}, {u"actionKey"_s, actionKey},
                                   {u"actionLabel"_s, actionLabel}});
    }
    QVariantList notices;
};

// The desktop side of the share channel, played by the test: nothing shared at start.
class TestShareChannel : public ShareIntentChannel
{
public:
    std::optional<QVariant> invokeMethod(const QString &method) override
    {
        return method == u"getInitialSharedFiles" ? std::optional(QVariant()) : std::nullopt;
    }
    void call(const QString &method, const QVariant &arguments) { Q_EMIT methodCalled(method, arguments); }
};

} // namespace

// The test's hands on the session state.
class TestSupport : public QObject
{
    Q_OBJECT
public:
    void use(ServiceRegistry *registry, TestShareChannel *channel)
    {
        m_registry = registry;
        m_channel = channel;
    }

    // The desktop shares files (file entries as the share channel carries them).
    Q_INVOKABLE void share(const QVariantList &entries) { m_channel->call(u"onSharedFiles"_s, entries); }
    // Browsing finds a nearby device's session: {id, code, host, port, name}.
    Q_INVOKABLE void discover(const QVariantMap &session)
    {
        auto *browser = static_cast<test::RecordingDiscoveryService *>(m_registry->browser());
        browser->find(DiscoveredSession{session.value(u"id"_s).toString(), session.value(u"code"_s).toString(),
                                        session.value(u"host"_s).toString(), session.value(u"port"_s).toInt(),
                                        session.value(u"name"_s).toString()});
    }
    // A fresh standby session: the nearby list starts empty again.
    Q_INVOKABLE void forgetNearby() { m_registry->deviceService()->refreshStandby(); }
    Q_INVOKABLE int nearbyCount() const { return int(m_registry->deviceService()->nearbyDevices().size()); }
    // A loopback port that nothing listens on.
    Q_INVOKABLE int closedPort() const { return ::closedPort(); }

    // {id, code, anonymous, participants: [{id, name, local, receiveOnly}]}.
    Q_INVOKABLE void joinSession(const QVariantMap &values)
    {
        QList<Participant> participants;
        for (const QVariant &entry : values.value(u"participants"_s).toList())
            participants.append(participantOf(entry.toMap()));
        const auto local = std::find_if(participants.cbegin(), participants.cend(),
                                        [](const Participant &p) { return p.isLocalDevice(); });
        const Session session(values.value(u"id"_s).toString(), values.value(u"code"_s).toString(), std::nullopt,
                              false, values.value(u"anonymous"_s).toBool(), participants, {}, DateTime::now(),
                              std::nullopt, u"127.0.0.1"_s, closedPort());
        controller()->joinSession(local != participants.cend() ? *local : participants.value(0), session);
    }
    Q_INVOKABLE void leaveSession() { controller()->leaveSession(); }
    // {id, name, received, status, size, transferred, createdMs, error, savePath, from: {id, name, local}}.
    Q_INVOKABLE void addTransfer(const QVariantMap &t)
    {
        const bool received = t.value(u"received"_s).toBool();
        const Participant other(u"peer"_s, u"Alpha"_s, ParticipantRole::guest, ParticipantStatus::connected, false);
        const Participant me(u"me"_s, u"Bravo"_s, ParticipantRole::guest, ParticipantStatus::connected, true);
        const Participant from = t.contains(u"from"_s) ? participantOf(t.value(u"from"_s).toMap())
                                                       : (received ? other : me);
        const qint64 size = t.value(u"size"_s, 1024).toLongLong();
        const qint64 transferred = t.value(u"transferred"_s, 0).toLongLong();
        const std::optional<QString> error = t.contains(u"error"_s) ? std::optional(t.value(u"error"_s).toString())
                                                                   : std::nullopt;
        const std::optional<QString> savePath = t.contains(u"savePath"_s)
            ? std::optional(t.value(u"savePath"_s).toString())
            : std::nullopt;
        controller()->addFileTransfer(FileTransfer(
            t.value(u"id"_s).toString(), t.value(u"name"_s, u"file.bin"_s).toString(), size,
            u"application/octet-stream"_s, from, {received ? me : other},
            received ? TransferDirection::download : TransferDirection::upload,
            transferStatusFromName(t.value(u"status"_s, u"inProgress"_s).toString()).value_or(TransferStatus::pending),
            size > 0 ? double(transferred) / double(size) : 0,
            DateTime::fromMsSinceEpoch(t.value(u"createdMs"_s, 1000).toLongLong()), transferred, {}, {}, {}, error,
            savePath));
    }
    Q_INVOKABLE void addFileOffer(const QVariantMap &offer) { controller()->addFileOffer(toJson(offer)); }
    // {transferred, savePath}
    Q_INVOKABLE void updateTransfer(const QString &id, const QString &status, const QVariantMap &values)
    {
        SessionController::TransferUpdate update;
        if (values.contains(u"transferred"_s))
            update.transferredBytes = values.value(u"transferred"_s).toLongLong();
        if (values.contains(u"savePath"_s))
            update.savePath = values.value(u"savePath"_s).toString();
        controller()->updateFileTransfer(id, transferStatusFromName(status).value_or(TransferStatus::pending), update);
    }
    // Notices of this view model are recorded from now on (notices()).
    Q_INVOKABLE void recordNotices(QObject *viewModel)
    {
        m_notifier.notices.clear();
        if (auto *model = qobject_cast<TransfersViewModel *>(viewModel))
            model->setNotifier(&m_notifier);
    }
    Q_INVOKABLE QVariantList notices() const { return m_notifier.notices; }
    // Writes small files at these paths (relative to a folder of the test's own; a path ending in "/" is an empty
    // folder); returns the folder.
    Q_INVOKABLE QString makeFiles(const QStringList &paths)
    {
        const QString root = m_files.path() + u"/"_s + QString::number(++m_fileSets);
        for (const QString &path : paths) {
            const QString full = root + u'/' + path;
            if (path.endsWith(u'/')) {
                QDir().mkpath(full);
                continue;
            }
            QDir().mkpath(QFileInfo(full).path());
            QFile file(full);
            if (file.open(QIODevice::WriteOnly))
                file.write("data");
        }
        return root;
    }
    // The file names of the session's transfers, in session order.
    Q_INVOKABLE QStringList transferNames() const
    {
        QStringList names;
        if (const auto &session = controller()->state().currentSession)
            for (const FileTransfer &t : session->transfers())
                names.append(t.fileName());
        return names;
    }
    Q_INVOKABLE QString transferStatus(const QString &id) const
    {
        const auto &session = controller()->state().currentSession;
        if (session) {
            for (const FileTransfer &t : session->transfers()) {
                if (t.id() == id)
                    return enumName(t.status());
            }
        }
        return {};
    }

private:
    [[nodiscard]] SessionController *controller() const { return m_registry->sessionController(); }

    ServiceRegistry *m_registry = nullptr;
    TestShareChannel *m_channel = nullptr;
    RecordingNotifier m_notifier;
    QTemporaryDir m_files;
    int m_fileSets = 0;
};

class Setup : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() { qmlRegisterSingletonInstance("VelaCastTest", 1, 0, "TestSupport", &m_support); }

    // Each test file gets its own engine with a fresh registry.
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        auto channel = std::make_unique<TestShareChannel>();
        TestShareChannel *channelPointer = channel.get();
        m_support.use(m_engines.prepare(engine, std::move(channel)), channelPointer);
    }

private:
    test::QuickEngineSetup m_engines;
    TestSupport m_support;
};

QUICK_TEST_MAIN_WITH_SETUP(transferscreens, Setup)
#include "tst_transferscreens.moc"
