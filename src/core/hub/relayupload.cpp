/*
 * Receives one upload connection. The first text message that parses as a header names the file,
 * size, sender and transfer id. mayTransfer gates it, then a fresh path is reserved and created,
 * and the id is pre-registered at size 0 with a completion signal so downloads wait for it. Binary
 * messages are written to the file and hashed as they arrive, with progress broadcast. When a
 * connection with an accepted header ends, _finish registers the final size and hash, fires the
 * id's signal and broadcasts completion. Otherwise it removes what was written and broadcasts an
 * error.
 */
#include "hub/relayupload.h"

#include "hub/relayroutes.h"
#include "platform/logline.h"
#include "protocol/directtransferprotocol.h"
#include "protocol/jsonparse.h"
#include "protocol/sessionmessages.h"

#include <QFile>
#include <QFileInfo>
#include <QWebSocket>

#include <limits>

using namespace Qt::StringLiterals;

namespace velacast {

namespace dt = directtransfer;
namespace sm = sessionmessages;

namespace {

struct UploadHeader
{
    QString fileName;
    qint64 size = 0;
    std::optional<QString> fromId;
    std::optional<QString> fromName;
    std::optional<QString> transferId;
};

// A JSON object whose members have their expected types; missing (or null) members take their defaults. A size must
// be a whole number that fits 64 bits.
std::optional<UploadHeader> readHeader(const QString &text)
{
    const Json json = parseJson(text);
    if (!json.is_object())
        return std::nullopt;
    bool wrongType = false;
    UploadHeader header;
    // A missing or null fileName becomes "file.bin"; a fileName of another type sets wrongType and
    // rejects the whole header.
    header.fileName = jsonmember::optionalString(json, "fileName", &wrongType).value_or(u"file.bin"_s);
    header.fromId = jsonmember::optionalString(json, "fromId", &wrongType);
    header.fromName = jsonmember::optionalString(json, "fromName", &wrongType);
    header.transferId = jsonmember::optionalString(json, "transferId", &wrongType);
    if (const Json *size = jsonmember::present(json, "size")) {
        // Only integers count; an unsigned value above the qint64 maximum is rejected rather than
        // turned into a negative size.
        if (!size->is_number_integer()
            || (size->is_number_unsigned()
                && size->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())))
            return std::nullopt;
        header.size = size->get<qint64>();
    }
    if (wrongType)
        return std::nullopt;
    return header;
}

QString orNull(const std::optional<QString> &text)
{
    return text.value_or(u"null"_s);
}

} // namespace

RelayUpload::RelayUpload(QWebSocket *socket, QHostAddress remote, RelayRoutes *relay)
    : QObject(relay)
    , m_socket(socket)
    , m_remote(std::move(remote))
    , m_relay(relay)
{
    socket->setParent(this);
    connect(socket, &QWebSocket::textFrameReceived, this, &RelayUpload::_onTextFrame);
    connect(socket, &QWebSocket::textMessageReceived, this, &RelayUpload::_onTextMessage);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &RelayUpload::_onBinaryMessage);
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, &RelayUpload::_onError);
    connect(socket, &QWebSocket::disconnected, this, &RelayUpload::_onEnded);
}

RelayUpload::~RelayUpload()
{
    // The socket, a child of this object, outlives this destructor's body; its signals are cut so
    // they cannot reach a half-destroyed object.
    if (m_socket)
        m_socket->disconnect(this);
}

void RelayUpload::_onTextFrame(const QString &frame, bool isLastFrame)
{
    // Qt gathers a message's frames before it hands the message over; a header is a few hundred bytes.
    m_textMessageBytes += frame.size();
    // A running count over one message's frames: with the 64 KiB default, frames of 40 KiB and 30
    // KiB reach 70 KiB and the connection is aborted.
    if (m_textMessageBytes > m_relay->options().maxTextMessage) {
        m_textMessageBytes = 0;
        if (m_socket)
            m_socket->abort();
        return;
    }
    if (isLastFrame)
        m_textMessageBytes = 0;
}

void RelayUpload::_onTextMessage(const QString &text)
{
    if (m_ended || m_refused || m_fileName)
        return; // text after the header is ignored
    _takeHeader(text);
}

