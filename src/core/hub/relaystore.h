#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace velacast {

// A file the relay can hand out by transfer id: an upload that finished (or is announced) or a published file.
struct RelayFile
{
    QString path;
    QString hash;     // lower-case hexadecimal SHA-256, "" when none is known
    qint64 size = 0;  // bytes; 0 marks a file that is announced but not finished
    QString fileName;
};

// The relay's bookkeeping, keyed by transfer id, for as long as the hub lives: files ready for download, one-shot
// completion signals of uploads and publications, and the uploads under way.
class RelayStore : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    void registerFile(const QString &transferId, RelayFile file);
    [[nodiscard]] std::optional<RelayFile> file(const QString &transferId) const;
    [[nodiscard]] bool hasFile(const QString &transferId) const { return m_files.contains(transferId); }

    // Creates the completion signal of an id (a second creation keeps the one that exists).
    void createCompletionSignal(const QString &transferId);
    [[nodiscard]] bool hasCompletionSignal(const QString &transferId) const { return m_signals.contains(transferId); }
    // Fires the id's completion signal, when there is one, and drops it.
    void fireCompletionSignal(const QString &transferId);

    void setInProgress(const QString &transferId, const QString &fileName);
    void dropInProgress(const QString &transferId);
    [[nodiscard]] bool isInProgress(const QString &transferId) const { return m_inProgress.contains(transferId); }

Q_SIGNALS:
    // A completion signal fired; emitted once per created signal.
    void completed(const QString &transferId);

private:
    QHash<QString, RelayFile> m_files;
    QSet<QString> m_signals;
    QHash<QString, QString> m_inProgress;
};

} // namespace velacast
