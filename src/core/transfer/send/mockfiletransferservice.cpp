/*
 * Simulates uploads without touching the network: each input file turns into a stream of
 * FileTransfer values whose progress rises in fixed steps on a 50 ms timer and then ends as
 * completed. The real file size is used when the file exists. Only the MIME type is guessed, from
 * the name. Inputs are handled one after another, so a consumer sees every value of one file
 * before the first value of the next.
 */
#include "transfer/send/mockfiletransferservice.h"

#include "platform/uuid.h"

#include <QCoroTimer>
#include <QFileInfo>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velacast {

namespace {
constexpr qint64 simulatedStep = 65'536;
constexpr qint64 sizeOfMissingFile = 5 * 1024 * 1024;
} // namespace

QCoro::AsyncGenerator<FileTransfer> MockFileTransferService::sendFiles(QList<TransferFileInput> files,
                                                                        Participant sender, QString sessionId,
                                                                        QList<Participant> recipients,
                                                                        std::optional<QString> senderDisplayName,
                                                                        bool askRecipientsFirst)
{
    Q_UNUSED(sessionId)
    Q_UNUSED(senderDisplayName)
    Q_UNUSED(askRecipientsFirst)
    for (const TransferFileInput &input : files) {
        const std::optional<QString> path = input.filePathOrNull();
        if (!path) {
            // The exception ends the generator at this input, after the values of earlier inputs
            // were already yielded.
            throw UnsupportedTransferInput("Unsupported URI scheme: " + input.uri.scheme().toStdString());
        }
        const QFileInfo info(*path);
        const qint64 size = info.exists() ? info.size() : sizeOfMissingFile;
        // A relative path takes precedence over the display name. With neither, the name is empty
        // and the MIME guess falls back to octet-stream.
        const QString name = input.relativePath.value_or(input.displayName.value_or(QString()));

        FileTransfer value(platform::newUuidV4(), name, size, _guessMime(name), sender, recipients,
                           TransferDirection::upload, TransferStatus::inProgress, 0.0, DateTime::now(),
                           qint64(0));
        co_yield value;

        qint64 count = 0;
        // A do-while, so a zero-byte file still yields one value, with progress 1.0 from the size
        // check. Example: 200,000 bytes give counts 65,536, 131,072, 196,608 and then 200,000
        // (clamped), which is four progress values.
        do {
            co_await QCoro::sleepFor(50ms);
            count = std::min(count + simulatedStep, size);
            value = value.copyWith({.progress = size > 0 ? double(count) / double(size) : 1.0});
            co_yield value;
        } while (count < size);

        value = value.copyWith(
            {.status = TransferStatus::completed, .progress = 1.0, .completedAt = DateTime::now()});
        co_yield value;
    }
}

QCoro::Task<> MockFileTransferService::clearPendingTransfers()
{
    // The mock keeps no records, so there is nothing to clear.
    co_return;
}

QString MockFileTransferService::_guessMime(const QString &name)
{
    // Lower-casing lets "PHOTO.JPG" match ".jpg" and give image/jpeg.
    const QString lower = name.toLower();
    if (lower.endsWith(u".jpg"_s) || lower.endsWith(u".jpeg"_s)) {
        return u"image/jpeg"_s;
    }
    if (lower.endsWith(u".png"_s)) {
        return u"image/png"_s;
    }
    if (lower.endsWith(u".gif"_s)) {
        return u"image/gif"_s;
    }
    if (lower.endsWith(u".mp4"_s)) {
        return u"video/mp4"_s;
    }
    if (lower.endsWith(u".pdf"_s)) {
        return u"application/pdf"_s;
    }
    if (lower.endsWith(u".zip"_s)) {
        return u"application/zip"_s;
    }
    return u"application/octet-stream"_s;
}

} // namespace velacast
