/*
 * Turns the session's participants into list rows for QML. setParticipants builds one row per
 * participant, choosing its label kind from anonymous mode and the name text. It then compares the
 * new rows with the current ones and resets the model only on a difference. data reads the kept
 * rows by role and computes the colour slot from the id at each read. The label resolution and
 * initials helpers are static and need no instance.
 */
#include "participantlistmodel.h"

#include <QCryptographicHash>

using namespace Qt::StringLiterals;

namespace velacast::app {

ParticipantListModel::ParticipantListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

ParticipantListModel::AnonymousLabel ParticipantListModel::resolveAnonymousName(const QString &displayName, int index)
{
    // Keywords are matched on the lower-cased trimmed name, but the digits are taken from the
    // trimmed name itself.
    const QString name = displayName.trimmed();
    const QString key = name.toLower();
    if (key == u"appareil masqué" || key == u"masked device")
        return {MaskedDevice, {}};
    // "Anonyme 12" gives AnonymousNumbered "12", "Anonymous x3y4" gives "3" (only the first run),
    // and a name with no digit gives plain Anonymous.
    if (key.startsWith(u"anonyme") || key.startsWith(u"anonymous")) {
        // The first run of ASCII digits: the number the host handed out.
        qsizetype start = 0;
        while (start < name.size() && !(name.at(start) >= u'0' && name.at(start) <= u'9'))
            ++start;
        qsizetype end = start;
        while (end < name.size() && name.at(end) >= u'0' && name.at(end) <= u'9')
            ++end;
        if (end > start)
            return {AnonymousNumbered, name.mid(start, end - start)};
        return {Anonymous, {}};
    }
    // Any other name falls back to its list position: the participant at index 2 named "Bob"
    // becomes AnonymousNumbered "2", while index 0 gets plain Anonymous.
    if (index > 0)
        return {AnonymousNumbered, QString::number(index)};
    return {Anonymous, {}};
}

int ParticipantListModel::colorSlot(const QString &id)
{
    // A digest rather than qHash: qHash is seeded per run, which would still do, but a digest also keeps the
    // colours the same from one start to the next.
    const QByteArray digest = QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Md5);
    // MD5 does not depend on the run, so the slot also stays the same across starts; the first
    // digest byte modulo 8 gives 0 to 7.
    return static_cast<unsigned char>(digest.at(0)) % 8;
}

QString ParticipantListModel::initials(const QString &label)
{
    if (label.isEmpty())
        return u"?"_s;
    // Only the first two space-separated pieces are considered, and empty pieces from repeated
    // spaces count among those two.
    const QStringList pieces = label.trimmed().split(u' ');
    QString result;
    for (qsizetype i = 0; i < pieces.size() && i < 2; ++i) {
        const QString &piece = pieces.at(i);
        if (piece.isEmpty())
            continue;
        // A whole code point, so that a name starting outside the basic plane keeps its first letter.
        result += piece.at(0).isHighSurrogate() && piece.size() > 1 ? piece.left(2) : piece.left(1);
    }
    return result.toUpper();
}

void ParticipantListModel::setParticipants(const QList<Participant> &participants, bool isAnonymousMode)
{
    QList<Row> rows;
    rows.reserve(participants.size());
    for (qsizetype i = 0; i < participants.size(); ++i) {
        const Participant &p = participants.at(i);
        // Outside anonymous mode every row keeps its own name.
        AnonymousLabel label{OwnName, {}};
        if (isAnonymousMode)
            label = p.isLocalDevice() ? AnonymousLabel{Me, {}} : resolveAnonymousName(p.displayName(), int(i));
        rows.append({p.id(), p.displayName(), label, p.isLocalDevice(),
                     p.status() == ParticipantStatus::connected, p.isReceiveOnly()});
    }
    // Equality covers every stored field, so an identical list leaves views and their delegates
    // untouched.
    if (rows == m_rows)
        return;
    // Taken before the move, after which m_rows already holds the new rows.
    const bool countChanges = rows.size() != m_rows.size();
    // A full reset rather than inserts and removes, so views rebuild all delegates on any change.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
}

int ParticipantListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invalid root parent has rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ParticipantListModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes from another model or beyond the rows before at() is used.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case IdRole:
        return row.id;
    case DisplayNameRole:
        return row.displayName;
    case LabelKindRole:
        return row.label.kind;
    case LabelNumberRole:
        return row.label.number;
    case IsLocalRole:
        return row.isLocal;
    case IsConnectedRole:
        return row.isConnected;
    case IsReceiveOnlyRole:
        return row.isReceiveOnly;
    case ColorSlotRole:
        // Computed at each read from the id; it is not stored in the row.
        return colorSlot(row.id);
    default:
        return {};
    }
}

QHash<int, QByteArray> ParticipantListModel::roleNames() const
{
    return {{IdRole, "participantId"},      {DisplayNameRole, "displayName"},
            {LabelKindRole, "labelKind"},     {LabelNumberRole, "labelNumber"},
            {IsLocalRole, "isLocal"},         {IsConnectedRole, "isConnected"},
            {IsReceiveOnlyRole, "isReceiveOnly"}, {ColorSlotRole, "colorSlot"}};
}

} // namespace velacast::app
