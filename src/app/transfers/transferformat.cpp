/*
 * Turns byte counts, speeds, status values and stored error texts into the strings the transfer
 * screens show. Sizes and speeds share the same 1024-based thresholds and the one-decimal helper
 * below. Status labels and error lines are looked up with qtTrId in the installed catalogue. The
 * QML entry points only adapt their JavaScript arguments before calling the underscored versions.
 */
#include "transferformat.h"

#include "l10n/messageformat.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace velacast::app {

namespace {
constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * 1024;

QString oneDecimal(double value)
{
    // QString::number ignores the locale, so 1536 / 1024 always prints as "1.5", never "1,5".
    return QString::number(value, 'f', 1);
}
} // namespace

QString TransferFormat::_formatSize(qint64 bytes)
{
    if (bytes < kKiB)
        return QString::number(bytes) + u" B"_s;
    // Example: 1572864 bytes is exactly 1.5 MiB and gives "1.5 MB", while 1048575 bytes stays in
    // the KB branch and rounds to "1024.0 KB".
    if (bytes >= kMiB)
        return oneDecimal(double(bytes) / double(kMiB)) + u" MB"_s;
    return oneDecimal(double(bytes) / double(kKiB)) + u" KB"_s;
}

QString TransferFormat::formatSize(double bytes)
{
    // NaN and infinities coming from JavaScript print as "0 B".
    if (!std::isfinite(bytes))
        return _formatSize(0);
    // The clamp keeps the double inside qint64's range before the conversion, because converting a
    // value outside that range is undefined.
    return _formatSize(qint64(std::clamp(bytes, -9.0e18, 9.0e18)));
}

QString TransferFormat::_formatSpeed(double bytesPerSecond)
{
    // Written as a negation so that NaN also lands here, since every comparison with NaN is false.
    if (!(bytesPerSecond > 0))
        return u"0 B/s"_s;
    // Rounding can reach the next unit's boundary: 1023.6 prints as "1024 B/s".
    if (bytesPerSecond < double(kKiB))
        return QString::number(qint64(std::llround(bytesPerSecond))) + u" B/s"_s;
    if (bytesPerSecond >= double(kMiB))
        return oneDecimal(bytesPerSecond / double(kMiB)) + u" MB/s"_s;
    return oneDecimal(bytesPerSecond / double(kKiB)) + u" KB/s"_s;
}

QString TransferFormat::_transferStatusLabel(TransferStatus status)
{
    switch (status) {
    case TransferStatus::pending:
        return qtTrId("statusPending");
    case TransferStatus::inProgress:
        return qtTrId("statusInProgress");
    case TransferStatus::completed:
        return qtTrId("statusCompleted");
    case TransferStatus::failed:
        return qtTrId("statusFailed");
    case TransferStatus::cancelled:
        return qtTrId("statusCancelled");
    }
    // Reached only for a value that matches none of the named cases; it gives an empty label.
    return {};
}

QString TransferFormat::statusLabel(const QString &status)
{
    return _transferStatusLabel(transferStatusFromName(status).value_or(TransferStatus::pending));
}

QString TransferFormat::_localizeError(const QString &stored)
{
    struct Known
    {
        std::initializer_list<QStringView> stored;
        const char *key;
    };
    // Built once. Each entry lists every stored form, whether an error code or a sender text with
    // or without accents, that maps to one catalogue key.
    static const Known known[] = {
        {{u"Fichier introuvable", u"source_file_missing"}, "errorFileNotFound"},
        {{u"source_file_changed", u"resume_context_changed"}, "errorHashMismatch"},
        {{u"Transfert refusé ou timeout", u"Transfert refuse ou timeout"}, "errorRefusedOrTimeout"},
        {{u"Destinataire sans endpoint (hostAddress/filePort manquant)"}, "errorMissingEndpoint"},
        {{u"Annulé", u"cancelled", u"user_cancelled"}, "statusCancelled"},
        {{u"missing_transferId"}, "errorMissingTransferId"},
        {{u"size_mismatch"}, "errorSizeMismatch"},
        {{u"hash_mismatch"}, "errorHashMismatch"},
        {{u"incomplete"}, "errorIncomplete"},
        {{u"exception"}, "errorTransferException"},
    };
    for (const Known &entry : known) {
        for (QStringView text : entry.stored) {
            // The comparison is exact and case-sensitive. The first match wins.
            if (stored == text)
                return qtTrId(entry.key);
        }
    }
    static constexpr QStringView sendErrorPrefix = u"Erreur envoi: ";
    // Example: "Erreur envoi: timeout" fills the errorSend text with "timeout" as its detail.
    if (stored.startsWith(sendErrorPrefix))
        return MessageFormat::fill(qtTrId("errorSend"), {{u"detail"_s, stored.mid(sendErrorPrefix.size())}}, false);
    // Any other text is shown untranslated.
    return stored;
}

} // namespace velacast::app
