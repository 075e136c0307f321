#pragma once

#include <QString>

#include <optional>

namespace velacast::platform {

// Durable key-value store for user choices and the device id. Keys are lower snake_case texts without "/"; values
// are texts (JSON documents are stored as their text). Calls return at once and are cheap enough to make on every
// change; a store may gather writes and put them on disk a moment later. A failure is reported by the return value,
// never thrown.
class PreferenceStore
{
public:
    virtual ~PreferenceStore() = default;

    // Whether the store can be read and written at all. A store that is not available answers every read with
    // nothing and every write with false.
    [[nodiscard]] virtual bool isAvailable() const = 0;
    // The text stored under the key; nothing when the key is absent or holds something that is not a text.
    [[nodiscard]] virtual std::optional<QString> getString(const QString &key) const = 0;
    [[nodiscard]] virtual bool contains(const QString &key) const = 0;
    // True when the store took the value: reads see it at once, and it reaches the disk shortly after.
    virtual bool setString(const QString &key, const QString &value) = 0;
    // True when the store took the removal (also when the key was absent); reads miss the key at once.
    virtual bool remove(const QString &key) = 0;
};

} // namespace velacast::platform
