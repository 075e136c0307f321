#pragma once

#include <QString>

#include <optional>

namespace velacast::platform {

// The platform's well-known folders as absolute paths; nothing when the platform has no such folder.
class PlatformFolders
{
public:
    virtual ~PlatformFolders() = default;

    // The application's private data folder; made (with missing parents) when missing, nothing if that fails.
    [[nodiscard]] virtual std::optional<QString> applicationSupport() const = 0;
    // The user's downloads folder; it may not exist yet.
    [[nodiscard]] virtual std::optional<QString> downloads() const = 0;
    // The user's documents folder; it may not exist yet.
    [[nodiscard]] virtual std::optional<QString> documents() const = 0;
    // The system's temporary folder.
    [[nodiscard]] virtual std::optional<QString> temporary() const = 0;
    // A folder the user chose for received files, used as it is (nothing appended) ahead of the usual save folders;
    // nothing when no choice was made.
    [[nodiscard]] virtual std::optional<QString> chosenReceiveFolder() const { return std::nullopt; }
};

} // namespace velacast::platform
