/*
 * Sends desktop notices as asynchronous Notify calls to the session-bus notification service and
 * turns the service's ActionInvoked signals back into actionInvoked. The first notify with a
 * connected bus subscribes to the signals. Each notice id that comes back is recorded with its
 * action key once the reply arrives. _onActionInvoked reacts only to ids in that table, and
 * _onClosed removes them.
 */
#include "freedesktopnotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace velacast::platform {

namespace {
const QString kService = u"org.freedesktop.Notifications"_s;
const QString kPath = u"/org/freedesktop/Notifications"_s;
const QString kInterface = u"org.freedesktop.Notifications"_s;
// With a timeout of -1 the service picks how long a notice stays.
constexpr int kExpireDefault = -1;
} // namespace

FreedesktopNotifier::FreedesktopNotifier(QString applicationName, QString iconName, QObject *parent)
    : DesktopNotifier(parent)
    , m_applicationName(std::move(applicationName))
    , m_iconName(std::move(iconName))
{
}

FreedesktopNotifier::~FreedesktopNotifier() = default;

void FreedesktopNotifier::notify(const QString &title, const QString &body, const QString &actionKey,
                                 const QString &actionLabel)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus nothing is sent or subscribed, so a later call that finds a bus still
    // subscribes.
    if (!bus.isConnected())
        return;
    if (!m_subscribed) {
        // The signals go to every client; only ids this notifier got back are acted on.
        bus.connect(kService, kPath, kInterface, u"ActionInvoked"_s, this, SLOT(_onActionInvoked(uint, QString)));
        bus.connect(kService, kPath, kInterface, u"NotificationClosed"_s, this, SLOT(_onClosed(uint, uint)));
        m_subscribed = true;
    }
    QStringList actions;
    if (!actionKey.isEmpty() && !actionLabel.isEmpty())
        actions << actionKey << actionLabel;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, u"Notify"_s);
    // Replace id 0 asks for a new notice; the actions list holds key and label as a pair.
    call << m_applicationName << uint(0) << m_iconName << title << body << actions
         << QVariantMap{{u"desktop-entry"_s, u"velacast"_s}} << kExpireDefault;
    // The watcher is a child of this notifier, so the lambda, which uses this, cannot run after
    // the notifier is gone.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, actionKey](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<uint> reply = *w;
        w->deleteLater();
        if (reply.isError()) {
            return;
        }
        // Only notices with an action key are tracked, so plain notices leave no id behind.
        if (!actionKey.isEmpty())
            m_actions.insert(reply.value(), actionKey);
    });
}

void FreedesktopNotifier::_onActionInvoked(uint id, const QString &action)
{
    const auto it = m_actions.constFind(id);
    // A signal for an id this notifier never received, or carrying another key, is dropped.
    if (it == m_actions.cend() || *it != action)
        return;
    Q_EMIT actionInvoked(action);
}

void FreedesktopNotifier::_onClosed(uint id, uint reason)
{
    Q_UNUSED(reason)
    m_actions.remove(id);
}

} // namespace velacast::platform
