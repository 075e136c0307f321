#pragma once

#include "presence/avahiqtpoll.h"
#include "presence/discoveryservice.h"
#include "presence/dnssdadvertisement.h"

#include <QHash>
#include <QList>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;

namespace velacast {

// DNS-SD through the Avahi daemon of the machine (over its D-Bus system bus), on the Qt event loop.
//
// Without a reachable daemon nothing fails: advertising and browsing simply do nothing and the reason is logged
// once per process. When the daemon is not running yet, or restarts, the service reconnects by itself and publishes
// the current advertisement and resumes browsing as soon as the daemon is back. A name already used by another
// host is replaced by Avahi's alternative name ("VelaCast 482-QWE #2"); the TXT id stays the identity.
//
// Found sessions are kept for the life of the object: replaced by id and by host, never removed.
class AvahiDiscoveryService : public DiscoveryService
{
    Q_OBJECT
public:
    // A monotonic clock; browsing started longer ago than browseRestartAge is restarted by the next discover().
    using Clock = std::function<std::chrono::milliseconds()>;
    static constexpr std::chrono::milliseconds browseRestartAge{10'000};
    // How long advertise() waits for the daemon to confirm the publication.
    static constexpr std::chrono::milliseconds publishTimeout{10'000};

    explicit AvahiDiscoveryService(QObject *parent = nullptr);
    explicit AvahiDiscoveryService(Clock clock, QObject *parent = nullptr);
    ~AvahiDiscoveryService() override;

    QCoro::Task<> advertise(Session session) override;
    QCoro::Task<bool> stopAdvertise() override;
    [[nodiscard]] std::unique_ptr<DiscoverySubscription> discover() override;
    QCoro::Task<> dispose() override;

    // Every session found so far, in the order they were first stored.
    [[nodiscard]] QList<DiscoveredSession> knownSessions() const { return m_knownSessions; }
    // The service name under which the advertisement is published, once the daemon confirmed it.
    [[nodiscard]] std::optional<QString> publishedServiceName() const;

    // The session described by a resolved service. `txt` holds its TXT attributes; `address` is the resolved
    // address as text and `hostName` the target host name, either possibly empty.
    [[nodiscard]] static DiscoveredSession sessionFromService(const QString &serviceName, const QString &hostName,
                                                              const QString &address, int port,
                                                              const QHash<QString, QString> &txt);

Q_SIGNALS:
    // The advertisement was published, renamed, withdrawn or failed; see publishedServiceName().
    void advertisementStateChanged();

private:
    enum class AdvertisementState { none, pending, registering, published, failed };

    struct Listener
    {
        QPointer<DiscoverySubscription> subscription;
        bool live = false; // the replay of known sessions has been delivered
    };

    bool _ensureClient();
    void _onClientState(AvahiClient *client, int state);
    void _reconnect();
    void _dropClient();

    void _publish();
    void _onGroupState(AvahiEntryGroup *group, int state);
    void _renameAfterCollision();
    bool _withdraw();
    void _setAdvertisementState(AdvertisementState state);

    void _ensureDiscoveryStarted();
    void _startBrowser();
    void _onBrowseEvent(int interface, int protocol, int event, const char *name, const char *type,
                        const char *domain);
    void _onResolved(AvahiServiceResolver *resolver, std::optional<DiscoveredSession> session);
    void _stopCurrentDiscovery();
    void _browsingFailed(const std::optional<QString> &reason);
    void _recordSession(const DiscoveredSession &session);
    void _replay(DiscoverySubscription *subscription);

    Clock m_clock;
    AvahiQtPoll m_poll; // outlives m_client: declared first
    AvahiClient *m_client = nullptr;
    bool m_clientRunning = false;
    bool m_disposed = false;

    // The advertisement this object wants published; its service name follows renames after collisions.
    std::optional<DnsSdAdvertisement> m_advertisement;
    AvahiEntryGroup *m_group = nullptr;
    AdvertisementState m_advertisementState = AdvertisementState::none;
    bool m_advertising = false;
    quint64 m_advertisementGeneration = 0;

    AvahiServiceBrowser *m_browser = nullptr;
    // One live resolver per service seen by the browser, by interface, protocol and service name.
    struct ResolverKey {
        int interface = 0;
        int protocol = 0;
        QString name;
        friend bool operator==(const ResolverKey &, const ResolverKey &) = default;
        friend size_t qHash(const ResolverKey &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.interface, key.protocol, key.name);
        }
    };
    QHash<ResolverKey, AvahiServiceResolver *> m_resolvers;
    bool m_browsing = false;
    std::optional<std::chrono::milliseconds> m_browseStartedAt;

    QList<DiscoveredSession> m_knownSessions;
    QList<Listener> m_listeners;
};

} // namespace velacast
