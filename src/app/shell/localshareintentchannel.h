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
// A join link on the command line ("velacast://join?...", as the desktop passes it for the "velacast:" URL scheme)
// travels the same way: the initial join link, or "onJoinLink" in the running instance.
//
// Wire form on the socket: the second instance writes one line, either a JSON array of file entries or a JSON
// object {"files": [entries], "joinLink": "..."} (both members optional), and waits for the line "ok" before it
// ends. Anything else closes the connection.
class LocalShareIntentChannel : public ShareIntentChannel
{
    Q_OBJECT
public:
    explicit LocalShareIntentChannel(QVariantList initialEntries, QString initialJoinLink = {},
                                     QObject *parent = nullptr);
    ~LocalShareIntentChannel() override;

    // "getInitialSharedFiles" answers the initial entries (null when there are none), "getInitialJoinLink" the
    // initial join link (null when there is none); other methods fail.
    [[nodiscard]] std::optional<QVariant> invokeMethod(const QString &method) override;

    // Serves `serverName`, taking over a socket file that no running instance serves. False when that failed.
    bool listen(const QString &serverName);

    // The socket of this user session: $VELACAST_INSTANCE_SOCKET when set, else "velacast.sock" in the user's
    // runtime folder, else "velacast-<uid>" in the temporary folder.
    [[nodiscard]] static QString defaultServerName();

    // Gives `entries` to the instance serving `serverName`. True once it confirmed them; false when no instance
    // answers within timeoutMs. Blocks the caller, which has nothing else to do meanwhile.
    static bool handOff(const QString &serverName, const QVariantList &entries, const QString &joinLink,
                        int timeoutMs);

    // The file entries for command-line arguments: every argument naming an existing regular file (a path relative
    // to `workingDirectory`, or a "file:" URL) becomes {uri, displayName, localPath, fileSize, mimeType}.
    [[nodiscard]] static QVariantList entriesForArguments(const QStringList &arguments,
                                                          const QString &workingDirectory);

    // The last argument that is a "velacast:" link (any case), as given; empty when there is none. Whether it is a
    // usable join link is decided where it is used.
    [[nodiscard]] static QString joinLinkForArguments(const QStringList &arguments);

Q_SIGNALS:
    // Another start of the program reached this one: the window should come to the front.
    void activationRequested();

private:
    void _onNewConnection();
    void _onReadyRead(QLocalSocket *socket);

    QVariantList m_initialEntries;
    QString m_initialJoinLink;
    QLocalServer *m_server = nullptr;
};

} // namespace velacast::app
