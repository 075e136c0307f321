#pragma once

#include <QObject>
#include <QSize>

#include <memory>

namespace velacast {

// One decoded picture in RGBA (8 bits per channel, rows `stride` bytes apart). `owner` keeps the pixels alive: the
// frame can be held after the stream moved on, for as long as a renderer needs it.
struct VideoFrame
{
    std::shared_ptr<const void> owner;
    const unsigned char *data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;

    [[nodiscard]] bool isNull() const { return data == nullptr || width <= 0 || height <= 0; }
};

// The remote video of one WebRTC view. Only the latest frame is kept: a renderer that falls behind skips frames
// instead of queueing them. Lives on the Qt thread; frames reach it from there only.
class RemoteVideoStream : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY frameSizeChanged)
public:
    using QObject::QObject;

    [[nodiscard]] VideoFrame latestFrame() const { return m_latest; }
    [[nodiscard]] QSize frameSize() const { return {m_latest.width, m_latest.height}; }
    // Frames handed to the stream since it began.
    [[nodiscard]] quint64 framesDecoded() const { return m_framesDecoded; }

    void deliver(VideoFrame frame)
    {
        const bool resized = frame.width != m_latest.width || frame.height != m_latest.height;
        m_latest = std::move(frame);
        ++m_framesDecoded;
        if (resized)
            Q_EMIT frameSizeChanged();
        Q_EMIT frameArrived();
    }

Q_SIGNALS:
    void frameArrived();
    void frameSizeChanged();

private:
    VideoFrame m_latest;
    quint64 m_framesDecoded = 0;
};

} // namespace velacast
