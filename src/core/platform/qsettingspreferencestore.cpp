#include "platform/qsettingspreferencestore.h"

#include <QCoreApplication>

namespace velacast::platform {

QSettingsPreferenceStore::QSettingsPreferenceStore()
    : m_settings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                 QCoreApplication::applicationName())
{
}

QSettingsPreferenceStore::QSettingsPreferenceStore(const QString &filePath)
    : m_settings(filePath, QSettings::IniFormat)
{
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
    const QVariant value = m_settings.value(key);
    // A hand-edited file can hold lists ("a, b") or byte arrays; those are not texts we wrote.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

bool QSettingsPreferenceStore::contains(const QString &key) const
{
    return isAvailable() && m_settings.contains(key);
}

bool QSettingsPreferenceStore::setString(const QString &key, const QString &value)
{
    if (!isAvailable())
        return false;
    m_settings.setValue(key, value);
    return flush();
}

bool QSettingsPreferenceStore::remove(const QString &key)
{
    if (!isAvailable())
        return false;
    m_settings.remove(key);
    return flush();
}

bool QSettingsPreferenceStore::flush()
{
    m_settings.sync();
    return m_settings.status() == QSettings::NoError;
}

} // namespace velacast::platform
