#pragma once

#include "shareintentstate.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QJSEngine;
class QQmlEngine;

namespace velacast::app {

class ShareIntentChannel;

// Holds the files that the desktop shared with the application (ShareIntentState) and takes new ones from the
// share channel: the files shared before start on creation, later ones whenever the desktop sends them. New files
// replace pending ones.
class ShareIntentController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool hasPendingFiles READ hasPendingFiles NOTIFY changed)
    // One map per file for the screens: uri, displayName, localPath, fileSize, mimeType (absent ones left out).
    Q_PROPERTY(QVariantList files READ filesForScreens NOTIFY changed)
public:
    // Asks the channel for the initial files before it returns. The channel must outlive the controller.
    explicit ShareIntentController(ShareIntentChannel *channel, QObject *parent = nullptr);

    static ShareIntentController *create(QQmlEngine *engine, QJSEngine *);

    [[nodiscard]] const ShareIntentState &state() const { return m_state; }
    [[nodiscard]] bool hasPendingFiles() const { return m_state.hasPendingFiles(); }
    [[nodiscard]] QVariantList filesForScreens() const;

    // Back to the initial value: no files, consumed.
    Q_INVOKABLE void clear();

    // A join link handed over by the desktop (on the command line, through the "velacast:" URL scheme or from a
    // later start of the program) that nobody took yet; taking it forgets it. Only the latest usable one is kept;
    // links that cannot be used are logged and dropped.
    [[nodiscard]] std::optional<QString> takePendingJoinLink() { return std::exchange(m_pendingJoinLink, std::nullopt); }
    [[nodiscard]] bool hasPendingJoinLink() const { return m_pendingJoinLink.has_value(); }

    // The files of a list of file entries, in list order. Entries that are not maps, lack a non-empty "uri" or
    // "displayName", or whose "uri" is no URI, are skipped; texts are trimmed; an empty "localPath" or "mimeType"
    // and a "fileSize" that is not a non-negative decimal integer count as absent. Nothing (the whole call fails)
    // when `entries` is neither a list nor null, or when one of the entry members is neither text nor null.
    [[nodiscard]] static std::optional<QList<TransferFileInput>> _mapFiles(const QVariant &entries);

Q_SIGNALS:
    void stateChanged(const velacast::app::ShareIntentState &previous, const velacast::app::ShareIntentState &current);
    void changed();
    // A join link arrived and waits in takePendingJoinLink().
    void joinLinkReceived();
    // A link arrived that cannot be used to join a session; it was dropped.
    void joinLinkRefused();

private:
    void _loadInitialShare();
    void _handleMethodCall(const QString &method, const QVariant &arguments);
    void _setState(ShareIntentState state);
    // Keeps a join link that can be used (logs why another cannot); true when kept.
    bool _keepJoinLink(const QVariant &link);

    ShareIntentChannel *m_channel;
    ShareIntentState m_state;
    std::optional<QString> m_pendingJoinLink;
};

} // namespace velacast::app