bool RelayUpload::_takeHeader(const QString &text)
{
    // A text that is not a valid header leaves m_fileName unset, so a later text message can still
    // become the header.
    auto header = readHeader(text);
    if (!header)
        return false;
    // Checked before anything is opened or stored, so a refused sender leaves no file and no store
    // entry.
    if (!m_relay->mayTransfer(m_remote, header->fromId)) {
        _cutOff();
        return false;
    }
    m_fileName = header->fileName;
    m_expectedSize = header->size;
    m_fromId = header->fromId;
    m_fromName = header->fromName;
    m_transferId = header->transferId;
    logLine(u"[UPLOAD] Header received: name=%1, size=%2, transferId=%3"_s.arg(*m_fileName)
                .arg(m_expectedSize)
                .arg(orNull(m_transferId)));
    // May leave m_savePath empty when no path could be reserved or created; the upload then goes
    // on, but nothing is written.
    _openTarget();
    if (m_transferId && m_savePath) {
        RelayStore &store = m_relay->store();
        // Size 0 marks the entry as announced but unfinished, so downloads find the id without
        // treating it as ready and wait on the completion signal.
        store.registerFile(*m_transferId, {*m_savePath, QString(), 0, *m_fileName});
        store.createCompletionSignal(*m_transferId);
        store.setInProgress(*m_transferId, *m_fileName);
        logLine(u"[UPLOAD] Pre-register transferId=%1 path=%2"_s.arg(*m_transferId, *m_savePath));
    }
    return true;
}

void RelayUpload::_openTarget()
{
    const auto reserved = m_relay->reserveUploadPath(*m_fileName);
    if (!reserved)
        return;
    const QString &path = *reserved;
    auto file = std::make_unique<QFile>(path);
    // NewOnly: the file is created here or not at all, so an existing file is never written or later deleted.
    const bool created = file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered);
    m_relay->releaseUploadPath(path); // from now on the file itself holds the name
    if (!created) {
        logLine(u"[UPLOAD] Cannot create %1: %2"_s.arg(path, file->errorString()));
        return;
    }
    m_savePath = path;
    m_writer = std::move(file);
}

void RelayUpload::_onBinaryMessage(const QByteArray &data)
{
    if (m_ended || m_refused)
        return;
    if (!m_fileName) {
        // Bytes before the header are counted but go nowhere; only the hub machine's own uploads are reported
        // before they have named their sender.
        m_received += data.size();
        if (!RelayRoutes::isHubMachine(m_remote))
            return;
    } else {
        _append(data);
    }
    // Nothing more is reported once the upload ended while these bytes were handled.
    if (m_ended)
        return;
    Json progress = Json::object();
    progress["type"] = sm::type::fileProgress;
    progress["fileName"] = dt::toStd(m_fileName.value_or(u"file"_s));
    // The received count includes bytes that arrived before the header.
    progress["received"] = m_received;
    progress["size"] = m_expectedSize;
    progress["fromId"] = dt::optionalToJson(m_fromId);
    progress["fromName"] = dt::optionalToJson(m_fromName);
    m_relay->broadcast(progress);
}

void RelayUpload::_append(const QByteArray &data)
{
    if (m_writer && !m_writeFailed) {
        // A short write counts as a failure; only bytes fully written go into the digest.
        if (m_writer->write(data) == data.size()) {
            m_digest.addData(data);
        } else {
            // The disk refused the bytes (full, gone): the upload ends here and its outcome shows the shortfall.
            logLine(u"[UPLOAD] Write failed for %1: %2"_s.arg(m_savePath.value_or(QString()), m_writer->errorString()));
            m_writeFailed = true;
        }
    }
    // Counted even when nothing is written (no target or a failed write), so the totals show what
    // the sender sent.
    m_received += data.size();
    if (m_transferId)
        m_relay->store().setInProgress(*m_transferId, *m_fileName);
    // Runs once, when the count first reaches the announced size: expected 1000 with messages of
    // 600 and 400 triggers it on the second.
    if (m_expectedSize > 0 && m_received >= m_expectedSize && m_transferId && m_savePath && !m_earlyRegistered) {
        m_earlyRegistered = true;
        if (m_writer)
            m_writer->flush();
        // Only fills a missing entry, and at size 0, so the id never looks ready before _finish
        // registers it.
        if (!m_relay->store().hasFile(*m_transferId))
            m_relay->store().registerFile(*m_transferId, {*m_savePath, QString(), 0, *m_fileName});
        logLine(u"[UPLOAD] Early register (metadata only) transferId=%1 path=%2 received=%3"_s
                    .arg(*m_transferId, *m_savePath)
                    .arg(m_received));
    }
    // A failed write ends the connection; the outcome is reported when it disconnects.
    if (m_writeFailed && m_socket)
        m_socket->abort();
}

