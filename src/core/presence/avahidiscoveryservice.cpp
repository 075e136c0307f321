#include "presence/avahidiscoveryservice.h"

#include "async/eventloopturn.h"
#include "model/session.h"
#include "platform/logline.h"
#include "presence/localnetworkaddressresolver.h"

#include <QCoroSignal>
#include <QTimer>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velacast {

namespace {

// Said once per process however many services run into it: the program goes on without discovery.
void logUnavailableOnce(const QString &reason)
{
    static bool logged = false;
    if (logged)
        return;
    logged = true;
    logLine(u"[DNS-SD] Avahi is not available (%1): this device is not announced and finds no others"_s.arg(reason));
}

void logDaemonWaitOnce()
{
    static bool logged = false;
    if (logged)
        return;
    logged = true;
    logLine(u"[DNS-SD] The Avahi daemon is not running: discovery starts when it does"_s);
}

QString avahiError(int error)
{
    return QString::fromUtf8(avahi_strerror(error));
}

std::chrono::milliseconds steadyNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

QHash<QString, QString> txtMap(AvahiStringList *txt)
{
    QHash<QString, QString> map;
    for (AvahiStringList *entry = txt; entry; entry = avahi_string_list_get_next(entry)) {
        const QByteArray raw(reinterpret_cast<const char *>(avahi_string_list_get_text(entry)),
                             static_cast<qsizetype>(avahi_string_list_get_size(entry)));
        const qsizetype equals = raw.indexOf('=');
        const QString key = QString::fromUtf8(equals < 0 ? raw : raw.left(equals));
        if (key.isEmpty() || map.contains(key))
            continue;
        map.insert(key, equals < 0 ? QString() : QString::fromUtf8(raw.mid(equals + 1)));
    }
    return map;
}

} // namespace

AvahiDiscoveryService::AvahiDiscoveryService(QObject *parent)
    : AvahiDiscoveryService(steadyNow, parent)
{
}

AvahiDiscoveryService::AvahiDiscoveryService(Clock clock, QObject *parent)
    : DiscoveryService(parent)
    , m_clock(std::move(clock))
{
}

AvahiDiscoveryService::~AvahiDiscoveryService()
{
    _dropClient();
}

// ---- Connection to the daemon -------------------------------------------------------------------------------------

bool AvahiDiscoveryService::_ensureClient()
{
    if (m_client)
        return true;
    if (m_disposed)
        return false;
    auto callback = [](AvahiClient *client, AvahiClientState state, void *userdata) {
        static_cast<AvahiDiscoveryService *>(userdata)->_onClientState(client, state);
    };
    int error = 0;
    // With NO_FAIL a missing daemon is no error: the client waits in the connecting state until one appears. Only a
    // missing system bus makes this fail. The callback runs before avahi_client_new returns.
    AvahiClient *client = avahi_client_new(m_poll.poll(), AVAHI_CLIENT_NO_FAIL, callback, this, &error);
    if (!client) {
        logUnavailableOnce(avahiError(error));
        return false;
    }
    m_client = client;
    return true;
}

void AvahiDiscoveryService::_onClientState(AvahiClient *client, int state)
{
    if (!m_client)
        m_client = client;
    if (client != m_client)
        return;
    switch (static_cast<AvahiClientState>(state)) {
    case AVAHI_CLIENT_S_RUNNING:
        m_clientRunning = true;
        if (m_advertisement && !m_group)
            _publish();
        if (m_browsing && !m_browser)
            _startBrowser();
        break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        // The daemon is (re)claiming its host name; records added now would be withdrawn with it. Publish again
        // once it runs.
        m_clientRunning = false;
        if (m_group) {
            avahi_entry_group_free(m_group);
            m_group = nullptr;
            if (m_advertisement)
                _setAdvertisementState(AdvertisementState::pending);
        }
        break;
    case AVAHI_CLIENT_CONNECTING:
        m_clientRunning = false;
        logDaemonWaitOnce();
        break;
    case AVAHI_CLIENT_FAILURE: {
        m_clientRunning = false;
        const int error = avahi_client_errno(client);
        // Freeing the client from inside its own callback is allowed but leaves avahi's call stack on freed memory
        // in some versions; do it from the event loop.
        if (error == AVAHI_ERR_DISCONNECTED) {
            logLine(u"[DNS-SD] Lost the Avahi daemon; reconnecting"_s);
            QTimer::singleShot(0, this, &AvahiDiscoveryService::_reconnect);
        } else {
            logLine(u"[DNS-SD] Avahi client failed: %1"_s.arg(avahiError(error)));
            QTimer::singleShot(0, this, [this] {
                _dropClient();
                if (m_advertisement) {
                    m_advertisement.reset();
                    _setAdvertisementState(AdvertisementState::failed);
                }
                if (m_browsing)
                    _browsingFailed(u"Avahi client failed"_s);
            });
        }
        break;
    }
    }
}

