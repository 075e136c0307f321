/*
 * Answers each folder request from QStandardPaths or QDir, turning an empty path into nothing.
 * Standard locations also pass through cleanPath before they are returned.
 */
#include "platform/standardpathsplatformfolders.h"

#include <QDir>
#include <QStandardPaths>

namespace velacast::platform {

namespace {

std::optional<QString> location(QStandardPaths::StandardLocation kind)
{
    const QString path = QStandardPaths::writableLocation(kind);
    if (path.isEmpty())
        return std::nullopt;
    return QDir::cleanPath(path);
}

} // namespace

std::optional<QString> StandardPathsPlatformFolders::applicationSupport() const
{
    const auto path = location(QStandardPaths::AppDataLocation);
    // mkpath also succeeds when the folder already exists, so only a failed creation gives
    // nothing.
    if (!path || !QDir().mkpath(*path))
        return std::nullopt;
    return path;
}

std::optional<QString> StandardPathsPlatformFolders::downloads() const
{
    return location(QStandardPaths::DownloadLocation);
}

std::optional<QString> StandardPathsPlatformFolders::documents() const
{
    return location(QStandardPaths::DocumentsLocation);
}

std::optional<QString> StandardPathsPlatformFolders::temporary() const
{
    // Unlike the others, this path does not go through location() and is returned without
    // cleanPath.
    const QString path = QDir::tempPath();
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

} // namespace velacast::platform
