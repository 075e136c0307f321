#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace velacast::app {

// The network facts of the status footer and the diagnostics sheet. Each load() looks afresh, one event-loop turn
// later, so that "loading" is shown first; nothing is kept from one load to the next.
class NetworkDiagnosticsViewModel : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(NetworkDiagnostics)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // The address under which this device is best reached; empty when it has none.
    Q_PROPERTY(QString bestAddress READ bestAddress NOTIFY changed)
    // Every address, best first.
    Q_PROPERTY(QStringList addresses READ addresses NOTIFY changed)
    // One map per address as the interfaces carry it: name, address.
    Q_PROPERTY(QVariantList interfaces READ interfaces NOTIFY changed)
    // The Wi-Fi network's name and interface; empty when unknown.
    Q_PROPERTY(QString wifiName READ wifiName NOTIFY changed)
    Q_PROPERTY(QString wifiInterface READ wifiInterface NOTIFY changed)
public:
    explicit NetworkDiagnosticsViewModel(QObject *parent = nullptr);

    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] const QString &bestAddress() const { return m_bestAddress; }
    [[nodiscard]] const QStringList &addresses() const { return m_addresses; }
    [[nodiscard]] const QVariantList &interfaces() const { return m_interfaces; }
    [[nodiscard]] const QString &wifiName() const { return m_wifiName; }
    [[nodiscard]] const QString &wifiInterface() const { return m_wifiInterface; }

    // Starts a new look. The Wi-Fi network's name is asked of the system only when `withWifiDetails` is set.
    Q_INVOKABLE void load(bool withWifiDetails);

Q_SIGNALS:
    void changed();

private:
    void _read(bool withWifiDetails);

    bool m_loading = false;
    int m_generation = 0;
    QString m_bestAddress;
    QStringList m_addresses;
    QVariantList m_interfaces;
    QString m_wifiName;
    QString m_wifiInterface;
};

} // namespace velacast::app