void AvahiDiscoveryService::_reconnect()
{
    if (m_disposed)
        return;
    _dropClient();
    if (m_advertisement)
        _setAdvertisementState(AdvertisementState::pending);
    // The advertisement and the browse mark are kept: both are set up again when the new client runs.
    if (!_ensureClient()) {
        if (m_advertisement) {
            m_advertisement.reset();
            _setAdvertisementState(AdvertisementState::failed);
        }
        if (m_browsing)
            _browsingFailed(u"Avahi is not available"_s);
    }
}

void AvahiDiscoveryService::_dropClient()
{
    // Freeing the client frees its entry groups, browsers and resolvers with it.
    if (m_client)
        avahi_client_free(m_client);
    m_client = nullptr;
    m_clientRunning = false;
    m_group = nullptr;
    m_browser = nullptr;
    m_resolvers.clear();
}

// ---- Advertising -----------------------------------------------------------------------------------------------

QCoro::Task<> AvahiDiscoveryService::advertise(Session session)
{
    if (m_advertising || m_disposed)
        co_return;
    m_advertising = true;
    const quint64 generation = ++m_advertisementGeneration;
    _withdraw();
    m_advertisement.reset();
    // A publication made in the same turn as the withdrawal of one the daemon still probes (stopAdvertise() then
    // advertise()) was seen to stay unannounced for good: let the event loop run first.
    QPointer<AvahiDiscoveryService> self(this);
    co_await EventLoopTurn{};
    if (!self)
        co_return;

    const std::optional<QString> localIp = co_await LocalNetworkAddressResolver::resolvePreferredLocalIpv4();
    // stopAdvertise() or dispose() ran meanwhile: this advertisement is no longer wanted, and the call under way
    // is now a later one (or none).
    if (generation != m_advertisementGeneration || m_disposed)
        co_return;
    m_advertisement = DnsSdAdvertisement::forSession(session, localIp);
    _setAdvertisementState(AdvertisementState::pending);
    // A new client publishes from its first callback already, inside _ensureClient().
    if (!_ensureClient()) {
        m_advertisement.reset();
        _setAdvertisementState(AdvertisementState::none);
        m_advertising = false;
        co_return;
    }
    if (m_clientRunning && m_advertisementState == AdvertisementState::pending)
        _publish();

    // Wait for the daemon's verdict while it probes the name. Without a running daemon there is nothing to wait
    // for: the advertisement stays pending and is published when the daemon appears.
    const auto deadline = m_clock() + publishTimeout;
    while (generation == m_advertisementGeneration && m_advertisementState == AdvertisementState::registering) {
        const auto left = deadline - m_clock();
        if (left <= 0ms)
            break;
        co_await qCoro(this, &AvahiDiscoveryService::advertisementStateChanged, left);
    }
    if (generation != m_advertisementGeneration)
        co_return;
    if (m_advertisementState == AdvertisementState::failed) {
        _withdraw();
        m_advertisement.reset();
    }
    m_advertising = false;
}

QCoro::Task<bool> AvahiDiscoveryService::stopAdvertise()
{
    // An advertise() still waiting (for the address or the daemon) is given up: the next one is not dropped.
    ++m_advertisementGeneration;
    m_advertising = false;
    m_advertisement.reset();
    const bool withdrawn = _withdraw();
    _setAdvertisementState(AdvertisementState::none);
    co_return withdrawn;
}

std::optional<QString> AvahiDiscoveryService::publishedServiceName() const
{
    if (m_advertisement && m_advertisementState == AdvertisementState::published)
        return m_advertisement->serviceName;
    return std::nullopt;
}

