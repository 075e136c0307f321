/*
 * Maps transfer direction and status enums to and from their JSON names, and reads and writes
 * FileTransfer as a JSON object. fromJson checks each member in turn through a JsonReader and
 * returns a value only when the reader's report succeeds at the end. When transferredBytes is not
 * given, the constructor and fromJson both derive it from progress times file size.
 * TransferFileInput::filePathOrNull turns a local path or a file URI into a path string, and turns
 * down URIs that carry a host, query or fragment, or whose segments hold encoded separators or
 * invalid UTF-8.
 */
#include "model/filetransfer.h"

#include "model/jsonreader.h"

#include <QStringDecoder>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace velacast {

namespace {

// transferStatusFromName searches only this list, so a status left out here would never parse.
constexpr TransferStatus kStatuses[] = {TransferStatus::pending, TransferStatus::inProgress, TransferStatus::completed,
                                        TransferStatus::failed, TransferStatus::cancelled};

// Example: progress 0.5 of 1001 bytes gives 500.5, which rounds to 501. Progress is not clamped,
// so 1.5 of 100 bytes gives 150; a size of zero or less always gives 0.
qint64 computedTransferredBytes(double progress, qint64 fileSizeBytes)
{
    if (fileSizeBytes <= 0)
        return 0;
    const double product = std::round(progress * double(fileSizeBytes)); // halves away from zero
    // A NaN progress, or infinity times a size, yields NaN here and becomes 0.
    if (std::isnan(product))
        return 0;
    // 9223372036854775808.0 is 2^63, the first double above the qint64 maximum; products at or
    // above it saturate, as do those below -2^63.
    if (product >= 9223372036854775808.0)
        return std::numeric_limits<qint64>::max();
    if (product < -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(product);
}

Json optionalNumberJson(std::optional<double> value)
{
    // A missing speed is written as JSON null rather than left out.
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

QString enumName(TransferDirection direction)
{
    return direction == TransferDirection::upload ? u"upload"_s : u"download"_s;
}

QString enumName(TransferStatus status)
{
    switch (status) {
    case TransferStatus::pending:
        return u"pending"_s;
    case TransferStatus::inProgress:
        return u"inProgress"_s;
    case TransferStatus::completed:
        return u"completed"_s;
    case TransferStatus::failed:
        return u"failed"_s;
    case TransferStatus::cancelled:
        return u"cancelled"_s;
    }
    // Reached only for a value outside the declared enumerators, which gets an empty name.
    return {};
}

// Matching is exact and case-sensitive, so "Upload" does not parse.
std::optional<TransferDirection> transferDirectionFromName(QStringView name)
{
    for (const auto direction : {TransferDirection::upload, TransferDirection::download}) {
        if (name == enumName(direction))
            return direction;
    }
    return std::nullopt;
}

std::optional<TransferStatus> transferStatusFromName(QStringView name)
{
    for (const auto status : kStatuses) {
        if (name == enumName(status))
            return status;
    }
    return std::nullopt;
}

// Prefixes the enum type name, e.g. "TransferDirection.upload"; JSON uses enumName without the
// prefix.
QString toString(TransferDirection direction)
{
    return u"TransferDirection."_s + enumName(direction);
}

QString toString(TransferStatus status)
{
    return u"TransferStatus."_s + enumName(status);
}

bool isTerminal(TransferStatus status)
{
    // pending and inProgress are the only non-terminal statuses.
    return status == TransferStatus::completed || status == TransferStatus::failed
        || status == TransferStatus::cancelled;
}

FileTransfer::FileTransfer(QString id, QString fileName, qint64 fileSizeBytes, QString mimeType, Participant from,
                           QList<Participant> to, TransferDirection direction, TransferStatus status, double progress,
                           DateTime createdAt, std::optional<qint64> transferredBytes,
                           std::optional<double> currentSpeedBytesPerSecond,
                           std::optional<double> averageSpeedBytesPerSecond, std::optional<DateTime> completedAt,
                           std::optional<QString> errorMessage, std::optional<QString> savePath)
    : m_id(std::move(id))
    , m_fileName(std::move(fileName))
    , m_fileSizeBytes(fileSizeBytes)
    , m_transferredBytes(transferredBytes ? *transferredBytes : computedTransferredBytes(progress, fileSizeBytes))
    , m_mimeType(std::move(mimeType))
    , m_from(std::move(from))
    , m_to(std::move(to))
    , m_direction(direction)
    , m_status(status)
    , m_progress(progress)
    , m_currentSpeedBytesPerSecond(currentSpeedBytesPerSecond)
    , m_averageSpeedBytesPerSecond(averageSpeedBytesPerSecond)
    , m_createdAt(createdAt)
    , m_completedAt(completedAt)
    , m_errorMessage(std::move(errorMessage))
    , m_savePath(std::move(savePath))
{
}

// Only members set in changes replace fields, so this cannot reset an optional field to empty. Id,
// names, size, parties, direction and createdAt are always copied unchanged.
FileTransfer FileTransfer::copyWith(const Changes &changes) const
{
    FileTransfer copy = *this;
    if (changes.status)
        copy.m_status = *changes.status;
    if (changes.progress)
        copy.m_progress = *changes.progress;
    if (changes.transferredBytes)
        copy.m_transferredBytes = *changes.transferredBytes;
    if (changes.currentSpeedBytesPerSecond)
        copy.m_currentSpeedBytesPerSecond = changes.currentSpeedBytesPerSecond;
    if (changes.averageSpeedBytesPerSecond)
        copy.m_averageSpeedBytesPerSecond = changes.averageSpeedBytesPerSecond;
    if (changes.completedAt)
        copy.m_completedAt = changes.completedAt;
    if (changes.errorMessage)
        copy.m_errorMessage = changes.errorMessage;
    if (changes.savePath)
        copy.m_savePath = changes.savePath;
    return copy;
}

// savePath is not written, so it does not survive a toJson and fromJson round trip;
// transferredBytes is always written.
Json FileTransfer::toJson() const
{
    Json json = Json::object();
    json["id"] = m_id.toStdString();
    json["fileName"] = m_fileName.toStdString();
    json["fileSizeBytes"] = m_fileSizeBytes;
    json["transferredBytes"] = m_transferredBytes;
    json["mimeType"] = m_mimeType.toStdString();
    json["from"] = m_from.toJson();
    Json to = Json::array();
    for (const Participant &p : m_to)
        to.push_back(p.toJson());
    json["to"] = std::move(to);
    json["direction"] = enumName(m_direction).toStdString();
    json["status"] = enumName(m_status).toStdString();
    // A progress that is not finite has no JSON form and is written as null (which no reader accepts).
    json["progress"] = m_progress;
    json["currentSpeedBytesPerSecond"] = optionalNumberJson(m_currentSpeedBytesPerSecond);
    json["averageSpeedBytesPerSecond"] = optionalNumberJson(m_averageSpeedBytesPerSecond);
    json["createdAt"] = m_createdAt.toIso8601().toStdString();
    json["completedAt"] = m_completedAt ? Json(m_completedAt->toIso8601().toStdString()) : Json(nullptr);
    json["errorMessage"] = m_errorMessage ? Json(m_errorMessage->toStdString()) : Json(nullptr);
    return json;
}

// Members are checked in order and failures go to the reader. Whether a value is returned is
// decided only at the end, by report.
std::optional<FileTransfer> FileTransfer::fromJson(const Json &json, QString *error)
{
    JsonReader reader(json, "FileTransfer");
    FileTransfer t;
    t.m_id = reader.requireString("id");
    t.m_fileName = reader.requireString("fileName");

    // fileSizeBytes must be a JSON integer, so 10.0 is rejected here; an integer that strictInt64
    // does not accept is reported as out of range.
    if (const Json *size = reader.find("fileSizeBytes"); !size || !size->is_number_integer()) {
        reader.failMember("fileSizeBytes", size ? u"must be an integer, got "_s + QString::fromStdString(size->dump())
                                                : u"is missing"_s);
    } else if (const auto value = jsonnumber::strictInt64(*size)) {
        t.m_fileSizeBytes = *value;
    } else {
        reader.failMember("fileSizeBytes", u"is out of range: "_s + QString::fromStdString(size->dump()));
    }

    std::optional<qint64> transferred;
    // A null transferredBytes counts as absent and falls back to the value derived below.
    if (const Json *value = reader.findNonNull("transferredBytes")) {
        if (!value->is_number())
            reader.failMember("transferredBytes", u"must be a number or null"_s);
        else if (!(transferred = jsonnumber::truncatedInt64(*value)))
            reader.failMember("transferredBytes", u"is out of range: "_s + QString::fromStdString(value->dump()));
    }

    t.m_mimeType = reader.requireString("mimeType");

    if (const Json *from = reader.find("from")) {
        QString nested;
        // The nested error text is wrapped so the message names the "from" member.
        if (auto p = Participant::fromJson(*from, &nested))
            t.m_from = std::move(*p);
        else
            reader.fail(u"FileTransfer: \"from\": "_s + nested);
    } else {
        reader.failMember("from", u"is missing"_s);
    }

    if (const Json *to = reader.find("to"); to && to->is_array()) {
        // Reading "to" stops at the first element that fails, and the error names its index, such
        // as "to"[2].
        for (std::size_t i = 0; i < to->size() && reader.ok(); ++i) {
            QString nested;
            if (auto p = Participant::fromJson((*to)[i], &nested))
                t.m_to.append(std::move(*p));
            else
                reader.fail(u"FileTransfer: \"to\"["_s + QString::number(i) + u"]: "_s + nested);
        }
    } else {
        reader.failMember("to", to ? u"must be an array"_s : u"is missing"_s);
    }

    // A missing or unknown direction or status does not fail; it falls back to upload or pending.
    t.m_direction = transferDirectionFromName(reader.stringOrEmpty("direction")).value_or(TransferDirection::upload);
    t.m_status = transferStatusFromName(reader.stringOrEmpty("status")).value_or(TransferStatus::pending);

    // progress is required; any JSON number is accepted, including an integer such as 1.
    if (const Json *progress = reader.find("progress"); progress && progress->is_number())
        t.m_progress = progress->get<double>();
    else
        reader.failMember("progress", progress ? u"must be a number"_s : u"is missing"_s);

    t.m_currentSpeedBytesPerSecond = reader.optionalNumber("currentSpeedBytesPerSecond");
    t.m_averageSpeedBytesPerSecond = reader.optionalNumber("averageSpeedBytesPerSecond");
    t.m_createdAt = reader.requireDateTime("createdAt");
    t.m_completedAt = reader.optionalDateTime("completedAt");
    t.m_errorMessage = reader.optionalString("errorMessage");
    // Derived last because it needs both progress and fileSizeBytes, which are read above.
    t.m_transferredBytes = transferred ? *transferred : computedTransferredBytes(t.m_progress, t.m_fileSizeBytes);

    if (!reader.report(error))
        return std::nullopt;
    return t;
}

std::optional<QString> TransferFileInput::filePathOrNull() const
{
    // A non-blank localPath wins over the URI; a URI with no scheme is treated like a file URI.
    if (localPath && !localPath->trimmed().isEmpty())
        return localPath;
    const QString scheme = uri.scheme();
    if (!scheme.isEmpty() && scheme.compare(u"file"_s, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    if (!uri.isValid() || uri.hasQuery() || uri.hasFragment() || !uri.host().isEmpty())
        return std::nullopt;

    // Segments are decoded one by one so that an encoded "/" cannot add a path level.
    const QString encodedPath = uri.path(QUrl::FullyEncoded);
    if (encodedPath.isEmpty())
        return std::nullopt;
    QStringList segments;
    // "/a%2Fb" is rejected, while "/my%20file" gives "/my file"; the leading "/" yields an empty
    // first segment, so the join keeps the path absolute.
    for (const QStringView segment : QStringView(encodedPath).split(u'/')) {
        const QByteArray bytes = QByteArray::fromPercentEncoding(segment.toUtf8());
        // An encoded NUL is rejected as well as an encoded "/".
        if (bytes.contains('/') || bytes.contains('\0'))
            return std::nullopt;
        auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder(bytes);
        // Invalid UTF-8 in any segment rejects the whole URI.
        if (decoder.hasError())
            return std::nullopt;
        segments.append(std::move(text));
    }
    return segments.join(u'/');
}

} // namespace velacast
