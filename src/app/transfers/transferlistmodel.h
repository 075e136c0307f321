#pragma once

#include "model/filetransfer.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSortFilterProxyModel>
#include <QtQml/qqmlregistration.h>

namespace velacast::app {

// The transfers of the current session as the transfers panel lists them: received ones first, then sent ones, each
// group newest first. Rows are keyed by transfer id: a new state changes only the rows whose transfer changed
// (dataChanged), inserts the new ones where they belong and removes the ones that went, so a view keeps its
// delegates, its scroll position and its animations while thousands of transfers run. The model never holds the
// session's list itself, only its own copies of single transfers, so the controller's in-place updates stay cheap.
class TransferListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the transfers view model")
    Q_PROPERTY(int count READ rowCount NOTIFY countsChanged)
    Q_PROPERTY(int receivedCount READ receivedCount NOTIFY countsChanged)
    Q_PROPERTY(int sentCount READ sentCount NOTIFY countsChanged)
public:
    enum Role {
        TransferIdRole = Qt::UserRole + 1,
        FileNameRole,
        IsReceivedRole,
        // The TransferStatus name: "pending", "inProgress", ...
        StatusRole,
        StatusLabelRole,
        ProgressRole,
        // "1.5 KB/3.0 MB", or the size alone when it is 0.
        SizeTextRole,
        // The speed text, or empty when no speed is known.
        SpeedTextRole,
        // "→ Bob", "← Alice", "← Me".
        CounterpartRole,
        // The localised error line, or empty.
        ErrorTextRole,
        CanOpenFileRole,
        CanCancelRole,
        SavePathRole,
        // "received" or "sent", for the list's section headings.
        SectionRole,
    };
    Q_ENUM(Role)

    explicit TransferListModel(QObject *parent = nullptr);

    // Brings the rows in step with `transfers` (in session order, oldest first). In anonymous mode a received
    // transfer from the local device names its sender "Me".
    void setTransfers(const QList<FileTransfer> &transfers, bool isAnonymousMode);
    // The texts of every row changed (a new language).
    void retranslate();

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int receivedCount() const { return m_receivedCount; }
    [[nodiscard]] int sentCount() const { return m_sentCount; }
    // The row of a transfer, -1 when there is none.
    Q_INVOKABLE [[nodiscard]] int indexOf(const QString &transferId) const;
    // The transfer of a row; an empty one outside the range.
    [[nodiscard]] FileTransfer transferAt(int row) const;
    [[nodiscard]] const FileTransfer *findTransfer(const QString &transferId) const;

    // Completed, received and with a file on disk.
    [[nodiscard]] static bool _canOpenFile(const FileTransfer &transfer);
    [[nodiscard]] static bool canCancel(const FileTransfer &transfer);

Q_SIGNALS:
    void countsChanged();
    // A received transfer reached "completed" while this model watched it.
    void downloadCompleted(const velacast::FileTransfer &transfer);

private:
    struct Row
    {
        FileTransfer transfer;
        bool anonymousSender = false; // the sender is the local device and anonymous mode is on
        // Order of first appearance in the session list: later ones are newer among equal creation times.
        quint64 sequence = 0;
        // The last setTransfers() pass that met this row (a second record with the same id is skipped).
        quint64 seenInPass = 0;
    };
    // Where a transfer's row is kept: its group (0 received, 1 sent) and its place there, oldest first, so that the
    // usual new transfer (the newest) is appended without moving any other.
    struct Place
    {
        int group = 0;
        int index = 0;
    };

    [[nodiscard]] int _rowOf(Place place) const;
    [[nodiscard]] const Row *_rowAt(int row) const;
    [[nodiscard]] static bool _olderThan(const Row &a, const Row &b);
    [[nodiscard]] static bool _sameShown(const Row &row, const FileTransfer &transfer, bool anonymousSender);
    void _insert(Row row);
    void _reset(const QList<FileTransfer> &transfers, bool isAnonymousMode);

    QList<Row> m_groups[2];
    QHash<QString, Place> m_places;
    quint64 m_nextSequence = 0;
    quint64 m_pass = 0;
    int m_receivedCount = 0;
    int m_sentCount = 0;
};

// The rows of a TransferListModel that the panel's filter lets through.
class TransferFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the transfers view model")
public:
    enum Filter { All, Received, Sent };
    Q_ENUM(Filter)
    Q_PROPERTY(Filter filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

    explicit TransferFilterModel(TransferListModel *source, QObject *parent = nullptr);

    [[nodiscard]] Filter filter() const { return m_filter; }
    void setFilter(Filter filter);
    [[nodiscard]] int count() const { return rowCount(); }

Q_SIGNALS:
    void filterChanged();
    void countChanged();

protected:
    [[nodiscard]] bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    Filter m_filter = All;
};

} // namespace velacast::app