void AvahiDiscoveryService::_publish()
{
    if (!m_advertisement || !m_client || !m_clientRunning)
        return;
    if (!m_group) {
        auto callback = [](AvahiEntryGroup *group, AvahiEntryGroupState state, void *userdata) {
            static_cast<AvahiDiscoveryService *>(userdata)->_onGroupState(group, state);
        };
        m_group = avahi_entry_group_new(m_client, callback, this);
        if (!m_group) {
            logLine(u"[DNS-SD] Cannot advertise: %1"_s.arg(avahiError(avahi_client_errno(m_client))));
            _setAdvertisementState(AdvertisementState::failed);
            return;
        }
    }

    AvahiStringList *txt = nullptr;
    // avahi_string_list_add prepends: add in reverse to keep the entries in their order on the wire.
    for (auto it = m_advertisement->txt.crbegin(); it != m_advertisement->txt.crend(); ++it) {
        if (!it->isEmpty())
            txt = avahi_string_list_add_arbitrary(txt, reinterpret_cast<const uint8_t *>(it->constData()),
                                                  static_cast<size_t>(it->size()));
    }
    int result = AVAHI_ERR_COLLISION;
    // A name used by another service of this very daemon is refused at once rather than reported later.
    for (int attempt = 0; attempt < 20 && result == AVAHI_ERR_COLLISION; ++attempt) {
        result = avahi_entry_group_add_service_strlst(
            m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
            m_advertisement->serviceName.toUtf8().constData(), DnsSdAdvertisement::serviceType, nullptr, nullptr,
            static_cast<uint16_t>(m_advertisement->port), txt);
        if (result == AVAHI_ERR_COLLISION)
            _renameAfterCollision();
    }
    avahi_string_list_free(txt);
    if (result >= 0)
        result = avahi_entry_group_commit(m_group);
    if (result < 0) {
        logLine(u"[DNS-SD] Cannot advertise \"%1\": %2"_s.arg(m_advertisement->serviceName, avahiError(result)));
        _setAdvertisementState(AdvertisementState::failed);
        return;
    }
    _setAdvertisementState(AdvertisementState::registering);
}

void AvahiDiscoveryService::_onGroupState(AvahiEntryGroup *group, int state)
{
    if (!m_group)
        m_group = group;
    if (group != m_group)
        return;
    switch (static_cast<AvahiEntryGroupState>(state)) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        _setAdvertisementState(AdvertisementState::published);
        break;
    case AVAHI_ENTRY_GROUP_COLLISION:
        // Another host answered for this name while the daemon probed it: take the next alternative and publish
        // again in the same (emptied) group.
        _renameAfterCollision();
        avahi_entry_group_reset(group);
        _publish();
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        logLine(u"[DNS-SD] Advertising failed: %1"_s.arg(avahiError(avahi_client_errno(m_client))));
        _setAdvertisementState(AdvertisementState::failed);
        break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
}

void AvahiDiscoveryService::_renameAfterCollision()
{
    if (!m_advertisement)
        return;
    const QByteArray current = m_advertisement->serviceName.toUtf8();
    char *alternative = avahi_alternative_service_name(current.constData());
    const QString next = QString::fromUtf8(alternative);
    avahi_free(alternative);
    logLine(u"[DNS-SD] Service name \"%1\" is taken; advertising as \"%2\""_s.arg(m_advertisement->serviceName, next));
    m_advertisement->serviceName = next;
}

bool AvahiDiscoveryService::_withdraw()
{
    if (!m_group)
        return true;
    const int result = avahi_entry_group_free(m_group);
    m_group = nullptr;
    if (result < 0)
        logLine(u"[DNS-SD] Withdrawing the advertisement failed: %1"_s.arg(avahiError(result)));
    return result >= 0;
}

void AvahiDiscoveryService::_setAdvertisementState(AdvertisementState state)
{
    m_advertisementState = state;
    Q_EMIT advertisementStateChanged();
}

// ---- Browsing ----------------------------------------------------------------------------------------------------