void RelayUpload::_onError()
{
    _closeWriter();
    if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
}

void RelayUpload::_onEnded()
{
    if (m_ended)
        return;
    m_ended = true;
    // Only an upload whose header was accepted reports an outcome; a refused or header-less
    // connection just goes away.
    if (m_fileName && !m_refused)
        _finish();
    _closeWriter();
    if (m_socket)
        m_socket->disconnect(this);
    deleteLater();
}

void RelayUpload::_finish()
{
    _closeWriter();
    const QString fileName = m_fileName.value_or(u"file"_s);
    // The on-disk length matters only when the header gave no size, for the mismatch check below.
    const bool exists = m_savePath && QFileInfo::exists(*m_savePath);
    const qint64 length = exists ? QFileInfo(*m_savePath).size() : 0;

    if (exists && m_received >= 1) {
        // The digest of what was written is the file's digest unless a write failed part-way.
        const std::optional<QString> hash = m_writeFailed ? platform::sha256OfFile(*m_savePath) : m_digest.finalHex();
        if (!m_transferId) {
            logLine(u"[UPLOAD] Warning: transferId null at completion"_s);
        } else {
            RelayStore &store = m_relay->store();
            // The entry now carries the real size, which makes the id ready for downloads; the
            // signal fired next wakes those waiting on it.
            store.registerFile(*m_transferId, {*m_savePath, hash.value_or(QString()), m_received, *m_fileName});
            logLine(u"[UPLOAD] Registered transferId=%1 path=%2 size=%3"_s.arg(*m_transferId, *m_savePath)
                        .arg(m_received));
            store.fireCompletionSignal(*m_transferId);
            store.dropInProgress(*m_transferId);
        }
        // With an announced size, the received count must match it: expected 1000 and received 900
        // gives size_mismatch. Without one, the on-disk length is compared instead.
        const bool mismatch = m_expectedSize >= 1 ? m_expectedSize != m_received : length >= 1 && length != m_received;
        Json completed = Json::object();
        completed["type"] = sm::type::fileCompleted;
        completed["fileName"] = dt::toStd(fileName);
        completed["size"] = m_received;
        completed["fromId"] = dt::optionalToJson(m_fromId);
        completed["fromName"] = dt::optionalToJson(m_fromName);
        completed["savePath"] = dt::toStd(*m_savePath);
        completed["transferId"] = dt::optionalToJson(m_transferId);
        completed["hash"] = dt::optionalToJson(hash);
        completed["note"] = mismatch ? "size_mismatch" : "ok";
        completed["expected"] = m_expectedSize;
        m_relay->broadcast(completed);
        return;
    }

    Json error = Json::object();
    error["type"] = sm::type::fileTransferError;
    error["transferId"] = dt::optionalToJson(m_transferId);
    error["fileName"] = dt::toStd(fileName);
    // A file that cannot be removed reports exception; otherwise, including when no file exists,
    // the reason is incomplete with both counts.
    if (exists && !QFile::remove(*m_savePath)) {
        error["reason"] = dt::reason::exception;
    } else {
        error["reason"] = dt::reason::incomplete;
        error["received"] = m_received;
        error["expected"] = m_expectedSize;
    }
    m_relay->broadcast(error);
}

void RelayUpload::_closeWriter()
{
    if (m_writer && m_writer->isOpen())
        m_writer->close();
}

void RelayUpload::_cutOff()
{
    m_refused = true;
    if (m_socket)
        m_socket->abort();
}

} // namespace velacast
