#pragma once

#include "platform/platformfolders.h"

namespace velacast::platform {

// Folders from QStandardPaths: application support is the application's data location (on Linux
// ~/.local/share/<organisation>/<application>), downloads and documents the user's XDG folders, temporary
// QDir::tempPath().
class StandardPathsPlatformFolders final : public PlatformFolders
{
public:
    [[nodiscard]] std::optional<QString> applicationSupport() const override;
    [[nodiscard]] std::optional<QString> downloads() const override;
    [[nodiscard]] std::optional<QString> documents() const override;
    [[nodiscard]] std::optional<QString> temporary() const override;
};

} // namespace velacast::platform
