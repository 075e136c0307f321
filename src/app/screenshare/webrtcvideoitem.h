#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace velacast {
class RemoteVideoStream;
}

namespace velacast::app {

// Draws the remote video of a WebRTC view: the latest decoded frame goes straight from the stream into a scene-graph
// texture (no picture passes through QML), fitted inside the item with its aspect ratio kept, not mirrored.
class WebRTCVideoItem : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *stream READ stream WRITE setStream NOTIFY streamChanged)
    // A first frame was drawn.
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY hasFrameChanged)
public:
    explicit WebRTCVideoItem(QQuickItem *parent = nullptr);

    [[nodiscard]] QObject *stream() const;
    void setStream(QObject *stream);
    [[nodiscard]] bool hasFrame() const { return m_hasFrame; }

Q_SIGNALS:
    void streamChanged();
    void hasFrameChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;

private:
    QPointer<RemoteVideoStream> m_stream;
    QMetaObject::Connection m_frameConnection;
    bool m_hasFrame = false;
};

} // namespace velacast::app
