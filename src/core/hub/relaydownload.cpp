/*
 * Serves one download connection. The first frame names the transfer id and sender; it is text
 * JSON, or a binary frame that leaves both to the URL query. mayTransfer gates the request. The
 * _serve coroutine then waits on the relay store until that id's file has a size of at least one.
 * _stream then sends a start message, the file as binary messages paced by the socket's queue, and
 * an end message, and _close ends the connection. One Waker resumes the waiting coroutine on
 * socket writes, disconnects and the store's completion of the awaited id.
 */
#include "hub/relaydownload.h"

#include "hub/relayroutes.h"
#include "platform/logline.h"
#include "protocol/directtransferprotocol.h"
#include "protocol/jsonparse.h"
#include "protocol/sessionmessages.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTimer>
#include <QWebSocket>

using namespace Qt::StringLiterals;

namespace velacast {

namespace dt = directtransfer;
namespace sm = sessionmessages;

namespace {

// How long a closing connection may take to finish its close handshake before it is cut.
constexpr std::chrono::seconds closeGrace{10};

// Treats an empty string like an absent one, so the query can still supply the value:
// {"transferId":""} with ?transferId=abc yields abc.
std::optional<QString> nonEmpty(std::optional<QString> text)
{
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

RelayDownload::RelayDownload(QWebSocket *socket, QHostAddress remote, QUrlQuery query, RelayRoutes *relay)
    : QObject(relay)
    , m_socket(socket)
    , m_remote(std::move(remote))
    , m_query(std::move(query))
    , m_relay(relay)
{
    socket->setParent(this);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this](const QString &text) { _onFirstFrame(text); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray &) { _onFirstFrame(std::nullopt); });
    connect(socket, &QWebSocket::bytesWritten, this, [this] { m_waker.wake(); });
    connect(socket, &QWebSocket::disconnected, this, [this] {
        // Set before waking so a resumed coroutine sees the disconnect and calls _close, which
        // then deletes this object.
        m_gone = true;
        m_waker.wake();
        // Before the request and after the close nothing else waits for the end.
        if (!m_requested || m_closing)
            deleteLater();
    });
    connect(&relay->store(), &RelayStore::completed, this, [this](const QString &transferId) {
        // Only the id this connection is waiting for wakes it; m_awaitedId is empty outside
        // _serve's waits.
        if (transferId == m_awaitedId)
            m_waker.wake();
    });
}

RelayDownload::~RelayDownload()
{
    // The socket is a child and is destroyed only after this destructor's body, so its signals are
    // cut first to keep them from reaching a half-destroyed object.
    if (m_socket)
        m_socket->disconnect(this);
}

void RelayDownload::_onFirstFrame(const std::optional<QString> &text)
{
    if (m_requested)
        return; // only the first frame counts
    m_requested = true;

    std::optional<QString> transferId;
    std::optional<QString> fromId;
    if (text) {
        const Json request = parseJson(*text);
        // Text that is not a JSON object closes the connection without an error message.
        if (!request.is_object()) {
            _close();
            return;
        }
        transferId = nonEmpty(jsonmember::optionalString(request, "transferId"));
        fromId = nonEmpty(jsonmember::optionalString(request, "fromId"));
    }
    if (!transferId && m_query.hasQueryItem(u"transferId"_s))
        transferId = nonEmpty(m_query.queryItemValue(u"transferId"_s, QUrl::FullyDecoded));
    if (!fromId && m_query.hasQueryItem(u"fromId"_s))
        fromId = nonEmpty(m_query.queryItemValue(u"fromId"_s, QUrl::FullyDecoded));

    // Checked before the id, so a refused host gets no message at all, only an aborted socket.
    if (!m_relay->mayTransfer(m_remote, fromId)) {
        _cutOff();
        return;
    }
    if (!transferId) {
        Json error = Json::object();
        error["type"] = sm::type::fileTransferError;
        error["reason"] = "missing_transferId";
        _sendJson(error);
        _close();
        return;
    }
    _serve(*transferId);
}

QCoro::Task<> RelayDownload::_serve(QString transferId)
{
    RelayStore &store = m_relay->store();
    // Ready means a size of at least one byte; an upload pre-registered at size 0 is known to the
    // store but not yet ready.
    const auto ready = [&store, &transferId] {
        const auto file = store.file(transferId);
        return file && file->size >= 1;
    };
    if (ready()) {
        const RelayFile file = *store.file(transferId);
        logLine(u"[WS-DOWNLOAD] immediate disk stream tId=%1 size=%2"_s.arg(transferId).arg(file.size));
        co_await _stream(transferId, file);
        co_return;
    }

    m_awaitedId = transferId;
    const RelayRoutes::Options &options = m_relay->options();
    const QDeadlineTimer pollDeadline(options.readyWait);
    // Polling runs only while no upload of this id has a completion signal; once one exists, the
    // longer wait below takes over.
    while (!store.hasCompletionSignal(transferId) && !ready() && !pollDeadline.hasExpired()) {
        // Never sleeps past readyWait: with a 200 ms interval and 150 ms left, it sleeps 150 ms.
        co_await m_waker.sleep(std::min(options.pollInterval, std::chrono::milliseconds(pollDeadline.remainingTime())));
        if (m_gone)
            break;
    }
    if (store.hasCompletionSignal(transferId) && !m_gone) {
        // An upload of this id is under way: give it time to finish (running out of it is no error).
        const QDeadlineTimer completionDeadline(options.completionWait);
        while (store.hasCompletionSignal(transferId) && !completionDeadline.hasExpired() && !m_gone)
            co_await m_waker.sleep(std::chrono::milliseconds(completionDeadline.remainingTime()));
    }
    m_awaitedId.clear();
    if (m_gone) {
        _close();
        co_return;
    }

    // Checked again because the completion wait can time out with the file still at size 0.
    if (ready()) {
        const RelayFile file = *store.file(transferId);
        logLine(u"[WS-DOWNLOAD] final disk stream tId=%1 size=%2"_s.arg(transferId).arg(file.size));
        co_await _stream(transferId, file);
        co_return;
    }
    logLine(u"[WS-DOWNLOAD] not ready after waits tId=%1"_s.arg(transferId));
    Json error = Json::object();
    error["type"] = sm::type::fileTransferError;
    error["transferId"] = dt::toStd(transferId);
    error["reason"] = "not_ready";
    _sendJson(error);
    _close();
}

QCoro::Task<> RelayDownload::_stream(QString transferId, RelayFile file)
{
    Json start = Json::object();
    start["type"] = "file_download_start";
    start["transferId"] = dt::toStd(transferId);
    start["fileName"] = dt::toStd(file.fileName);
    start["size"] = file.size;
    start["hash"] = dt::toStd(file.hash);
    _sendJson(start);

    QFile source(file.path);
    // The start message has already gone out, so an unopenable file ends the connection without an
    // end message.
    if (!source.open(QIODevice::ReadOnly)) {
        _close();
        co_return;
    }
    const RelayRoutes::Options &options = m_relay->options();
    while (true) {
        // Reading resumes only once the queue is at or below downloadQueueLimit, so it holds
        // roughly the limit plus one chunk, about 5 MiB with the defaults.
        while (!m_gone && m_socket && m_socket->bytesToWrite() > options.downloadQueueLimit)
            co_await m_waker.sleep();
        if (m_gone || !m_socket) {
            _close();
            co_return;
        }
        const QByteArray chunk = source.read(options.downloadChunk);
        // An empty read means end of file or a read error; error() tells them apart.
        if (chunk.isEmpty()) {
            if (source.error() != QFileDevice::NoError) {
                _close(); // a read failure ends the stream without its end message
                co_return;
            }
            break;
        }
        m_socket->sendBinaryMessage(chunk);
    }
    Json end = Json::object();
    end["type"] = "file_download_end";
    end["transferId"] = dt::toStd(transferId);
    end["status"] = "ok";
    _sendJson(end);
    _close();
}

void RelayDownload::_sendJson(const Json &message)
{
    // Messages go out only while connected and are otherwise dropped; invalid UTF-8 is replaced
    // while dumping instead of throwing.
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->sendTextMessage(QString::fromStdString(message.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

void RelayDownload::_close()
{
    // Set first so the disconnected handler deletes this object once the close completes.
    m_closing = true;
    if (!m_socket || m_socket->state() == QAbstractSocket::UnconnectedState) {
        deleteLater();
        return;
    }
    // The queued frames and the close handshake go out before the socket goes; a peer that never answers the
    // close is cut after a while.
    m_socket->close();
    QTimer::singleShot(closeGrace, this, [this] {
        if (m_socket)
            m_socket->abort();
        deleteLater();
    });
}

void RelayDownload::_cutOff()
{
    m_closing = true;
    if (m_socket)
        m_socket->abort();
    deleteLater();
}

} // namespace velacast
