/*
 * Puts a remote stream's frames into the scene graph. setStream keeps one connection from the
 * current stream's frameArrived signal to update(). updatePaintNode reads the latest frame,
 * uploads it into a texture node fitted and centred in the item, and drops the node when there is
 * nothing to draw. hasFrame is changed from the paint-node side, and its signal is queued back to
 * the item.
 */
#include "webrtcvideoitem.h"

#include "screenshare/remotevideostream.h"

#include <QImage>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>
#include <QSGTexture>

namespace velacast::app {

WebRTCVideoItem::WebRTCVideoItem(QQuickItem *parent) : QQuickItem(parent)
{
    // Without this flag the scene graph never calls updatePaintNode for the item.
    setFlag(ItemHasContents, true);
}

QObject *WebRTCVideoItem::stream() const
{
    return m_stream;
}

void WebRTCVideoItem::setStream(QObject *stream)
{
    // An object that is not a RemoteVideoStream casts to null and so clears the stream like a null
    // argument.
    auto *next = qobject_cast<RemoteVideoStream *>(stream);
    if (next == m_stream)
        return;
    // Drops the previous stream's connection so its frames no longer schedule updates here.
    disconnect(m_frameConnection);
    m_stream = next;
    if (m_stream)
        m_frameConnection = connect(m_stream, &RemoteVideoStream::frameArrived, this, &QQuickItem::update);
    Q_EMIT streamChanged();
    update();
}

QSGNode *WebRTCVideoItem::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    // Runs with the Qt thread blocked: the stream's latest frame can be read here.
    const VideoFrame frame = m_stream ? m_stream->latestFrame() : VideoFrame{};
    if (frame.isNull() || width() <= 0 || height() <= 0) {
        // Deleting the old node and returning null removes the picture from the scene.
        delete old;
        // hasFrame returns to false only once the stream is gone; an empty frame or a zero size
        // with a stream still set keeps it true.
        if (m_hasFrame && !m_stream) {
            m_hasFrame = false;
            // Queued because updatePaintNode may run on the scene graph's render thread, not the
            // item's thread.
            QMetaObject::invokeMethod(this, &WebRTCVideoItem::hasFrameChanged, Qt::QueuedConnection);
        }
        return nullptr;
    }
    auto *node = static_cast<QSGSimpleTextureNode *>(old);
    if (!node) {
        node = new QSGSimpleTextureNode;
        // The node owns each texture it is given.
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
    }
    // The image wraps the frame's pixels; the texture upload copies them once, to the graphics memory.
    const QImage image(frame.data, frame.width, frame.height, frame.stride, QImage::Format_RGBA8888);
    node->setTexture(window()->createTextureFromImage(image));
    // Unlike the snapshot view there is no 1.0 bound, so small frames are enlarged: 640x480 in a
    // 1280x720 item gives min(2, 1.5) = 1.5, drawn 960x720 at x 160.
    const qreal scale = std::min(width() / frame.width, height() / frame.height);
    const QSizeF size(frame.width * scale, frame.height * scale);
    node->setRect(QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size));
    if (!m_hasFrame) {
        m_hasFrame = true;
        QMetaObject::invokeMethod(this, &WebRTCVideoItem::hasFrameChanged, Qt::QueuedConnection);
    }
    return node;
}

} // namespace velacast::app
