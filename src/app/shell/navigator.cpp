/*
 * Forwards route requests from code outside any screen to the attached root stack, as signals the
 * stack listens to. The stack is held in a guarded pointer, so its destruction is reported as a
 * change and later requests are refused.
 */
#include "navigator.h"

#include "appcontext.h"

#include <QQmlEngine>

namespace velacast::app {

Navigator::Navigator(QObject *parent)
    : QObject(parent)
{
}

Navigator *Navigator::create(QQmlEngine *engine, QJSEngine *)
{
    auto *navigator = AppContext::of(engine)->navigator();
    // The instance belongs to the application context, and C++ ownership keeps the QML engine from
    // deleting it.
    QQmlEngine::setObjectOwnership(navigator, QQmlEngine::CppOwnership);
    return navigator;
}

void Navigator::attachRoot(QObject *root)
{
    if (root == m_root)
        return;
    // Unhook the old root first, or its later destruction would still signal a change after
    // another root took its place.
    if (m_root)
        disconnect(m_root, &QObject::destroyed, this, &Navigator::rootAttachedChanged);
    m_root = root;
    if (m_root)
        connect(m_root, &QObject::destroyed, this, &Navigator::rootAttachedChanged);
    Q_EMIT rootAttachedChanged();
}

void Navigator::detachRoot(QObject *root)
{
    if (root && root == m_root)
        attachRoot(nullptr);
}

bool Navigator::pushNamed(const QString &route)
{
    if (!rootAttached())
        return false;
    Q_EMIT pushRequested(route);
    return true;
}

bool Navigator::pushNamedAndRemoveAll(const QString &route)
{
    if (!rootAttached())
        return false;
    Q_EMIT replaceAllRequested(route);
    return true;
}

} // namespace velacast::app
