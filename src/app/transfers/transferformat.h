#pragma once

#include "model/filetransfer.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velacast::app {

// The texts of transfers that the session screen shows: sizes, speeds, status labels and error lines. Sizes and
// speeds are written the same way in every language ("1.5 KB", "2.0 MB/s"); labels and errors come from the
// catalogue of the current language.
class TransferFormat : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // Below 1024: "N B"; from 1 MiB: mebibytes with one decimal and " MB"; otherwise kibibytes and " KB". There is
    // no larger unit.
    [[nodiscard]] static QString _formatSize(qint64 bytes);
    // 0 or less: "0 B/s"; below 1024 rounded to whole bytes; then " KB/s" and " MB/s" with one decimal.
    [[nodiscard]] static QString _formatSpeed(double bytesPerSecond);
    [[nodiscard]] static QString _transferStatusLabel(TransferStatus status);
    // The stored error text as the user reads it: known codes and the sender's French texts become texts of the
    // current language; anything else is shown as it is.
    [[nodiscard]] static QString _localizeError(const QString &stored);

    // For QML: sizes arrive as JavaScript numbers.
    Q_INVOKABLE [[nodiscard]] static QString formatSize(double bytes);
    Q_INVOKABLE [[nodiscard]] static QString formatSpeed(double bytesPerSecond) { return _formatSpeed(bytesPerSecond); }
    // `status` is the name of a TransferStatus ("inProgress"); an unknown name reads as pending.
    Q_INVOKABLE [[nodiscard]] static QString statusLabel(const QString &status);
    Q_INVOKABLE [[nodiscard]] static QString localizeError(const QString &stored) { return _localizeError(stored); }
};

} // namespace velacast::app
