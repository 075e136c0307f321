#pragma once

#include "platform/preferencestore.h"

#include <QSettings>

namespace velacast::platform {

// Preferences in an INI file through QSettings. Every write is flushed to disk (atomically replacing the file)
// before it returns.
class QSettingsPreferenceStore final : public PreferenceStore
{
public:
    // The user's configuration file for the application's organisation and name.
    QSettingsPreferenceStore();
    // The given file; its folder is made when the first value is written.
    explicit QSettingsPreferenceStore(const QString &filePath);

    [[nodiscard]] QString filePath() const;

    [[nodiscard]] bool isAvailable() const override;
    [[nodiscard]] std::optional<QString> getString(const QString &key) const override;
    [[nodiscard]] bool contains(const QString &key) const override;
    bool setString(const QString &key, const QString &value) override;
    bool remove(const QString &key) override;

private:
    bool flush();

    QSettings m_settings;
};

} // namespace velacast::platform
