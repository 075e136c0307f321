/*
 * Brings this device onto the network: it loads or creates a device id and name, serves and
 * advertises a standby session with a fresh id and room code, browses for other sessions to keep a
 * nearby list, and turns transport joins into incomingConnection. start() runs the steps in order
 * (identity, stale-file cleanup, server, advertisement, then discovery, join listener and a
 * periodic health check), while startBrowsing() runs only identity and discovery. The health check
 * re-advertises when the local address changed or the last advertisement failed, and restarts
 * browsing once the subscription ended. After each await a QPointer shows whether the object still
 * exists, and dispose() sets m_disposed, which later steps check before going on.
 */
#include "session/deviceservice.h"

#include "hub/transportservice.h"
#include "model/session.h"
#include "platform/deviceinfo.h"
#include "platform/logline.h"
#include "platform/platformfolders.h"
#include "platform/preferencestore.h"
#include "platform/uuid.h"
#include "presence/discoveryservice.h"
#include "protocol/sessionmessages.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velacast {

DeviceService::DeviceService(TransportService *transport, DiscoveryService *discovery,
                             platform::PreferenceStore *preferences, const platform::PlatformFolders *folders,
                             const platform::DeviceInfo *deviceInfo, PreferredIpv4Provider preferredIpv4,
                             Options options, QObject *parent)
    : QObject(parent)
    , m_transport(transport)
    , m_discovery(discovery)
    , m_preferences(preferences)
    , m_folders(folders)
    , m_deviceInfo(deviceInfo)
    , m_preferredIpv4(std::move(preferredIpv4))
    , m_options(options)
    , m_deviceName(platform::kFallbackComputerName.toString())
{
}

DeviceService::DeviceService(TransportService *transport, DiscoveryService *discovery,
                             platform::PreferenceStore *preferences, const platform::PlatformFolders *folders,
                             const platform::DeviceInfo *deviceInfo, PreferredIpv4Provider preferredIpv4,
                             QObject *parent)
    : DeviceService(transport, discovery, preferences, folders, deviceInfo, std::move(preferredIpv4), Options{},
                    parent)
{
}

DeviceService::~DeviceService() = default;

QCoro::Task<bool> DeviceService::start()
{
    // A repeated call starts nothing again and reports whether an identity was loaded.
    if (m_started || m_disposed)
        co_return m_deviceId.has_value();
    m_started = true;
    // The object may be destroyed while a step is suspended; self then turns null and the
    // coroutine returns without touching members.
    QPointer<DeviceService> self(this);

    co_await _loadIdentity();
    // False only when the identity step did not finish; once the id is known, later early returns
    // still report true.
    if (!self || m_disposed)
        co_return false;
    _cleanStaleTransferFiles();
    // When no advertisement ran before, there is no standby session id yet, so this serves nothing
    // and _startAdvertise creates the first session.
    co_await _startServer();
    if (!self || m_disposed)
        co_return true;
    co_await _startAdvertise();
    if (!self || m_disposed)
        co_return true;
    _startDiscovery();
    _startJoinListener();
    _startHealthCheck();
    co_return true;
}

QCoro::Task<bool> DeviceService::startBrowsing()
{
    // A running start() already browses, so browsing is not started a second time; the result is
    // true unless disposed.
    if (m_browsing || m_started || m_disposed)
        co_return !m_disposed;
    m_browsing = true;
    QPointer<DeviceService> self(this);
    co_await _loadIdentity();
    if (!self || m_disposed)
        co_return false;
    _startDiscovery();
    co_return true;
}

QCoro::Task<> DeviceService::_loadIdentity()
{
    m_deviceId = _loadOrCreateDeviceId();

    const std::optional<QString> computerName = m_deviceInfo ? m_deviceInfo->computerName() : std::nullopt;
    m_deviceName = computerName && !computerName->trimmed().isEmpty() ? *computerName
                                                                       : platform::kFallbackComputerName.toString();

    QPointer<DeviceService> self(this);
    std::optional<QString> localIp;
    // Without a provider localIp stays empty, and m_localIp is cleared to match.
    if (m_preferredIpv4)
        localIp = co_await m_preferredIpv4();
    if (!self)
        co_return;
    m_localIp = std::move(localIp);
}

QString DeviceService::_loadOrCreateDeviceId()
{
    const QString key = deviceIdKey.toString();
    const bool available = m_preferences && m_preferences->isAvailable();
    if (available) {
        const std::optional<QString> stored = m_preferences->getString(key);
        // An empty stored value counts as missing and is replaced by a new id.
        if (stored && !stored->isEmpty())
            return *stored;
    }
    const QString id = platform::newUuidV4();
    // The new id is returned as persisted only when the store accepted it.
    if (available && m_preferences->setString(key, id))
        return id;
    // Others see a new device after the next start; everything else works as usual.
    logLine(u"[DEVICE] The preference store is not available: using the device id %1 for this run only"_s.arg(id));
    return id;
}

