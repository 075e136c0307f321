#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace velacast::app {

// The method channel between the desktop's share function and the application. Calls of the application:
// "getInitialSharedFiles" (the files shared before the application was ready, a list of file entries or null).
// Calls of the desktop side: "onSharedFiles" (a list of file entries shared while the application runs).
// A file entry is a map with the texts "uri", "displayName" and optionally "localPath", "fileSize", "mimeType".
class ShareIntentChannel : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The answer of the desktop side, at once; nothing when the call failed or nobody answers it.
    [[nodiscard]] virtual std::optional<QVariant> invokeMethod(const QString &method) = 0;

Q_SIGNALS:
    // A call of the desktop side.
    void methodCalled(const QString &method, const QVariant &arguments);
};

} // namespace velacast::app
