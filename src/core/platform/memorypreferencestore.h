#pragma once

#include "platform/preferencestore.h"

#include <QHash>

namespace velacast::platform {

// Preferences kept in memory for the lifetime of the object; can be switched to "unavailable" to stand for a store
// that cannot be read or written.
class MemoryPreferenceStore final : public PreferenceStore
{
public:
    MemoryPreferenceStore() = default;
    explicit MemoryPreferenceStore(QHash<QString, QString> values);

    // While unavailable, reads give nothing and writes fail; the values are kept for when it is available again.
    void setAvailable(bool available);
    [[nodiscard]] QHash<QString, QString> values() const;

    [[nodiscard]] bool isAvailable() const override;
    [[nodiscard]] std::optional<QString> getString(const QString &key) const override;
    [[nodiscard]] bool contains(const QString &key) const override;
    bool setString(const QString &key, const QString &value) override;
    bool remove(const QString &key) override;

private:
    QHash<QString, QString> m_values;
    bool m_available = true;
};

} // namespace velacast::platform
