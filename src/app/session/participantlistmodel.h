#pragma once

#include "model/participant.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace velacast::app {

// The participants of the current session as the participants strip shows them, in session order. In anonymous
// mode the other participants' names are replaced by neutral labels (`labelKind`, `labelNumber`); the screen turns
// kinds into texts of the current language, so a language change needs no reset here.
class ParticipantListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the session view model")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    // What the label of a participant is made of.
    enum LabelKind {
        OwnName,           // its displayName
        Me,                // the local participant in anonymous mode
        MaskedDevice,      // a participant that joined masked
        Anonymous,         // "Anonymous"
        AnonymousNumbered, // "Anonymous <labelNumber>"
    };
    Q_ENUM(LabelKind)

    enum Role {
        IdRole = Qt::UserRole + 1,
        DisplayNameRole,
        LabelKindRole,
        LabelNumberRole,
        IsLocalRole,
        IsConnectedRole,
        IsReceiveOnlyRole,
        ColorSlotRole,
    };

    // The label of a participant other than the local one in anonymous mode, given its name and position (from 0).
    struct AnonymousLabel
    {
        LabelKind kind;
        QString number; // decimal digits for AnonymousNumbered, else empty
    };
    [[nodiscard]] static AnonymousLabel resolveAnonymousName(const QString &displayName, int index);
    // One of eight colour pairs, the same for the same id during one run.
    [[nodiscard]] static int colorSlot(const QString &id);

    explicit ParticipantListModel(QObject *parent = nullptr);

    // Resets the rows only when something shown changes.
    void setParticipants(const QList<Participant> &participants, bool isAnonymousMode);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Up to two upper-case initials of a label ("Ada Lovelace" gives "AL"), "?" for an empty label.
    Q_INVOKABLE [[nodiscard]] static QString initials(const QString &label);

Q_SIGNALS:
    void countChanged();

private:
    struct Row
    {
        QString id;
        QString displayName;
        AnonymousLabel label;
        bool isLocal = false;
        bool isConnected = true;
        bool isReceiveOnly = false;

        friend bool operator==(const Row &a, const Row &b)
        {
            return a.id == b.id && a.displayName == b.displayName && a.label.kind == b.label.kind
                && a.label.number == b.label.number && a.isLocal == b.isLocal && a.isConnected == b.isConnected
                && a.isReceiveOnly == b.isReceiveOnly;
        }
    };

    QList<Row> m_rows;
};

} // namespace velacast::app
