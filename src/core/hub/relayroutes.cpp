/*
 * Adds the relay's two WebSocket routes and checks who may use them. Each accepted socket passes
 * _admit and gets message-size limits. It is then handed to a RelayUpload or RelayDownload
 * parented to this object. The hub's callbacks supply member addresses for the checks and a
 * broadcast for announcements. publish registers a file already on disk in the store that
 * downloads wait on, and reserveUploadPath gives uploads a fresh target, falling back to a new
 * temporary folder.
 */
#include "hub/relayroutes.h"

#include "hub/relaydownload.h"
#include "hub/relayupload.h"
#include "http/httpserver.h"
#include "platform/logline.h"
#include "platform/standardpathsplatformfolders.h"
#include "protocol/directtransferprotocol.h"
#include "protocol/sessionmessages.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWebSocket>

using namespace Qt::StringLiterals;

namespace velacast {

namespace dt = directtransfer;
namespace sm = sessionmessages;

namespace {

// The documents and temporary entries fall back to an empty string and the system temporary path
// when the platform has none.
SaveFolderCandidates candidatesFrom(const platform::PlatformFolders &folders)
{
    return {folders.downloads(), folders.documents().value_or(QString()),
            folders.temporary().value_or(QDir::tempPath()), folders.chosenReceiveFolder()};
}

} // namespace

// Relies on declaration order: m_ownFolders is made before m_folders points at it, and m_paths
// reads m_folders.
RelayRoutes::RelayRoutes(Hub hub, Options options, QObject *parent)
    : QObject(parent)
    , m_hub(std::move(hub))
    , m_options(options)
    , m_ownFolders(options.folders ? nullptr : std::make_unique<platform::StandardPathsPlatformFolders>())
    , m_folders(options.folders ? options.folders : m_ownFolders.get())
    , m_paths(candidatesFrom(*m_folders))
{
}

// Left to ~QObject, the children would be deleted only after m_store and m_hub had been destroyed.
RelayRoutes::~RelayRoutes()
{
    // The connections go first, while the store and the hub's functions they report to still exist.
    qDeleteAll(findChildren<RelayUpload *>(Qt::FindDirectChildrenOnly));
    qDeleteAll(findChildren<RelayDownload *>(Qt::FindDirectChildrenOnly));
}

void RelayRoutes::addRoutes(HttpServer &server)
{
    server.routeWebSocket(u"/upload"_s, [this](QWebSocket *socket, const HttpRequest &request) {
        _acceptUpload(socket, request);
    });
    server.routeWebSocket(u"/download"_s, [this](QWebSocket *socket, const HttpRequest &request) {
        _acceptDownload(socket, request);
    });
}

void RelayRoutes::_acceptUpload(QWebSocket *socket, const HttpRequest &request)
{
    if (!_admit(socket, request))
        return;
    // Both limits use maxBinaryMessage, so text messages share that cap; RelayUpload counts text
    // frames against maxTextMessage itself.
    _limitIncoming(socket, m_options.maxBinaryMessage);
    // Qt takes a frame only once all of it is buffered, so the buffer must hold the largest one; beyond that, TCP
    // makes an uploader wait while the disk is slower than the network.
    socket->setReadBufferSize(m_options.maxBinaryMessage + 64 * 1024);
    new RelayUpload(socket, request.remoteAddress, this);
}

void RelayRoutes::_acceptDownload(QWebSocket *socket, const HttpRequest &request)
{
    if (!_admit(socket, request))
        return;
    _limitIncoming(socket, m_options.maxTextMessage);
    new RelayDownload(socket, request.remoteAddress, request.query, this);
}

bool RelayRoutes::_admit(QWebSocket *socket, const HttpRequest &request)
{
    if (mayConnect(request.remoteAddress))
        return true;
    // A host without a session connection here learns nothing, not even a close code.
    socket->abort();
    socket->deleteLater();
    return false;
}

void RelayRoutes::_limitIncoming(QWebSocket *socket, qint64 maxMessage) const
{
    // Both the per-frame and the whole-message limit are set, so splitting a message into many
    // frames cannot get past the cap.
    socket->setMaxAllowedIncomingFrameSize(quint64(maxMessage));
    socket->setMaxAllowedIncomingMessageSize(quint64(maxMessage));
}

bool RelayRoutes::isHubMachine(const QHostAddress &remote)
{
    return remote == QHostAddress(QHostAddress::LocalHost) || remote == QHostAddress(QHostAddress::LocalHostIPv6);
}

bool RelayRoutes::mayConnect(const QHostAddress &remote) const
{
    if (isHubMachine(remote))
        return true;
    const auto members = m_hub.memberAddresses();
    // Any participant's address admits the connection; which participant it is gets checked later
    // by mayTransfer.
    return std::any_of(members.cbegin(), members.cend(), [&remote](const QHostAddress &a) { return a == remote; });
}

bool RelayRoutes::mayTransfer(const QHostAddress &remote, const std::optional<QString> &fromId) const
{
    if (isHubMachine(remote))
        return true;
    if (!fromId || fromId->isEmpty())
        return false;
    const auto members = m_hub.memberAddresses();
    const auto it = members.constFind(*fromId);
    // The named id must map to exactly this address, so naming another participant from a
    // different host fails.
    return it != members.constEnd() && *it == remote;
}

void RelayRoutes::broadcast(const Json &message) const
{
    if (m_hub.broadcast)
        m_hub.broadcast(message);
}

bool RelayRoutes::publish(const QHostAddress &remote, const Json &message)
{
    if (!isHubMachine(remote))
        return false;
    const auto publication = sm::FileHostPublishMessage::read(message);
    if (!publication || !publication->transferId || !publication->path)
        return false;
    // A missing or non-numeric size becomes 0 and is refused, so a published file always has the
    // size of at least one that downloads need.
    const qint64 size = dt::optionalTruncatedInteger(message, "size").value_or(0);
    if (size < 1)
        return false;
    const QString &transferId = *publication->transferId;
    const QString &path = *publication->path;
    const QString fileName = publication->fileName.value_or(QFileInfo(path).fileName());

    // Registered without a hash; an existing entry for the id, such as a pre-registered upload, is
    // replaced.
    m_store.registerFile(transferId, {path, QString(), size, fileName});
    // Wakes downloads waiting on an upload of this id; with no such signal, nothing is emitted.
    m_store.fireCompletionSignal(transferId);
    logLine(u"[WS] file_host_publish registered transferId=%1 path=%2 size=%3"_s.arg(transferId, path).arg(size));
    Json completed = Json::object();
    completed["type"] = sm::type::fileCompleted;
    completed["fileName"] = dt::toStd(fileName);
    completed["size"] = size;
    completed["savePath"] = dt::toStd(path);
    completed["transferId"] = dt::toStd(transferId);
    broadcast(completed);
    return true;
}

std::optional<QString> RelayRoutes::reserveUploadPath(const QString &fileName)
{
    QString error;
    // First attempt in the preferred save folder, or in a new temporary folder when none passes
    // the write test.
    if (const auto target = m_paths.resolveTargetFile(QString(), fileName, std::nullopt, _resolveSaveDir(), &error))
        return target->path;
    logLine(u"[UPLOAD] %1; saving into a temporary folder"_s.arg(error));
    if (const auto target = m_paths.resolveTargetFile(QString(), fileName, std::nullopt, _newTemporaryFolder(), &error))
        return target->path;
    return std::nullopt;
}

void RelayRoutes::releaseUploadPath(const QString &path)
{
    m_paths.release(path);
}

QString RelayRoutes::_resolveSaveDir()
{
    if (const auto dir = m_paths.resolveWritableSaveDir())
        return *dir;
    return _newTemporaryFolder();
}

QString RelayRoutes::_newTemporaryFolder() const
{
    const QString base = m_folders->temporary().value_or(QDir::tempPath());
    QTemporaryDir dir(QDir(base).filePath(u"velacast_recv_XXXXXX"_s));
    if (!dir.isValid())
        return QDir::cleanPath(base);
    // Keeps the folder on disk after `dir` goes out of scope, since the uploaded file will live in
    // it.
    dir.setAutoRemove(false);
    return dir.path();
}

} // namespace velacast
