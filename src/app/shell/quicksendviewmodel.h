#pragma once

#include "model/filetransfer.h"
#include "model/nearbydevice.h"
#include "model/participant.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

class QTimer;

namespace velacast {
class ServiceRegistry;
}

namespace velacast::app {

class ShareIntentController;

// The quick-send screen's logic: the nearby devices, and sending the files that the desktop shared to one of them.
// A send joins the device's session as a guest, waits until the device is listed with its file port, sends every
// file, waits until all have completed, leaves, drops the shared files and the copies made of them, and reports
// finished(); the screen then returns home. With exactly one device in sight and files pending, the send starts by
// itself two seconds after the list last changed, once per screen.
class QuickSendViewModel : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // One map per device: id, label (its name, or "VelaCast <code>"), host, code.
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(bool isSending READ isSending NOTIFY sendingChanged)
    Q_PROPERTY(QString targetDeviceId READ targetDeviceId NOTIFY sendingChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY sendingChanged)
public:
    struct Options
    {
        std::chrono::milliseconds autoSendDelay = std::chrono::seconds(2);
        std::chrono::milliseconds firstRecordLimit = std::chrono::seconds(30);
        std::chrono::milliseconds outcomeLimit = std::chrono::seconds(180);
        std::chrono::milliseconds participantPoll = std::chrono::milliseconds(200);
        int participantPolls = 50;
    };

    explicit QuickSendViewModel(QObject *parent = nullptr);
    ~QuickSendViewModel() override;

    void classBegin() override;
    void componentComplete() override {}

    [[nodiscard]] const QVariantList &devices() const { return m_deviceMaps; }
    [[nodiscard]] bool isSending() const { return m_isSending; }
    [[nodiscard]] QString targetDeviceId() const { return m_targetDeviceId.value_or(QString()); }
    [[nodiscard]] QString statusText() const { return m_statusText.value_or(QString()); }

    // Sends the pending files to the device with this id; ignored while a send runs.
    Q_INVOKABLE void sendTo(const QString &deviceId);
    // Closing the screen: drops the shared files and everything made for them (the screen then goes home).
    Q_INVOKABLE void cleanup();

    // Copies of the shared files in `quickSendFolder` for those that lie outside `supportFolder`, so that the sent
    // file stays the same while it goes; files with the same name get copies of their own ("a (2).txt"). An entry
    // that cannot be copied is used as it came. Same order.
    [[nodiscard]] static QList<TransferFileInput> _ensureFilesStable(const QList<TransferFileInput> &files,
                                                                    const QString &supportFolder,
                                                                    const QString &quickSendFolder);

Q_SIGNALS:
    void devicesChanged();
    void sendingChanged();
    // The send ended: `message` to show (an error when `failed`); the screen goes home.
    void finished(const QString &message, bool failed);

private:
    void _onDevices(const QList<NearbyDevice> &devices);
    void _scheduleAutoSendIfEligible();
    QCoro::Task<> _sendTo(NearbyDevice device);
    QCoro::Task<std::optional<QString>> _sendFilesAndWait(QList<TransferFileInput> files, Participant local,
                                                           QString sessionId, QList<Participant> recipients);
    QCoro::Task<QString> _ensurePersistentId();
    void _setStatus(std::optional<QString> text);
    [[nodiscard]] QString _quickSendFolder() const;

    ServiceRegistry *m_registry = nullptr;
    ShareIntentController *m_shareIntent = nullptr;
    Options m_options;
    QList<NearbyDevice> m_devices;
    QVariantList m_deviceMaps;
    QMetaObject::Connection m_devicesSubscription;
    QTimer *m_autoSendTimer;
    QString m_autoSendDeviceId;
    bool m_autoSendTriggered = false;
    bool m_isSending = false;
    std::optional<QString> m_targetDeviceId;
    std::optional<QString> m_statusText;
};

} // namespace velacast::app
