#pragma once

#include "platform/preferencestore.h"

#include <QHash>
#include <QSettings>
#include <QTimer>

#include <chrono>
#include <optional>

namespace velacast::platform {

// Preferences in an INI file through QSettings. Writes are taken in memory at once and reach the file together,
// `flushDelay` after the first of them (one atomic rewrite of the file for any number of writes), when flush() is
// called, when the application is about to quit and when the store goes. Reads see every write at once.
class QSettingsPreferenceStore final : public PreferenceStore
{
public:
    static constexpr std::chrono::milliseconds defaultFlushDelay{500};

    // The user's configuration file for the application's organisation and name.
    QSettingsPreferenceStore();
    // The given file; its folder is made when the first value is written.
    explicit QSettingsPreferenceStore(const QString &filePath,
                                      std::chrono::milliseconds flushDelay = defaultFlushDelay);
    ~QSettingsPreferenceStore() override;

    [[nodiscard]] QString filePath() const;

    [[nodiscard]] bool isAvailable() const override;
    [[nodiscard]] std::optional<QString> getString(const QString &key) const override;
    [[nodiscard]] bool contains(const QString &key) const override;
    bool setString(const QString &key, const QString &value) override;
    bool remove(const QString &key) override;

    // Writes what is pending to the file now; true when the file holds every value taken so far.
    bool flush();

private:
    void _init(std::chrono::milliseconds flushDelay);
    void _schedule();

    QSettings m_settings;
    // Taken but not yet in m_settings: a value, or nothing for a removal.
    QHash<QString, std::optional<QString>> m_pending;
    QTimer m_flushTimer;
};

} // namespace velacast::platform