void DeviceService::_cleanStaleTransferFiles()
{
    // Unfinished uploads are not resumed across runs: their records go at every start.
    const std::optional<QString> support = m_folders ? m_folders->applicationSupport() : std::nullopt;
    if (!support)
        return;
    const QDir folder(QDir(*support).filePath(outgoingRegistryFolder.toString()));
    if (!folder.exists())
        return;
    // NoSymLinks skips links, so only real files ending in .json are removed.
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        if (entry.filePath().endsWith(u".json"))
            QFile::remove(entry.filePath()); // a file that cannot go stays; nothing depends on it
    }
}

QCoro::Task<> DeviceService::_startServer()
{
    if (const std::optional<Session> session = buildStandbySession())
        co_await m_transport->advertiseSession(*session);
}

QCoro::Task<> DeviceService::_startAdvertise()
{
    // Requests coalesce: a call during a running loop only sets the flag and returns at once, and
    // the loop then runs _advertiseOnce once more, however many calls came meanwhile.
    if (m_advertiseRunning) {
        m_advertiseRequested = true;
        co_return;
    }
    m_advertiseRunning = true;
    QPointer<DeviceService> self(this);
    do {
        m_advertiseRequested = false;
        co_await _advertiseOnce();
        if (!self)
            co_return;
    } while (m_advertiseRequested && !m_disposed);
    m_advertiseRunning = false;
}

QCoro::Task<> DeviceService::_advertiseOnce()
{
    // Callers clear m_advertised to force a new session; otherwise a served one is kept.
    if (m_advertised)
        co_return;
    // Every round makes a new id and room code; earlier ids stay in m_ownSessionIds, so older
    // advertisements of this device are still filtered out.
    m_standbySessionId = _nextStandbySessionId();
    m_ownSessionIds.insert(*m_standbySessionId);
    m_roomCode = generateRoomCode();
    const std::optional<Session> session = buildStandbySession();
    if (!session)
        co_return;

    QPointer<DeviceService> self(this);
    const bool served = co_await m_transport->advertiseSession(*session);
    if (!self)
        co_return;
    // A newer request (address change, refresh) arrived meanwhile: this session is already out of date.
    if (!served || m_advertiseRequested)
        co_return;
    m_advertised = true;
    logLine(u"[DEVICE] Standby session id=%1 code=%2 host=%3"_s.arg(session->id(), session->code(),
                                                                    session->hostAddress().value_or(u"none"_s)));
    if (!m_disposed)
        Q_EMIT standbyAdvertised(session->id(), session->code());
}

QString DeviceService::_nextStandbySessionId()
{
    // Milliseconds since the epoch; never the same id twice in one run, even within one millisecond.
    qint64 id = QDateTime::currentMSecsSinceEpoch();
    if (m_standbySessionId) {
        bool ok = false;
        const qint64 previous = m_standbySessionId->toLongLong(&ok);
        // Keeps ids strictly increasing: previous "5000" and a clock reading of 4999 give 5001.
        if (ok && id <= previous)
            id = previous + 1;
    }
    return QString::number(id);
}

QString DeviceService::generateRoomCode()
{
    static constexpr char16_t letters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QRandomGenerator *random = QRandomGenerator::global();
    // Three digits from 100 to 999, a dash, then three capital letters, as in "482-KQZ";
    // bounded(26) picks index 0 to 25, never the terminating null.
    QString code = QString::number(random->bounded(100, 1000)) + u'-';
    for (int i = 0; i < 3; ++i)
        code.append(QChar(letters[random->bounded(26)]));
    return code;
}

std::optional<Session> DeviceService::buildStandbySession() const
{
    // Nothing until both the device id and a standby session id exist.
    if (!m_standbySessionId || !m_deviceId)
        return std::nullopt;
    const Participant local(*m_deviceId, m_deviceName, ParticipantRole::host, ParticipantStatus::connected, true,
                            m_localIp, sessionmessages::directReceivePort, false);
    return Session(*m_standbySessionId, m_roomCode.value_or(QString()), std::nullopt, true, false, {local}, {},
                   DateTime::now(), std::nullopt, m_localIp, Session::kDefaultHostPort);
}

