/*
 * Keeps the session's transfers as a flat list model in two groups, received (0) and sent (1).
 * Each group is stored oldest first in m_groups but shown newest first, with received rows before
 * sent ones. m_places maps a transfer id to its group and index, so setTransfers finds a row
 * without searching. _rowOf and _rowAt convert between stored places and view rows. setTransfers
 * patches changed rows with dataChanged and adds new ones through _insert. It falls back to _reset
 * when a known transfer is missing or has changed group. TransferFilterModel narrows the rows to
 * one group by reading IsReceivedRole.
 */
#include "transferlistmodel.h"

#include "transferformat.h"


#include <algorithm>

using namespace Qt::StringLiterals;

namespace velacast::app {

namespace {
int groupOf(const FileTransfer &transfer)
{
    // Uploads, and any direction other than download, fall into group 1.
    return transfer.direction() == TransferDirection::download ? 0 : 1;
}

// Texts of successive values of one transfer are mostly the very same shared text: compared by address first.
bool sameText(const QString &a, const QString &b)
{
    // The size check is cheap. Equal data pointers mean the two strings share storage, so the full
    // comparison is skipped.
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    // Two absent values count as the same. An absent value and a present one never do.
    return a.has_value() == b.has_value() && (!a || sameText(*a, *b));
}

bool isAnonymousSender(const FileTransfer &transfer, bool isAnonymousMode)
{
    // Only a received transfer whose sender is the local device is affected, and only in anonymous
    // mode.
    return isAnonymousMode && transfer.direction() == TransferDirection::download && transfer.from().isLocalDevice();
}
} // namespace

TransferListModel::TransferListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

bool TransferListModel::_canOpenFile(const FileTransfer &transfer)
{
    // An absent or empty save path blocks opening, even for a completed download.
    return transfer.status() == TransferStatus::completed && transfer.direction() == TransferDirection::download
        && !transfer.savePath().value_or(QString()).isEmpty();
}

bool TransferListModel::canCancel(const FileTransfer &transfer)
{
    // Only uploads can be cancelled, and only while they are pending or in progress.
    return transfer.direction() == TransferDirection::upload
        && (transfer.status() == TransferStatus::pending || transfer.status() == TransferStatus::inProgress);
}

bool TransferListModel::_olderThan(const Row &a, const Row &b)
{
    const qint64 ta = a.transfer.createdAt().microsecondsSinceEpoch();
    const qint64 tb = b.transfer.createdAt().microsecondsSinceEpoch();
    // Equal creation times fall back to sequence, so the order is strict: rows created in the same
    // microsecond keep the order in which they first appeared.
    return ta != tb ? ta < tb : a.sequence < b.sequence;
}

bool TransferListModel::_sameShown(const Row &row, const FileTransfer &y, bool anonymousSender)
{
    const FileTransfer &x = row.transfer;
    // Compares only what data() shows, so a field that data() starts showing must be added here,
    // or its changes will never reach the view. For recipients, only the count and the first name
    // are compared, because CounterpartRole shows only the first one. When this returns true, the
    // row keeps its old copy and no signal is sent.
    return row.anonymousSender == anonymousSender && x.status() == y.status() && x.progress() == y.progress()
        && x.transferredBytes() == y.transferredBytes() && x.fileSizeBytes() == y.fileSizeBytes()
        && x.currentSpeedBytesPerSecond() == y.currentSpeedBytesPerSecond()
        && x.averageSpeedBytesPerSecond() == y.averageSpeedBytesPerSecond()
        && sameText(x.errorMessage(), y.errorMessage()) && sameText(x.savePath(), y.savePath())
        && sameText(x.fileName(), y.fileName()) && sameText(x.from().displayName(), y.from().displayName())
        && x.to().size() == y.to().size()
        && (x.to().isEmpty() || sameText(x.to().constFirst().displayName(), y.to().constFirst().displayName()));
}

int TransferListModel::_rowOf(Place place) const
{
    // Each group is shown newest first.
    const int last = int(m_groups[place.group].size()) - 1 - place.index;
    // Example: with 3 received rows, place {0,0} (the oldest) is view row 2. With 4 sent rows,
    // place {1,0} is 3 + (4 - 1 - 0) = 6.
    return place.group == 0 ? last : int(m_groups[0].size()) + last;
}

const TransferListModel::Row *TransferListModel::_rowAt(int row) const
{
    const int received = int(m_groups[0].size());
    if (row < 0)
        return nullptr;
    // Reverses the stored index: with 3 received rows, view row 0 is m_groups[0][2], the newest.
    if (row < received)
        return &m_groups[0][received - 1 - row];
    const int sent = int(m_groups[1].size());
    if (row < received + sent)
        return &m_groups[1][sent - 1 - (row - received)];
    // Rows past the end give null, as negative ones do.
    return nullptr;
}

void TransferListModel::setTransfers(const QList<FileTransfer> &transfers, bool isAnonymousMode)
{
    // One pass over the session's list with a lookup per transfer, no copy of it: rows that changed are announced,
    // new ones inserted. Transfers only go away all together (a session ends) or hardly ever: rebuild then.
    const quint64 pass = ++m_pass;
    // Counts the distinct known rows met in this pass. If it ends below m_places.size(), some
    // known transfer is no longer in the list.
    qsizetype met = 0;
    // Pointers into `transfers`, used only within this call. Inserting is put off until the loop
    // has shown that no reset is needed, so the places used for dataChanged do not shift in the
    // middle of the loop.
    QList<const FileTransfer *> added;
    for (const FileTransfer &transfer : transfers) {
        const auto place = m_places.constFind(transfer.id());
        if (place == m_places.cend()) {
            added.append(&transfer);
            continue;
        }
        Row &row = m_groups[place->group][place->index];
        // m_pass grows with every call, so seenInPass marks a row as met once per call without any
        // flags having to be cleared.
        if (row.seenInPass == pass)
            continue; // a second record with the same id: the first one is shown
        row.seenInPass = pass;
        ++met;
        // A transfer that changed direction would have to move to the other group. The full reset
        // handles this, and it replaces any dataChanged already sent in this pass.
        if (groupOf(transfer) != place->group) {
            _reset(transfers, isAnonymousMode);
            return;
        }
        const bool anonymousSender = isAnonymousSender(transfer, isAnonymousMode);
        if (_sameShown(row, transfer, anonymousSender))
            continue;
        // Checked before row.transfer is overwritten, so a download that was already completed
        // does not signal a second time.
        const bool completedNow = transfer.direction() == TransferDirection::download
            && transfer.status() == TransferStatus::completed && row.transfer.status() != TransferStatus::completed;
        row.transfer = transfer;
        row.anonymousSender = anonymousSender;
        // No row has been inserted yet in this pass, so the stored place still matches the view
        // row.
        const QModelIndex index = createIndex(_rowOf(*place), 0);
        Q_EMIT dataChanged(index, index);
        if (completedNow)
            Q_EMIT downloadCompleted(transfer);
    }
    // Example: the model has 5 rows and the list holds 4 of them plus 2 new ones, so met is 4, not
    // 5. The reset rebuilds everything from the list, and the new rows then emit no
    // downloadCompleted.
    if (met != m_places.size()) {
        _reset(transfers, isAnonymousMode);
        return;
    }
    for (const FileTransfer *transfer : std::as_const(added)) {
        // When a new id appears twice, the first record is inserted and later ones are skipped,
        // matching the loop's rule for known ids.
        if (m_places.contains(transfer->id()))
            continue; // the same new id twice in one pass
        _insert(Row{*transfer, isAnonymousSender(*transfer, isAnonymousMode), m_nextSequence++, pass});
        // A transfer first seen when already completed still signals once.
        if (transfer->direction() == TransferDirection::download && transfer->status() == TransferStatus::completed)
            Q_EMIT downloadCompleted(*transfer);
    }
    // Counts change only through insertions here. Rows that only changed leave them as they are.
    if (!added.isEmpty())
        Q_EMIT countsChanged();
}

void TransferListModel::_insert(Row row)
{
    const int group = groupOf(row.transfer);
    QList<Row> &rows = m_groups[group];
    // Usually the newest: appended, nothing else moves.
    const auto at = rows.isEmpty() || !_olderThan(row, rows.constLast())
        ? rows.end()
        : std::upper_bound(rows.begin(), rows.end(), row, &TransferListModel::_olderThan);
    // upper_bound puts the row after any equal ones. In the usual case the append fast path above
    // skips the search.
    const int index = int(at - rows.begin());
    // Example: the sent group holds 2 rows and the new row goes to index 1, so viewRow is 2 + (2 -
    // 1) = 3 when there are 2 received rows. An append at index 2 gives 2 + 0 = 2, the top of the
    // sent section.
    const int viewRow = (group == 0 ? 0 : int(m_groups[0].size())) + (int(rows.size()) - index);
    // Qt requires beginInsertRows before m_groups changes, so that views see the rows as they were
    // before.
    beginInsertRows({}, viewRow, viewRow);
    const QString id = row.transfer.id();
    rows.insert(index, std::move(row));
    // Every row from the new index onward moved up by one, so its place is rewritten. An append
    // rewrites only the new row.
    for (int i = index; i < rows.size(); ++i)
        m_places.insert(rows[i].transfer.id(), Place{group, i});
    (group == 0 ? m_receivedCount : m_sentCount) = int(rows.size());
    endInsertRows();
}

void TransferListModel::_reset(const QList<FileTransfer> &transfers, bool isAnonymousMode)
{
    // Views drop all delegates and their scroll position here, which is why setTransfers tries to
    // avoid a reset.
    beginResetModel();
    m_groups[0].clear();
    m_groups[1].clear();
    m_places.clear();
    for (const FileTransfer &transfer : transfers) {
        // Only the first record of a duplicated id is kept.
        if (m_places.contains(transfer.id()))
            continue;
        Row row{transfer, isAnonymousSender(transfer, isAnonymousMode), m_nextSequence++, m_pass};
        const int group = groupOf(transfer);
        QList<Row> &rows = m_groups[group];
        // Each row is inserted sorted, because the session's order need not follow creation times.
        const auto at = std::upper_bound(rows.begin(), rows.end(), row, &TransferListModel::_olderThan);
        rows.insert(at, std::move(row));
        // Only a marker for the duplicate check above. The real places are written after sorting,
        // because later insertions shift earlier indexes.
        m_places.insert(transfer.id(), Place{});
    }
    for (int group = 0; group < 2; ++group) {
        for (int i = 0; i < m_groups[group].size(); ++i)
            m_places.insert(m_groups[group][i].transfer.id(), Place{group, i});
    }
    m_receivedCount = int(m_groups[0].size());
    m_sentCount = int(m_groups[1].size());
    endResetModel();
    // Emitted on every reset, even when both counts are unchanged.
    Q_EMIT countsChanged();
}

void TransferListModel::retranslate()
{
    // An empty model emits nothing. Otherwise one range covering every row makes views read all
    // texts again.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

int TransferListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : int(m_groups[0].size() + m_groups[1].size());
}

int TransferListModel::indexOf(const QString &transferId) const
{
    const auto place = m_places.constFind(transferId);
    // Gives the row in this model, not in a filtered view of it.
    return place == m_places.cend() ? -1 : _rowOf(*place);
}

FileTransfer TransferListModel::transferAt(int row) const
{
    const Row *r = _rowAt(row);
    // A default-constructed FileTransfer is returned for rows outside the range.
    return r ? r->transfer : FileTransfer();
}

const FileTransfer *TransferListModel::findTransfer(const QString &transferId) const
{
    const auto place = m_places.constFind(transferId);
    // The pointer points into m_groups, so a later insertion or reset may invalidate it.
    return place == m_places.cend() ? nullptr : &m_groups[place->group][place->index].transfer;
}

QVariant TransferListModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes that are out of range or that have a valid parent.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row *row = _rowAt(index.row());
    if (!row)
        return {};
    const FileTransfer &t = row->transfer;
    const bool received = t.direction() == TransferDirection::download;
    switch (role) {
    case Qt::DisplayRole:
    case FileNameRole:
        return t.fileName();
    case TransferIdRole:
        return t.id();
    case IsReceivedRole:
        return received;
    case StatusRole:
        return enumName(t.status());
    case StatusLabelRole:
        return TransferFormat::_transferStatusLabel(t.status());
    case ProgressRole:
        return std::clamp(t.progress(), 0.0, 1.0);
    case SizeTextRole:
        // Example: 1536 of 3145728 bytes gives "1.5 KB/3.0 MB". The transferred count is clamped
        // to the size, so it never shows more than the total.
        if (t.fileSizeBytes() > 0) {
            return QString(TransferFormat::_formatSize(std::clamp<qint64>(t.transferredBytes(), 0, t.fileSizeBytes()))
                           + u'/' + TransferFormat::_formatSize(t.fileSizeBytes()));
        }
        return TransferFormat::_formatSize(t.fileSizeBytes());
    case SpeedTextRole: {
        // Uses the current speed when it is positive, otherwise the average. When neither is
        // positive, the text is empty.
        const double speed = t.currentSpeedBytesPerSecond().value_or(0) > 0 ? *t.currentSpeedBytesPerSecond()
                                                                            : t.averageSpeedBytesPerSecond().value_or(0);
        return speed > 0 ? TransferFormat::_formatSpeed(speed) : QString();
    }
    case CounterpartRole:
        if (received)
            return QString(u"\u2190 "_s + (row->anonymousSender ? qtTrId("me") : t.from().displayName()));
        return QString(u"\u2192 "_s
                       + (t.to().isEmpty() ? qtTrId("recipientFallback") : t.to().constFirst().displayName()));
    case ErrorTextRole:
        // An absent or empty error gives an empty string, so the view can hide the line.
        return t.errorMessage().value_or(QString()).isEmpty() ? QString()
                                                               : TransferFormat::_localizeError(*t.errorMessage());
    case CanOpenFileRole:
        return _canOpenFile(t);
    case CanCancelRole:
        return canCancel(t);
    case SavePathRole:
        return t.savePath().value_or(QString());
    case SectionRole:
        // These are fixed keys, not translated, so the section headings can map them to their own
        // texts.
        return received ? u"received"_s : u"sent"_s;
    }
    return {};
}

