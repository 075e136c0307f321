/*
 * Keeps preferences in an in-memory hash and answers the PreferenceStore calls from it. The
 * availability flag gates every read and write: while it is off, getString and contains report
 * nothing and setString and remove return false, but the hash itself is left untouched.
 */
#include "platform/memorypreferencestore.h"

namespace velacast::platform {

MemoryPreferenceStore::MemoryPreferenceStore(QHash<QString, QString> values)
    : m_values(std::move(values))
{
}

void MemoryPreferenceStore::setAvailable(bool available)
{
    m_available = available;
}

QHash<QString, QString> MemoryPreferenceStore::values() const
{
    // Returns a copy of the hash regardless of availability, so the stored values can be
    // inspected.
    return m_values;
}

bool MemoryPreferenceStore::isAvailable() const
{
    return m_available;
}

std::optional<QString> MemoryPreferenceStore::getString(const QString &key) const
{
    if (!m_available)
        return std::nullopt;
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

bool MemoryPreferenceStore::contains(const QString &key) const
{
    return m_available && m_values.contains(key);
}

bool MemoryPreferenceStore::setString(const QString &key, const QString &value)
{
    if (!m_available)
        return false;
    m_values.insert(key, value);
    return true;
}

bool MemoryPreferenceStore::remove(const QString &key)
{
    if (!m_available)
        return false;
    // Removing an absent key still returns true.
    m_values.remove(key);
    return true;
}

} // namespace velacast::platform
