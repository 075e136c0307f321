/*
 * Connects the frame fetcher to a QML painted item. The property setters and component completion
 * restart the fetcher with the current host, port and interval. Each fetcher change decodes a new
 * body into the kept image, and paint draws that image centred. Fetching starts only after
 * componentComplete and only with a non-empty host address, so values assigned while QML is still
 * setting properties are only stored.
 */
#include "snapshotview.h"

#include <QPainter>

namespace velacast::app {

SnapshotView::SnapshotView(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    connect(&m_fetcher, &SnapshotFetcher::changed, this, &SnapshotView::_onFetched);
}

void SnapshotView::setHostAddress(const QString &value)
{
    if (value == m_hostAddress)
        return;
    m_hostAddress = value;
    Q_EMIT sourceChanged();
    // Each setter runs a restart, so the fetcher is given the full source again even when only one
    // part changed.
    _restart();
}

void SnapshotView::setPort(int value)
{
    if (value == m_port)
        return;
    m_port = value;
    Q_EMIT sourceChanged();
    _restart();
}

void SnapshotView::setRefreshIntervalMs(int value)
{
    if (value == m_refreshIntervalMs)
        return;
    m_refreshIntervalMs = value;
    Q_EMIT sourceChanged();
    _restart();
}

void SnapshotView::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    m_complete = true;
    _restart();
}

void SnapshotView::_restart()
{
    // Before completion the other properties may not be assigned yet, so a fetch would start from
    // a partial source.
    if (m_complete && !m_hostAddress.isEmpty())
        m_fetcher.setSource(m_hostAddress, m_port, std::chrono::milliseconds(m_refreshIntervalMs));
}

void SnapshotView::_onFetched()
{
    // Decoded once per new frame, not at every paint.
    if (!m_fetcher.frameBytes().isEmpty() && m_fetcher.frameBytes() != m_decodedBytes) {
        // A body that fails to decode is still kept here, so the same bad body is not decoded
        // again while m_image keeps the previous frame.
        m_decodedBytes = m_fetcher.frameBytes();
        QImage image;
        if (image.loadFromData(m_decodedBytes))
            m_image = image;
    }
    // Emitted on every fetcher change, even with no new picture, because lastError and
    // requestsSent are read from the fetcher.
    Q_EMIT frameChanged();
    update();
}

void SnapshotView::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    // The 1.0 bound keeps small frames at their own size; a 1920x1080 frame in a 960x720 item
    // gives min(1, 0.5, 0.667) = 0.5, drawn 960x540 at y 90.
    const qreal scale = std::min({1.0, width() / m_image.width(), height() / m_image.height()});
    const QSizeF size(m_image.width() * scale, m_image.height() * scale);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size), m_image);
}

} // namespace velacast::app
