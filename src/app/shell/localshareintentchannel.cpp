/*
 * Passes shared files and a join link from a newly started instance to the running one over a
 * local socket, and answers the app's queries for the values given at launch. The new instance
 * builds entries with entriesForArguments and joinLinkForArguments and calls handOff, which writes
 * one JSON line and waits for an "ok" line. The running instance, after listen, reads that line in
 * _onReadyRead, replies, and re-emits it as activationRequested and methodCalled. invokeMethod
 * serves the initial entries and link passed to the constructor.
 */
#include "localshareintentchannel.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QUrl>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velacast::app {

namespace {

// A list of a few thousand paths fits easily; a peer that sends more without a line end is dropped.
constexpr qint64 maxMessageBytes = 4 * 1024 * 1024;

} // namespace

LocalShareIntentChannel::LocalShareIntentChannel(QVariantList initialEntries, QString initialJoinLink,
                                                 QObject *parent)
    : ShareIntentChannel(parent)
    , m_initialEntries(std::move(initialEntries))
    , m_initialJoinLink(std::move(initialJoinLink))
{
}

LocalShareIntentChannel::~LocalShareIntentChannel() = default;

std::optional<QVariant> LocalShareIntentChannel::invokeMethod(const QString &method)
{
    // A known method with nothing to give yields a null QVariant; only an unknown method yields
    // nullopt.
    if (method == u"getInitialJoinLink")
        return m_initialJoinLink.isEmpty() ? QVariant() : QVariant(m_initialJoinLink);
    if (method != u"getInitialSharedFiles")
        return std::nullopt;
    if (m_initialEntries.isEmpty())
        return QVariant();
    return QVariant(m_initialEntries);
}

bool LocalShareIntentChannel::listen(const QString &serverName)
{
    // Calling listen again replaces the previous server.
    delete m_server;
    m_server = new QLocalServer(this);
    // Restricts access to the socket to the user who runs the application.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(serverName)) {
        // A socket file left by an instance that did not end cleanly: nobody answers on it any more.
        QLocalServer::removeServer(serverName);
        if (!m_server->listen(serverName))
            return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &LocalShareIntentChannel::_onNewConnection);
    return true;
}

QString LocalShareIntentChannel::defaultServerName()
{
    // The environment variable overrides the default; without a runtime directory the name falls
    // back to one per user id.
    const QString fromEnvironment = qEnvironmentVariable("VELACAST_INSTANCE_SOCKET");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime + u"/velacast.sock"_s;
    return u"velacast-"_s + QString::number(::getuid());
}

bool LocalShareIntentChannel::handOff(const QString &serverName, const QVariantList &entries,
                                      const QString &joinLink, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    const QJsonArray files = QJsonArray::fromVariantList(entries);
    // A plain array when there is no link, else an object with both members; _onReadyRead
    // understands both forms.
    const QJsonDocument message = joinLink.isEmpty()
        ? QJsonDocument(files)
        : QJsonDocument(QJsonObject{{u"files"_s, files}, {u"joinLink"_s, joinLink}});
    socket.write(message.toJson(QJsonDocument::Compact) + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The reply may arrive in pieces; each wait may take up to timeoutMs, so the whole exchange
    // can take longer than that.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    // Any reply other than "ok" counts as a failed hand-off.
    return socket.readLine().trimmed() == "ok";
}

QString LocalShareIntentChannel::joinLinkForArguments(const QStringList &arguments)
{
    QString link;
    // The scheme match ignores case; when several arguments match, the last one wins.
    for (const QString &argument : arguments)
        if (argument.trimmed().startsWith(u"velacast:"_s, Qt::CaseInsensitive))
            link = argument.trimmed();
    return link;
}

QVariantList LocalShareIntentChannel::entriesForArguments(const QStringList &arguments,
                                                          const QString &workingDirectory)
{
    static const QMimeDatabase mimeTypes;
    QVariantList entries;
    for (const QString &argument : arguments) {
        QString path = argument;
        // file: URLs are turned into local paths and non-local ones are skipped; any other
        // argument is read as a path relative to workingDirectory.
        if (argument.startsWith(u"file:")) {
            const QUrl url(argument);
            if (!url.isLocalFile())
                continue;
            path = url.toLocalFile();
        }
        const QFileInfo info(QDir(workingDirectory), path);
        // Directories and missing paths are skipped; only regular files become entries.
        if (!info.isFile())
            continue;
        const QString absolute = info.absoluteFilePath();
        entries.append(QVariantMap{
            {u"uri"_s, QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)},
            {u"displayName"_s, info.fileName()},
            {u"localPath"_s, absolute},
            {u"fileSize"_s, QString::number(info.size())},
            {u"mimeType"_s, mimeTypes.mimeTypeForFile(info).name()},
        });
    }
    return entries;
}

void LocalShareIntentChannel::_onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // Each connection deletes its socket once it disconnects.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _onReadyRead(socket); });
    }
}

void LocalShareIntentChannel::_onReadyRead(QLocalSocket *socket)
{
    // A partial line waits for more data, unless it already exceeds the limit, in which case the
    // peer is dropped.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maxMessageBytes)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(maxMessageBytes);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    QJsonArray files;
    QString joinLink;
    bool understood = error.error == QJsonParseError::NoError;
    if (understood && document.isArray()) {
        files = document.array();
    } else if (understood && document.isObject()) {
        const QJsonValue filesValue = document.object().value(u"files"_s);
        const QJsonValue linkValue = document.object().value(u"joinLink"_s);
        // In the object form each member may be missing but must have the right type; a missing
        // "files" gives an empty array and a missing link gives an empty string.
        understood = (filesValue.isUndefined() || filesValue.isArray()) && (linkValue.isUndefined() || linkValue.isString());
        files = filesValue.toArray();
        joinLink = linkValue.toString();
    } else {
        understood = false;
    }
    if (!understood) {
        // Closing without "ok" makes the sender's handOff return false.
        socket->disconnectFromServer();
        return;
    }
    socket->write("ok\n");
    socket->disconnectFromServer();
    Q_EMIT activationRequested();
    if (!joinLink.isEmpty())
        Q_EMIT methodCalled(u"onJoinLink"_s, joinLink);
    // A bare array, even an empty one, always gives onSharedFiles, while an object with only a
    // link gives only onJoinLink.
    if (joinLink.isEmpty() || !files.isEmpty())
        Q_EMIT methodCalled(u"onSharedFiles"_s, files.toVariantList());
}

} // namespace velacast::app
