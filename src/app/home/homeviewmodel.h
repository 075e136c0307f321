#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace velacast {
class DeviceService;
}

namespace velacast::app {

// What the home screen shows of the device service: this device's name, the room code of its standby session and
// the nearby devices (one map per device: id, name, code, host).
class HomeViewModel : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY standbyChanged)
    // Empty until the standby session is served and advertised.
    Q_PROPERTY(QString roomCode READ roomCode NOTIFY standbyChanged)
    Q_PROPERTY(QVariantList nearbyDevices READ nearbyDevices NOTIFY nearbyDevicesChanged)
public:
    explicit HomeViewModel(QObject *parent = nullptr);

    void classBegin() override;
    void componentComplete() override {}

    [[nodiscard]] const QString &deviceName() const { return m_deviceName; }
    [[nodiscard]] const QString &roomCode() const { return m_roomCode; }
    [[nodiscard]] const QVariantList &nearbyDevices() const { return m_nearbyDevices; }

Q_SIGNALS:
    void standbyChanged();
    void nearbyDevicesChanged();

private:
    void _readStandby();
    void _readNearby();

    DeviceService *m_deviceService = nullptr;
    QString m_deviceName;
    QString m_roomCode;
    QVariantList m_nearbyDevices;
};

} // namespace velacast::app