QHash<int, QByteArray> TransferListModel::roleNames() const
{
    return {
        {TransferIdRole, "transferId"},   {FileNameRole, "fileName"},       {IsReceivedRole, "isReceived"},
        {StatusRole, "status"},           {StatusLabelRole, "statusLabel"}, {ProgressRole, "progress"},
        {SizeTextRole, "sizeText"},       {SpeedTextRole, "speedText"},     {CounterpartRole, "counterpart"},
        {ErrorTextRole, "errorText"},     {CanOpenFileRole, "canOpenFile"}, {CanCancelRole, "canCancel"},
        {SavePathRole, "savePath"},       {SectionRole, "section"},
    };
}

TransferFilterModel::TransferFilterModel(TransferListModel *source, QObject *parent)
    : QSortFilterProxyModel(parent)
{
    setSourceModel(source);
    // The proxy's row count changes only through these four signals. Each one emits countChanged
    // again, so the QML count property refreshes.
    connect(this, &QAbstractItemModel::rowsInserted, this, &TransferFilterModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &TransferFilterModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &TransferFilterModel::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &TransferFilterModel::countChanged);
}

void TransferFilterModel::setFilter(Filter filter)
{
    // Setting the same filter again emits nothing.
    if (filter == m_filter)
        return;
    m_filter = filter;
    // Runs filterAcceptsRow again over every source row.
    invalidateFilter();
    Q_EMIT filterChanged();
    // Emitted even when the new filter happens to let through the same number of rows.
    Q_EMIT countChanged();
}

bool TransferFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    // All accepts a row without reading its data.
    if (m_filter == All)
        return true;
    const bool received = sourceModel()->index(sourceRow, 0, sourceParent)
                              .data(TransferListModel::IsReceivedRole)
                              .toBool();
    // Sent accepts every row that is not received.
    return m_filter == Received ? received : !received;
}

} // namespace velacast::app