std::unique_ptr<DiscoverySubscription> AvahiDiscoveryService::discover()
{
    auto subscription = std::make_unique<DiscoverySubscription>();
    if (m_disposed) {
        QTimer::singleShot(0, subscription.get(), &DiscoverySubscription::finished);
        return subscription;
    }
    m_listeners.append({subscription.get(), false});
    // The replay waits for the event loop so that the caller can connect first; it takes the known sessions of
    // that moment, and live sessions reach this listener only after it.
    QTimer::singleShot(0, subscription.get(),
                       [this, target = subscription.get()] { _replay(target); });
    _ensureDiscoveryStarted();
    return subscription;
}

void AvahiDiscoveryService::_replay(DiscoverySubscription *subscription)
{
    const QList<DiscoveredSession> snapshot = m_knownSessions;
    for (Listener &listener : m_listeners) {
        if (listener.subscription == subscription)
            listener.live = true;
    }
    const QPointer<DiscoverySubscription> guard(subscription);
    for (const DiscoveredSession &session : snapshot) {
        if (!guard)
            return;
        Q_EMIT subscription->sessionDiscovered(session);
    }
}

void AvahiDiscoveryService::_ensureDiscoveryStarted()
{
    const auto now = m_clock();
    if (m_browsing && (!m_browseStartedAt || now - *m_browseStartedAt > browseRestartAge)) {
        _stopCurrentDiscovery();
        m_browsing = false;
    }
    if (m_browsing)
        return;
    m_browsing = true;
    m_browseStartedAt = now;
    if (!_ensureClient()) {
        // Why was logged once already; a later discover() tries again.
        _browsingFailed(std::nullopt);
        return;
    }
    // Without a running daemon the browser is created when the client reaches the running state.
    if (m_clientRunning)
        _startBrowser();
}

void AvahiDiscoveryService::_startBrowser()
{
    auto callback = [](AvahiServiceBrowser *, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
                       AvahiLookupResultFlags, void *userdata) {
        static_cast<AvahiDiscoveryService *>(userdata)->_onBrowseEvent(interface, protocol, event, name, type,
                                                                      domain);
    };
    // Peers are reached over IPv4: browse and resolve over IPv4 only, so that each service is reported once per
    // interface with an IPv4 address.
    m_browser = avahi_service_browser_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                          DnsSdAdvertisement::serviceType, nullptr, AvahiLookupFlags(0), callback,
                                          this);
    if (!m_browser)
        _browsingFailed(avahiError(avahi_client_errno(m_client)));
}

void AvahiDiscoveryService::_onBrowseEvent(int interface, int protocol, int event, const char *name,
                                           const char *type, const char *domain)
{
    switch (static_cast<AvahiBrowserEvent>(event)) {
    case AVAHI_BROWSER_NEW: {
        const ResolverKey key{interface, protocol, QString::fromUtf8(name)};
        // The browser may report a service again (another restart, a flapping interface): one resolver is enough.
        if (m_resolvers.contains(key))
            break;
        auto callback = [](AvahiServiceResolver *resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                           const char *name, const char *, const char *, const char *hostName,
                           const AvahiAddress *address, uint16_t port, AvahiStringList *txt,
                           AvahiLookupResultFlags, void *userdata) {
            std::optional<DiscoveredSession> session;
            if (event == AVAHI_RESOLVER_FOUND) {
                char text[AVAHI_ADDRESS_STR_MAX] = {};
                if (address)
                    avahi_address_snprint(text, sizeof text, address);
                session = sessionFromService(QString::fromUtf8(name), QString::fromUtf8(hostName),
                                             QString::fromUtf8(text), port, txtMap(txt));
            }
            static_cast<AvahiDiscoveryService *>(userdata)->_onResolved(resolver, std::move(session));
        };
        AvahiServiceResolver *resolver =
            avahi_service_resolver_new(m_client, interface, protocol, name, type, domain, AVAHI_PROTO_INET,
                                       AvahiLookupFlags(0), callback, this);
        if (resolver)
            m_resolvers.insert(key, resolver);
        break;
    }
    case AVAHI_BROWSER_REMOVE: {
        // A service that goes away stays known (liveness is the hub's business), but its resolver has nothing more
        // to tell.
        const ResolverKey key{interface, protocol, QString::fromUtf8(name)};
        if (AvahiServiceResolver *resolver = m_resolvers.take(key))
            avahi_service_resolver_free(resolver);
        break;
    }
    case AVAHI_BROWSER_FAILURE:
        _browsingFailed(avahiError(avahi_client_errno(m_client)));
        break;
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
    case AVAHI_BROWSER_ALL_FOR_NOW:
        break;
    }
}

