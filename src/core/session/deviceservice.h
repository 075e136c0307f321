#pragma once

#include "model/nearbydevice.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace velacast {

namespace platform {
class DeviceInfo;
class PlatformFolders;
class PreferenceStore;
}

struct DiscoveredSession;
class DiscoveryService;
class DiscoverySubscription;
class Session;
class TransportService;

// This instance's identity on the LAN and its presence there: the persistent device id, the device name, the
// preferred local address, the standby session (a fresh session id and room code that others can join while this
// device sits on the home screen), which the hub serves and advertises, and the list of nearby devices found by
// browsing. A periodic health check gives the standby session a new id and code when the address changes and
// restarts browsing when it stopped.
//
// Does not own its collaborators; they must outlive it. The hub and its advertisement belong to the hub's owner:
// dispose() leaves them alone.
class DeviceService : public QObject
{
    Q_OBJECT
public:
    using PreferredIpv4Provider = std::function<QCoro::Task<std::optional<QString>>()>;

    static constexpr QStringView deviceIdKey = u"device_persistent_id";
    static constexpr QStringView outgoingRegistryFolder = u"outgoing_transfer_registry";

    struct Options
    {
        std::chrono::milliseconds healthCheckInterval = std::chrono::seconds(10);
    };

    // `discovery` browses for other instances; it is not the hub's own advertiser.
    DeviceService(TransportService *transport, DiscoveryService *discovery, platform::PreferenceStore *preferences,
                  const platform::PlatformFolders *folders, const platform::DeviceInfo *deviceInfo,
                  PreferredIpv4Provider preferredIpv4, Options options, QObject *parent = nullptr);
    DeviceService(TransportService *transport, DiscoveryService *discovery, platform::PreferenceStore *preferences,
                  const platform::PlatformFolders *folders, const platform::DeviceInfo *deviceInfo,
                  PreferredIpv4Provider preferredIpv4, QObject *parent = nullptr);
    ~DeviceService() override;

    // Loads the identity, empties the outgoing transfer registry folder, serves and advertises a standby session,
    // starts browsing, forwards join events and starts the health check. Runs once; later calls return at once
    // (true). A preference store that cannot be read or written does not stop it: the device then uses a fresh id
    // for this run (and says so in the log). False only when the service was disposed meanwhile.
    QCoro::Task<bool> start();
    // Only the identity and the nearby list: loads the device id, name and address and starts browsing, without
    // serving or advertising anything and without touching the outgoing transfer registry (a program that only
    // looks for devices or sends to one). A later start() does the rest. False when the service was disposed.
    QCoro::Task<bool> startBrowsing();
    // A new standby session (new id and room code) served and advertised; the nearby list is emptied and browsing
    // restarted.
    QCoro::Task<> refreshStandby();
    // Ends browsing, join forwarding and the health check; no signal is emitted afterwards.
    void dispose();

    // The standby session, or nothing while its id or the device id is unknown.
    [[nodiscard]] std::optional<Session> buildStandbySession() const;

    [[nodiscard]] const std::optional<QString> &deviceId() const { return m_deviceId; }
    [[nodiscard]] const QString &deviceName() const { return m_deviceName; }
    [[nodiscard]] const std::optional<QString> &localIp() const { return m_localIp; }
    [[nodiscard]] const std::optional<QString> &standbySessionId() const { return m_standbySessionId; }
    [[nodiscard]] const std::optional<QString> &roomCode() const { return m_roomCode; }
    [[nodiscard]] bool isStarted() const { return m_started; }
    // The current standby session was served and advertised.
    [[nodiscard]] bool isAdvertised() const { return m_advertised; }
    // At most one entry per host address, in order of (last) discovery.
    [[nodiscard]] QList<NearbyDevice> nearbyDevices() const { return m_nearby; }

    // "123-ABC": 100 to 999, a hyphen, three capital letters.
    [[nodiscard]] static QString generateRoomCode();

Q_SIGNALS:
    // The whole nearby list after every change.
    void nearbyDevicesChanged(const QList<velacast::NearbyDevice> &devices);
    // A participant registered at the hub for the first time.
    void incomingConnection(const QString &participantId);
    // A new standby session was served and advertised.
    void standbyAdvertised(const QString &sessionId, const QString &roomCode);

private:
    QCoro::Task<> _loadIdentity();
    [[nodiscard]] QString _loadOrCreateDeviceId();
    void _cleanStaleTransferFiles();
    QCoro::Task<> _startServer();
    QCoro::Task<> _startAdvertise();
    QCoro::Task<> _advertiseOnce();
    void _startDiscovery();
    void _restartDiscovery();
    void _onSessionDiscovered(const DiscoveredSession &session);
    void _startJoinListener();
    void _startHealthCheck();
    QCoro::Task<> _healthCheck();
    [[nodiscard]] QString _nextStandbySessionId();

    TransportService *m_transport;
    DiscoveryService *m_discovery;
    platform::PreferenceStore *m_preferences;
    const platform::PlatformFolders *m_folders;
    const platform::DeviceInfo *m_deviceInfo;
    PreferredIpv4Provider m_preferredIpv4;
    Options m_options;

    std::optional<QString> m_deviceId;
    QString m_deviceName;
    std::optional<QString> m_localIp;
    std::optional<QString> m_standbySessionId;
    std::optional<QString> m_roomCode;
    // Every standby session id this instance has used: its own advertisements, whatever address they resolve to.
    QSet<QString> m_ownSessionIds;
    QList<NearbyDevice> m_nearby;

    std::unique_ptr<DiscoverySubscription> m_discoverySubscription;
    QMetaObject::Connection m_joinConnection;
    QTimer *m_healthTimer = nullptr;

    bool m_started = false;
    bool m_browsing = false;
    bool m_disposed = false;
    bool m_advertised = false;
    // One advertisement at a time: a request made while one runs is carried out when it ends.
    bool m_advertiseRunning = false;
    bool m_advertiseRequested = false;
    bool m_healthCheckRunning = false;
};

} // namespace velacast
