#include "platform/qsettingspreferencestore.h"

#include <QCoreApplication>

namespace velacast::platform {

QSettingsPreferenceStore::QSettingsPreferenceStore()
    : m_settings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                 QCoreApplication::applicationName())
{
    _init(defaultFlushDelay);
}

QSettingsPreferenceStore::QSettingsPreferenceStore(const QString &filePath, std::chrono::milliseconds flushDelay)
    : m_settings(filePath, QSettings::IniFormat)
{
    _init(flushDelay);
}

QSettingsPreferenceStore::~QSettingsPreferenceStore()
{
    flush();
}

void QSettingsPreferenceStore::_init(std::chrono::milliseconds flushDelay)
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(flushDelay);
    QObject::connect(&m_flushTimer, &QTimer::timeout, &m_flushTimer, [this] { flush(); });
    // Quitting does not destroy stores that the application keeps until after its event loop ended.
    if (auto *application = QCoreApplication::instance())
        QObject::connect(application, &QCoreApplication::aboutToQuit, &m_flushTimer, [this] { flush(); });
}

QString QSettingsPreferenceStore::filePath() const
{
    return m_settings.fileName();
}

bool QSettingsPreferenceStore::isAvailable() const
{
    // A file with a format error still counts: its content is lost either way and the next write replaces it.
    return m_settings.isWritable() && m_settings.status() != QSettings::AccessError;
}

std::optional<QString> QSettingsPreferenceStore::getString(const QString &key) const
{
    if (!isAvailable())
        return std::nullopt;
    if (const auto pending = m_pending.constFind(key); pending != m_pending.constEnd())
        return *pending;
    const QVariant value = m_settings.value(key);
    // A hand-edited file can hold lists ("a, b") or byte arrays; those are not texts we wrote.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

bool QSettingsPreferenceStore::contains(const QString &key) const
{
    if (!isAvailable())
        return false;
    if (const auto pending = m_pending.constFind(key); pending != m_pending.constEnd())
        return pending->has_value();
    return m_settings.contains(key);
}

bool QSettingsPreferenceStore::setString(const QString &key, const QString &value)
{
    if (!isAvailable())
        return false;
    m_pending.insert(key, value);
    _schedule();
    return true;
}

bool QSettingsPreferenceStore::remove(const QString &key)
{
    if (!isAvailable())
        return false;
    m_pending.insert(key, std::nullopt);
    _schedule();
    return true;
}

void QSettingsPreferenceStore::_schedule()
{
    // The delay runs from the first write since the last flush: a steady stream of writes still reaches the file.
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

bool QSettingsPreferenceStore::flush()
{
    m_flushTimer.stop();
    if (m_pending.isEmpty())
        return m_settings.status() == QSettings::NoError;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        if (it->has_value())
            m_settings.setValue(it.key(), **it);
        else
            m_settings.remove(it.key());
    }
    m_pending.clear();
    m_settings.sync();
    return m_settings.status() == QSettings::NoError;
}

} // namespace velacast::platform
