#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace velacast {
class DeviceService;
class ServiceRegistry;
struct SessionState;
struct NearbyDevice;
}

namespace velacast::app {

// What the home screen shows and does: this device's name and standby session, the nearby devices, the banner of a
// session in progress, joining a nearby device's session, and entering the own standby session by itself as soon
// as a guest registers at this device's hub.
//
// Opening the session screen is asked for with openSessionRequested(); from then until the screen reports it closed
// (sessionScreenClosed()) no second request is made and guests registering at the hub are left to the session screen.
class HomeViewModel : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY standbyChanged)
    // Empty until the standby session is served and advertised.
    Q_PROPERTY(QString roomCode READ roomCode NOTIFY standbyChanged)
    // One map per device, in the order found: id, name, label (the name, or "VelaCast <code>" without one), host,
    // port, code.
    Q_PROPERTY(QVariantList nearbyDevices READ nearbyDevices NOTIFY nearbyDevicesChanged)
    // A current session with someone other than this device in it.
    Q_PROPERTY(bool sessionInProgress READ sessionInProgress NOTIFY sessionInProgressChanged)
    Q_PROPERTY(QString sessionInProgressCode READ sessionInProgressCode NOTIFY sessionInProgressChanged)
    Q_PROPERTY(bool isNavigating READ isNavigating NOTIFY isNavigatingChanged)
public:
    explicit HomeViewModel(QObject *parent = nullptr);
    ~HomeViewModel() override;

    void classBegin() override;
    void componentComplete() override {}

    [[nodiscard]] const QString &deviceName() const { return m_deviceName; }
    [[nodiscard]] const QString &roomCode() const { return m_roomCode; }
    [[nodiscard]] const QVariantList &nearbyDevices() const { return m_nearbyDevices; }
    [[nodiscard]] bool sessionInProgress() const { return m_sessionInProgress; }
    [[nodiscard]] const QString &sessionInProgressCode() const { return m_sessionInProgressCode; }
    [[nodiscard]] bool isNavigating() const { return m_isNavigating; }

    // Joins the session of the nearby device at `index` and opens the session screen. False, having done nothing,
    // when the device's address is unknown.
    Q_INVOKABLE bool joinNearbyDevice(int index);
    // Joins the session of a join link ("velacast://join?..." as the QR code carries it) and opens the session screen.
    // False, having done nothing, when the link cannot be used or this device's identity is not known yet.
    Q_INVOKABLE bool joinSessionLink(const QString &link);
    // Empties the list at once; devices come back as browsing finds them again.
    Q_INVOKABLE void refreshDiscovery();
    // Back into the current session, under this device's current name.
    Q_INVOKABLE void resumeCurrentSession();
    // Ends the current session without going into it.
    Q_INVOKABLE void endCurrentSession();
    // The session screen went away: a fresh standby session is served and guests are listened to again.
    Q_INVOKABLE void sessionScreenClosed();

    // The label of a nearby device: its name, or "VelaCast <code>" when it has none.
    [[nodiscard]] static QString deviceLabel(const NearbyDevice &device);

Q_SIGNALS:
    void standbyChanged();
    void nearbyDevicesChanged();
    void sessionInProgressChanged();
    void isNavigatingChanged();
    void openSessionRequested();

private:
    void _readStandby();
    void _readNearby();
    void _readSession(const SessionState &state);
    void _listenForGuests();
    void _onIncomingConnection();
    void _navigateToSession();
    // Joins the session of a join link that the desktop handed over, once this screen may open a session.
    void _takeJoinLink();

    ServiceRegistry *m_registry = nullptr;
    DeviceService *m_deviceService = nullptr;
    QMetaObject::Connection m_connectionsSubscription;
    QString m_deviceName;
    QString m_roomCode;
    QVariantList m_nearbyDevices;
    bool m_sessionInProgress = false;
    QString m_sessionInProgressCode;
    bool m_isNavigating = false;
};

} // namespace velacast::app
