#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace velacast::app {

// The handle on the root navigator, for code outside any screen: it asks the root window to open a named route.
// The root window's stack reports itself with `attachRoot` and `detachRoot`; while no stack is there, requests are
// dropped.
class Navigator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool rootAttached READ rootAttached NOTIFY rootAttachedChanged)
public:
    // Not default-constructible on purpose: QML would then make one of its own instead of calling create().
    explicit Navigator(QObject *parent);

    static Navigator *create(QQmlEngine *engine, QJSEngine *);

    [[nodiscard]] bool rootAttached() const { return !m_root.isNull(); }
    // `root` is the root navigator from now on, until it is detached or destroyed.
    Q_INVOKABLE void attachRoot(QObject *root);
    // Forgets `root` if it is the root navigator; a later root that attached meanwhile stays.
    Q_INVOKABLE void detachRoot(QObject *root);

    // Opens `route` over the current screen. False when there is no root navigator.
    Q_INVOKABLE bool pushNamed(const QString &route);
    // Opens `route` and removes every other screen. False when there is no root navigator.
    Q_INVOKABLE bool pushNamedAndRemoveAll(const QString &route);

Q_SIGNALS:
    void rootAttachedChanged();
    void pushRequested(const QString &route);
    void replaceAllRequested(const QString &route);

private:
    QPointer<QObject> m_root;
};

} // namespace velacast::app
