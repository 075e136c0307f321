#pragma once

#include <QObject>
#include <QString>

namespace velacast::platform {

// Short notices on the desktop (outside the window) with at most one action. Everything runs on the thread that
// owns the notifier.
class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~DesktopNotifier() override = default;

    // Shows a notice; `actionLabel` names its one action (none when empty). When the user picks the action,
    // actionInvoked(actionKey) follows. Failures (no notification service) are silent.
    virtual void notify(const QString &title, const QString &body, const QString &actionKey,
                        const QString &actionLabel) = 0;

Q_SIGNALS:
    void actionInvoked(const QString &actionKey);
};

} // namespace velacast::platform
