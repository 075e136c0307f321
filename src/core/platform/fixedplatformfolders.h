#pragma once

#include "platform/platformfolders.h"

namespace velacast::platform {

// Folders chosen by whoever builds it (tests, a portable installation). Application support is made on demand like
// the platform's; the others are returned as given.
class FixedPlatformFolders final : public PlatformFolders
{
public:
    struct Paths
    {
        std::optional<QString> applicationSupport;
        std::optional<QString> downloads;
        std::optional<QString> documents;
        std::optional<QString> temporary;
    };

    explicit FixedPlatformFolders(Paths paths);

    [[nodiscard]] std::optional<QString> applicationSupport() const override;
    [[nodiscard]] std::optional<QString> downloads() const override;
    [[nodiscard]] std::optional<QString> documents() const override;
    [[nodiscard]] std::optional<QString> temporary() const override;

private:
    Paths m_paths;
};

} // namespace velacast::platform
