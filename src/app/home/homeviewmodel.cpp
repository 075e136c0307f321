#include "homeviewmodel.h"

#include "session/deviceservice.h"
#include "session/serviceregistry.h"
#include "shell/appcontext.h"

#include <QQmlEngine>

using namespace Qt::StringLiterals;

namespace velacast::app {

HomeViewModel::HomeViewModel(QObject *parent)
    : QObject(parent)
{
}

void HomeViewModel::classBegin()
{
    auto *registry = AppContext::of(qmlEngine(this))->registry();
    m_deviceService = registry ? registry->deviceService() : nullptr;
    if (!m_deviceService)
        return;
    connect(m_deviceService, &DeviceService::standbyAdvertised, this, &HomeViewModel::_readStandby);
    connect(m_deviceService, &DeviceService::nearbyDevicesChanged, this, &HomeViewModel::_readNearby);
    _readStandby();
    _readNearby();
}

void HomeViewModel::_readStandby()
{
    m_deviceName = m_deviceService->deviceName();
    m_roomCode = m_deviceService->isAdvertised() ? m_deviceService->roomCode().value_or(QString()) : QString();
    Q_EMIT standbyChanged();
}

void HomeViewModel::_readNearby()
{
    m_nearbyDevices.clear();
    for (const NearbyDevice &device : m_deviceService->nearbyDevices()) {
        m_nearbyDevices.append(QVariantMap{
            {u"id"_s, device.id}, {u"name"_s, device.name}, {u"code"_s, device.code}, {u"host"_s, device.host}});
    }
    Q_EMIT nearbyDevicesChanged();
}

} // namespace velacast::app
