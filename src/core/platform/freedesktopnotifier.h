#pragma once

#include "platform/desktopnotifier.h"

#include <QHash>

class QDBusPendingCallWatcher;

namespace velacast::platform {

// Notices through the freedesktop.org notification service ("org.freedesktop.Notifications" on the session bus), as
// GNOME, KDE Plasma, XFCE and the small notification daemons offer it. Calls are asynchronous: a missing service
// costs nothing but a failed call.
class FreedesktopNotifier final : public DesktopNotifier
{
    Q_OBJECT
public:
    // `applicationName` is shown by the desktop as the sender; `iconName` is an icon theme name (may be empty).
    explicit FreedesktopNotifier(QString applicationName, QString iconName, QObject *parent = nullptr);
    ~FreedesktopNotifier() override;

    void notify(const QString &title, const QString &body, const QString &actionKey,
                const QString &actionLabel) override;

private Q_SLOTS:
    void _onActionInvoked(uint id, const QString &action);
    void _onClosed(uint id, uint reason);

private:
    QString m_applicationName;
    QString m_iconName;
    // The action key of each notice still open, by the id the service gave it.
    QHash<uint, QString> m_actions;
    bool m_subscribed = false;
};

} // namespace velacast::platform
