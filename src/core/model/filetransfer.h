#pragma once

#include "model/datetime.h"
#include "model/json.h"
#include "model/participant.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <optional>

namespace velacast {

// As seen from this instance: upload = this side sends, download = this side receives.
enum class TransferDirection { upload, download };
// completed, failed and cancelled are terminal.
enum class TransferStatus { pending, inProgress, completed, failed, cancelled };

[[nodiscard]] QString enumName(TransferDirection direction);
[[nodiscard]] QString enumName(TransferStatus status);
[[nodiscard]] std::optional<TransferDirection> transferDirectionFromName(QStringView name);
[[nodiscard]] std::optional<TransferStatus> transferStatusFromName(QStringView name);
// "TransferStatus.inProgress".
[[nodiscard]] QString toString(TransferDirection direction);
[[nodiscard]] QString toString(TransferStatus status);
[[nodiscard]] bool isTerminal(TransferStatus status);

// The record of one file going from one participant to another, as one side sees it. Immutable.
class FileTransfer
{
public:
    // Fields that copyWith may replace; a field left empty keeps the current value.
    struct Changes
    {
        std::optional<TransferStatus> status;
        std::optional<double> progress;
        std::optional<qint64> transferredBytes;
        std::optional<double> currentSpeedBytesPerSecond;
        std::optional<double> averageSpeedBytesPerSecond;
        std::optional<DateTime> completedAt;
        std::optional<QString> errorMessage;
        std::optional<QString> savePath;
    };

    // An empty record; exists for containers and the meta-type system.
    FileTransfer() = default;
    // Without transferredBytes, it is progress × fileSizeBytes rounded half away from zero when the size is
    // above 0, else 0 (a product that is not a number gives 0; one beyond the range of qint64 is clamped).
    FileTransfer(QString id, QString fileName, qint64 fileSizeBytes, QString mimeType, Participant from,
                 QList<Participant> to, TransferDirection direction, TransferStatus status, double progress,
                 DateTime createdAt, std::optional<qint64> transferredBytes = {},
                 std::optional<double> currentSpeedBytesPerSecond = {},
                 std::optional<double> averageSpeedBytesPerSecond = {}, std::optional<DateTime> completedAt = {},
                 std::optional<QString> errorMessage = {}, std::optional<QString> savePath = {});

    [[nodiscard]] const QString &id() const { return m_id; }
    [[nodiscard]] const QString &fileName() const { return m_fileName; }
    [[nodiscard]] qint64 fileSizeBytes() const { return m_fileSizeBytes; }
    [[nodiscard]] qint64 transferredBytes() const { return m_transferredBytes; }
    [[nodiscard]] const QString &mimeType() const { return m_mimeType; }
    [[nodiscard]] const Participant &from() const { return m_from; }
    [[nodiscard]] const QList<Participant> &to() const { return m_to; }
    [[nodiscard]] TransferDirection direction() const { return m_direction; }
    [[nodiscard]] TransferStatus status() const { return m_status; }
    [[nodiscard]] double progress() const { return m_progress; }
    [[nodiscard]] std::optional<double> currentSpeedBytesPerSecond() const { return m_currentSpeedBytesPerSecond; }
    [[nodiscard]] std::optional<double> averageSpeedBytesPerSecond() const { return m_averageSpeedBytesPerSecond; }
    [[nodiscard]] const DateTime &createdAt() const { return m_createdAt; }
    [[nodiscard]] const std::optional<DateTime> &completedAt() const { return m_completedAt; }
    [[nodiscard]] const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    [[nodiscard]] const std::optional<QString> &savePath() const { return m_savePath; }

    // transferredBytes is not recomputed from a new progress; no optional field can be cleared this way.
    [[nodiscard]] FileTransfer copyWith(const Changes &changes = {}) const;

    // Every field but savePath, in declaration order.
    [[nodiscard]] Json toJson() const;
    // Fails (nullopt, *error set) on a missing or mistyped required member, a fileSizeBytes with a fraction, an
    // unreadable participant or date-time. Unknown direction/status names read as upload/pending; savePath is none.
    [[nodiscard]] static std::optional<FileTransfer> fromJson(const Json &json, QString *error = nullptr);

private:
    QString m_id;
    QString m_fileName;
    qint64 m_fileSizeBytes = 0;
    qint64 m_transferredBytes = 0;
    QString m_mimeType;
    Participant m_from;
    QList<Participant> m_to;
    TransferDirection m_direction = TransferDirection::upload;
    TransferStatus m_status = TransferStatus::pending;
    double m_progress = 0;
    std::optional<double> m_currentSpeedBytesPerSecond;
    std::optional<double> m_averageSpeedBytesPerSecond;
    DateTime m_createdAt;
    std::optional<DateTime> m_completedAt;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_savePath;
};

// A file the user chose to send, before any transfer exists.
struct TransferFileInput
{
    QUrl uri;                              // a "file" URI for local files
    std::optional<QString> displayName;
    std::optional<QString> relativePath;   // inside a chosen folder, "/" separators
    std::optional<QString> localPath;
    std::optional<qint64> fileSize;
    std::optional<QString> mimeType;

    // localPath when it is not blank; else, for a "file" URI or one without scheme, its POSIX path. Nothing for
    // other schemes, and nothing when the URI has a query, a fragment or a host, when a path segment decodes to
    // "/" or NUL or to invalid UTF-8, or when the path is empty.
    [[nodiscard]] std::optional<QString> filePathOrNull() const;

    friend bool operator==(const TransferFileInput &, const TransferFileInput &) = default;
};

} // namespace velacast

Q_DECLARE_METATYPE(velacast::TransferDirection)
Q_DECLARE_METATYPE(velacast::TransferStatus)
Q_DECLARE_METATYPE(velacast::FileTransfer)
Q_DECLARE_METATYPE(velacast::TransferFileInput)