void AvahiDiscoveryService::_onResolved(AvahiServiceResolver *resolver, std::optional<DiscoveredSession> session)
{
    // A resolver stays alive after its first answer: it answers again whenever the service's records change, as
    // they do when a device opens a new session under the same service name. One that failed is let go; the
    // service is resolved again when the browser reports it anew.
    if (!session) {
        for (auto it = m_resolvers.begin(); it != m_resolvers.end(); ++it) {
            if (it.value() == resolver) {
                m_resolvers.erase(it);
                avahi_service_resolver_free(resolver);
                break;
            }
        }
        return;
    }
    _recordSession(*session);
}

void AvahiDiscoveryService::_stopCurrentDiscovery()
{
    for (AvahiServiceResolver *resolver : std::as_const(m_resolvers))
        avahi_service_resolver_free(resolver);
    m_resolvers.clear();
    if (m_browser)
        avahi_service_browser_free(m_browser);
    m_browser = nullptr;
}

void AvahiDiscoveryService::_browsingFailed(const std::optional<QString> &reason)
{
    if (reason)
        logLine(u"[DNS-SD] Browsing stopped: %1"_s.arg(*reason));
    _stopCurrentDiscovery();
    m_browsing = false;
    // Told from the event loop: a subscription that discover() is about to return must be connected first.
    const QList<Listener> listeners = std::exchange(m_listeners, {});
    for (const Listener &listener : listeners) {
        if (listener.subscription)
            QTimer::singleShot(0, listener.subscription.get(), &DiscoverySubscription::failed);
    }
}

DiscoveredSession AvahiDiscoveryService::sessionFromService(const QString &serviceName, const QString &hostName,
                                                            const QString &address, int port,
                                                            const QHash<QString, QString> &txt)
{
    const auto attribute = [&txt](const QString &key) -> std::optional<QString> {
        const auto it = txt.constFind(key);
        return it == txt.constEnd() ? std::nullopt : std::optional<QString>(*it);
    };
    const std::optional<QString> txtHost = attribute(u"host"_s);
    QStringList candidates;
    if (txtHost)
        candidates.append(*txtHost);
    if (!address.isEmpty())
        candidates.append(address);

    DiscoveredSession session;
    if (const auto best = LocalNetworkAddressResolver::selectBestIpv4(candidates))
        session.host = *best;
    else if (txtHost)
        session.host = *txtHost;
    else if (!hostName.isEmpty())
        session.host = hostName;
    else
        session.host = u"unknown"_s;
    session.port = port;
    session.id = attribute(u"id"_s).value_or(serviceName);
    session.code = attribute(u"code"_s).value_or(serviceName);
    session.name = attribute(u"name"_s);
    return session;
}

void AvahiDiscoveryService::_recordSession(const DiscoveredSession &session)
{
    // One address stands for one session: a host that restarted with a new session id replaces its old entry.
    m_knownSessions.removeIf([&session](const DiscoveredSession &known) { return known.host == session.host; });
    const auto sameId = std::find_if(m_knownSessions.begin(), m_knownSessions.end(),
                                     [&session](const DiscoveredSession &known) { return known.id == session.id; });
    if (sameId != m_knownSessions.end())
        *sameId = session;
    else
        m_knownSessions.append(session);

    const QList<Listener> listeners = m_listeners;
    for (const Listener &listener : listeners) {
        if (listener.live && listener.subscription)
            Q_EMIT listener.subscription->sessionDiscovered(session);
    }
    m_listeners.removeIf([](const Listener &listener) { return !listener.subscription; });
}

QCoro::Task<> AvahiDiscoveryService::dispose()
{
    if (m_disposed)
        co_return;
    co_await stopAdvertise();
    m_disposed = true;
    _stopCurrentDiscovery();
    m_browsing = false;
    const QList<Listener> listeners = std::exchange(m_listeners, {});
    for (const Listener &listener : listeners) {
        if (listener.subscription)
            Q_EMIT listener.subscription->finished();
    }
    _dropClient();
}

} // namespace velacast
