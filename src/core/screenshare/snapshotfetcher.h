#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace velacast {

// Polls the latest JPEG frame of a device that publishes its screen as snapshots: GET
// http://<host>:<port>/frame.jpg?t=<now in ms> at a fixed interval, at most one request in flight (ticks that fall
// inside a request are skipped, not queued), each request limited to 2 seconds. A 200 answer with a body is a good
// frame; any other status, an empty body or a network failure only sets the error text and keeps the last frame.
class SnapshotFetcher : public QObject
{
    Q_OBJECT
public:
    explicit SnapshotFetcher(QObject *parent = nullptr);
    ~SnapshotFetcher() override;

    // Starts polling (a first request at once) or, when the host, port or interval changed, starts again.
    void setSource(const QString &hostAddress, int port, std::chrono::milliseconds refreshInterval);
    void stop();

    [[nodiscard]] const QByteArray &frameBytes() const { return m_frameBytes; }
    [[nodiscard]] const std::optional<QString> &lastError() const { return m_lastError; }
    [[nodiscard]] bool isFetching() const { return m_isFetching; }
    // Requests sent since the fetcher was made.
    [[nodiscard]] int requestsSent() const { return m_requestsSent; }

    // http://<host>:<port>/frame.jpg, the host in square brackets when it holds ":" and has none yet.
    [[nodiscard]] static QString frameUrl(const QString &hostAddress, int port);

    static constexpr std::chrono::milliseconds requestTimeout{2000};

Q_SIGNALS:
    // A new good frame, or a new error text (or its end).
    void changed();

private:
    void _startTimer();
    void _fetchOnce();

    QNetworkAccessManager *m_network;
    QTimer m_timer;
    QString m_hostAddress;
    int m_port = 0;
    std::chrono::milliseconds m_refreshInterval{800};
    bool m_running = false;
    bool m_isFetching = false;
    int m_requestsSent = 0;
    QByteArray m_frameBytes;
    std::optional<QString> m_lastError;
};

} // namespace velacast
