#pragma once

#include "screenshare/snapshotfetcher.h"

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace velacast::app {

// The picture of a device that publishes its screen as JPEG snapshots: polls its frame server while shown and draws
// the last good frame centred, scaled down to fit (never enlarged). A body that is no decodable image leaves the
// previous picture in place.
class SnapshotView : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString hostAddress READ hostAddress WRITE setHostAddress NOTIFY sourceChanged)
    Q_PROPERTY(int port READ port WRITE setPort NOTIFY sourceChanged)
    Q_PROPERTY(int refreshIntervalMs READ refreshIntervalMs WRITE setRefreshIntervalMs NOTIFY sourceChanged)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY frameChanged)
    // The text of the last failure; empty after a good frame.
    Q_PROPERTY(QString lastError READ lastError NOTIFY frameChanged)
    Q_PROPERTY(int requestsSent READ requestsSent NOTIFY frameChanged)
public:
    explicit SnapshotView(QQuickItem *parent = nullptr);

    [[nodiscard]] QString hostAddress() const { return m_hostAddress; }
    void setHostAddress(const QString &value);
    [[nodiscard]] int port() const { return m_port; }
    void setPort(int value);
    [[nodiscard]] int refreshIntervalMs() const { return m_refreshIntervalMs; }
    void setRefreshIntervalMs(int value);
    [[nodiscard]] bool hasFrame() const { return !m_image.isNull(); }
    [[nodiscard]] QString lastError() const { return m_fetcher.lastError().value_or(QString()); }
    [[nodiscard]] int requestsSent() const { return m_fetcher.requestsSent(); }

    void paint(QPainter *painter) override;
    void componentComplete() override;

Q_SIGNALS:
    void sourceChanged();
    void frameChanged();

private:
    void _restart();
    void _onFetched();

    SnapshotFetcher m_fetcher;
    QString m_hostAddress;
    int m_port = 49500;
    int m_refreshIntervalMs = 800;
    bool m_complete = false;
    QByteArray m_decodedBytes;
    QImage m_image;
};

} // namespace velacast::app
