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

    // The files of a list of file entries, in list order. Entries that are not maps, lack a non-empty "uri" or
    // "displayName", or whose "uri" is no URI, are skipped; texts are trimmed; an empty "localPath" or "mimeType"
    // and a "fileSize" that is not a non-negative decimal integer count as absent. Nothing (the whole call fails)
    // when `entries` is neither a list nor null, or when one of the entry members is neither text nor null.
    [[nodiscard]] static std::optional<QList<TransferFileInput>> _mapFiles(const QVariant &entries);

Q_SIGNALS:
    void stateChanged(const velacast::app::ShareIntentState &previous, const velacast::app::ShareIntentState &current);
    void changed();

private:
    void _loadInitialShare();
    void _handleMethodCall(const QString &method, const QVariant &arguments);
    void _setState(ShareIntentState state);

    ShareIntentChannel *m_channel;
    ShareIntentState m_state;
};

} // namespace velacast::app
