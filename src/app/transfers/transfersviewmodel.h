#pragma once

#include "model/filetransfer.h"
#include "model/json.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QTimer;

namespace velacast {
class ServiceRegistry;
struct SessionState;
namespace platform {
class DesktopNotifier;
}
}

namespace velacast::app {

class TransferFilterModel;
class TransferListModel;

// What the transfers panel and the summary card of the session screen show, and what their buttons do: the list of
// the current session's transfers (a model with row updates, filtered by direction), the summary of the latest offer
// or running transfer, cancelling a sent transfer, and opening a received file or its folder. While the window is not
// active, received files are announced by a desktop notice whose action opens the file's folder; files that arrive
// close together share one notice.
class TransfersViewModel : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(velacast::app::TransferListModel *transfers READ transfers CONSTANT)
    Q_PROPERTY(velacast::app::TransferFilterModel *filtered READ filtered CONSTANT)
    // The summary card. `kind` is "offer", "idle" or "transfer".
    //  offer: fromName, count, firstName, more (count - 1, 0 when below 2), totalText; a single-file offer counts
    //         as one file, its fileName and size.
    //  transfer: transferId, fileName, isReceived, counterpart, status, statusLabel, progress, bytesText, speedText
    //            (empty when none), othersActive (active transfers besides this one).
    Q_PROPERTY(QVariantMap spotlight READ spotlight NOTIFY spotlightChanged)
    // Set by the screen: notices are only shown while the window is not active.
    Q_PROPERTY(bool windowActive MEMBER m_windowActive NOTIFY windowActiveChanged)
public:
    explicit TransfersViewModel(QObject *parent = nullptr);
    ~TransfersViewModel() override;

    void classBegin() override;
    void componentComplete() override {}

    [[nodiscard]] TransferListModel *transfers() const { return m_transfers; }
    [[nodiscard]] TransferFilterModel *filtered() const { return m_filtered; }
    [[nodiscard]] const QVariantMap &spotlight() const { return m_spotlight; }

    // Stops a sent transfer on both ends and marks it cancelled ("cancelled").
    Q_INVOKABLE void cancelTransfer(const QString &transferId);
    // Opens a received file with the desktop's default application; nothing when it cannot be opened.
    Q_INVOKABLE void openFile(const QString &transferId);
    // Shows the folder of a received file in the desktop's file manager.
    Q_INVOKABLE void openFolder(const QString &transferId);

    // The summary card of `pendingOffers` and `transfers` (see spotlight).
    [[nodiscard]] static QVariantMap _buildTransferSpotlight(const QList<Json> &pendingOffers,
                                                             const QList<FileTransfer> &transfers,
                                                             bool isAnonymousMode);
    // The folder part of a save path: the text before its last "/"; empty when there is none.
    [[nodiscard]] static QString folderOf(const QString &savePath);

    // Notices go through `notifier` from now on (not owned; the view model makes its own otherwise).
    void setNotifier(platform::DesktopNotifier *notifier);

Q_SIGNALS:
    void spotlightChanged();
    void windowActiveChanged();

private:
    void _onStateChanged(const SessionState &state);
    void _onDownloadCompleted(const FileTransfer &transfer);
    void _flushNotice();
    void _onNoticeAction(const QString &key);

    ServiceRegistry *m_registry = nullptr;
    TransferListModel *m_transfers;
    TransferFilterModel *m_filtered;
    QVariantMap m_spotlight;
    bool m_windowActive = true;
    QPointer<platform::DesktopNotifier> m_notifier;
    // Received files waiting to be announced together.
    QList<FileTransfer> m_unannounced;
    QTimer *m_noticeTimer;
    // The folder each shown notice opens, by action key.
    QHash<QString, QString> m_noticeFolders;
    int m_noticeCount = 0;
};

} // namespace velacast::app
