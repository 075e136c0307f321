/*
 * Returns the folders fixed at construction; only applicationSupport touches the disk.
 */
#include "platform/fixedplatformfolders.h"

#include <QDir>

namespace velacast::platform {

FixedPlatformFolders::FixedPlatformFolders(Paths paths)
    : m_paths(std::move(paths))
{
}

std::optional<QString> FixedPlatformFolders::applicationSupport() const
{
    // The folder is created on every call and is reported as nothing when unset or when it cannot
    // be made, so callers only ever get a folder that exists.
    if (!m_paths.applicationSupport || !QDir().mkpath(*m_paths.applicationSupport))
        return std::nullopt;
    return m_paths.applicationSupport;
}

std::optional<QString> FixedPlatformFolders::downloads() const
{
    return m_paths.downloads;
}

std::optional<QString> FixedPlatformFolders::documents() const
{
    return m_paths.documents;
}

std::optional<QString> FixedPlatformFolders::temporary() const
{
    return m_paths.temporary;
}

} // namespace velacast::platform
