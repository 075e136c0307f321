#pragma once

#include "shareintentchannel.h"

#include <QStringList>
#include <QVariantList>

class QLocalServer;
class QLocalSocket;

namespace velacast::app {

// The share channel of the desktop: files named on the command line ("Open with" runs `velacast FILE...`) are the
// initial files; a later start of the program while this one runs hands its files over a local socket (one per user
// session) and ends, and they arrive here as "onSharedFiles".
//
// Wire form on the socket: the second instance writes one line, a JSON array of file entries, and waits for the
// line "ok" before it ends. Anything else closes the connection.
class LocalShareIntentChannel : public ShareIntentChannel
{
    Q_OBJECT
public:
    explicit LocalShareIntentChannel(QVariantList initialEntries, QObject *parent = nullptr);
    ~LocalShareIntentChannel() override;

    // "getInitialSharedFiles" answers the initial entries (null when there are none); other methods fail.
    [[nodiscard]] std::optional<QVariant> invokeMethod(const QString &method) override;

    // Serves `serverName`, taking over a socket file that no running instance serves. False when that failed.
    bool listen(const QString &serverName);

    // The socket of this user session: $VELACAST_INSTANCE_SOCKET when set, else "velacast.sock" in the user's
    // runtime folder, else "velacast-<uid>" in the temporary folder.
    [[nodiscard]] static QString defaultServerName();

    // Gives `entries` to the instance serving `serverName`. True once it confirmed them; false when no instance
    // answers within timeoutMs. Blocks the caller, which has nothing else to do meanwhile.
    static bool handOff(const QString &serverName, const QVariantList &entries, int timeoutMs);

    // The file entries for command-line arguments: every argument naming an existing regular file (a path relative
    // to `workingDirectory`, or a "file:" URL) becomes {uri, displayName, localPath, fileSize, mimeType}.
    [[nodiscard]] static QVariantList entriesForArguments(const QStringList &arguments,
                                                          const QString &workingDirectory);

Q_SIGNALS:
    // Another start of the program reached this one: the window should come to the front.
    void activationRequested();

private:
    void _onNewConnection();
    void _onReadyRead(QLocalSocket *socket);

    QVariantList m_initialEntries;
    QLocalServer *m_server = nullptr;
};

} // namespace velacast::app