void DeviceService::_startDiscovery()
{
    if (m_disposed)
        return;
    // Dropping the previous subscription first keeps a single one alive.
    m_discoverySubscription.reset();
    std::unique_ptr<DiscoverySubscription> subscription = m_discovery->discover();
    DiscoverySubscription *raw = subscription.get();
    connect(raw, &DiscoverySubscription::sessionDiscovered, this, &DeviceService::_onSessionDiscovered);
    // Browsing ended: the subscription is forgotten, so that the health check starts browsing again. It is
    // deleted later because it is the sender of the signal being handled.
    const auto forget = [this, raw] {
        // Comparing with raw keeps a late signal from a replaced subscription from dropping the
        // current one.
        if (m_discoverySubscription.get() == raw)
            m_discoverySubscription.release()->deleteLater();
    };
    connect(raw, &DiscoverySubscription::failed, this, forget);
    connect(raw, &DiscoverySubscription::finished, this, forget);
    m_discoverySubscription = std::move(subscription);
}

void DeviceService::_restartDiscovery()
{
    m_discoverySubscription.reset();
    _startDiscovery();
}

void DeviceService::_onSessionDiscovered(const DiscoveredSession &session)
{
    if (m_disposed)
        return;
    // The own advertisement: by address, and by id in case it resolved to an address this device no longer
    // (or not yet) counts as its own.
    if ((m_started && m_localIp && *m_localIp == session.host) || m_ownSessionIds.contains(session.id))
        return;
    NearbyDevice device{session.id,
                        session.name && !session.name->isEmpty() ? *session.name : u"VelaCast "_s + session.code,
                        session.host, session.port, session.code};
    // One entry per host: a rediscovered host replaces its old entry and moves to the end.
    m_nearby.removeIf([&device](const NearbyDevice &entry) { return entry.host == device.host; });
    m_nearby.append(std::move(device));
    Q_EMIT nearbyDevicesChanged(m_nearby);
}

void DeviceService::_startJoinListener()
{
    if (m_disposed)
        return;
    // Disconnecting first keeps repeated calls from emitting incomingConnection twice for one
    // join.
    disconnect(m_joinConnection);
    m_joinConnection = connect(m_transport, &TransportService::participantJoined, this,
                               [this](const ConnectedParticipant &participant) {
                                   if (!m_disposed)
                                       Q_EMIT incomingConnection(participant.id);
                               });
}

void DeviceService::_startHealthCheck()
{
    if (m_disposed)
        return;
    // The old timer goes later, so a tick being handled is not cut off.
    if (m_healthTimer)
        m_healthTimer->deleteLater();
    m_healthTimer = new QTimer(this);
    m_healthTimer->setInterval(m_options.healthCheckInterval);
    // The returned task is not awaited; overlap is prevented by m_healthCheckRunning.
    connect(m_healthTimer, &QTimer::timeout, this, [this] { _healthCheck(); });
    m_healthTimer->start();
}

QCoro::Task<> DeviceService::_healthCheck()
{
    // A tick during a running check is skipped rather than queued.
    if (m_healthCheckRunning || m_disposed)
        co_return;
    m_healthCheckRunning = true;
    QPointer<DeviceService> self(this);
    std::optional<QString> address;
    if (m_preferredIpv4)
        address = co_await m_preferredIpv4();
    if (!self)
        co_return;
    // An empty result never clears the known address; only a different, present address counts as
    // a change.
    if (!m_disposed && address && address != m_localIp) {
        logLine(u"[DEVICE] Local address changed from %1 to %2"_s.arg(m_localIp.value_or(u"none"_s), *address));
        m_localIp = address;
        // Clearing m_advertised makes _advertiseOnce build a new session that carries the new
        // address.
        m_advertised = false;
        co_await _startAdvertise();
        if (!self)
            co_return;
    } else if (!m_disposed && !m_advertised) {
        // The standby session could not be served (its port was taken, say): try again.
        co_await _startAdvertise();
        if (!self)
            co_return;
    }
    // Restarts browsing after a failed or finished subscription was forgotten.
    if (!m_disposed && !m_discoverySubscription)
        _startDiscovery();
    m_healthCheckRunning = false;
}

QCoro::Task<> DeviceService::refreshStandby()
{
    if (m_disposed)
        co_return;
    QPointer<DeviceService> self(this);
    // A refresh always yields a new session id and code, even when the current one is served.
    m_advertised = false;
    co_await _startAdvertise();
    if (!self || m_disposed)
        co_return;
    // The emptied list is published before the restarted discovery fills it again.
    m_nearby.clear();
    Q_EMIT nearbyDevicesChanged(m_nearby);
    _restartDiscovery();
    _startJoinListener();
}

void DeviceService::dispose()
{
    m_disposed = true;
    // Stops further discovery, join and timer signals; suspended coroutines see m_disposed when
    // they resume.
    m_discoverySubscription.reset();
    disconnect(m_joinConnection);
    if (m_healthTimer) {
        m_healthTimer->stop();
        m_healthTimer->deleteLater();
        m_healthTimer = nullptr;
    }
}

} // namespace velacast
