/*
 * Polls one snapshot URL on a QTimer: setSource() records the source and restarts the timer with
 * an immediate fetch, each tick runs _fetchOnce(), and the reply handler keeps the body or an
 * error text and emits changed(). m_running gates both ticks and reply handling; m_isFetching
 * keeps at most one request open.
 */
#include "screenshare/snapshotfetcher.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QUrl>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace velacast {

SnapshotFetcher::SnapshotFetcher(QObject *parent) : QObject(parent), m_network(new QNetworkAccessManager(this))
{
    // Requests go straight to the device, bypassing any application or system proxy.
    m_network->setProxy(QNetworkProxy::NoProxy);
    connect(&m_timer, &QTimer::timeout, this, &SnapshotFetcher::_fetchOnce);
}

SnapshotFetcher::~SnapshotFetcher() = default;

QString SnapshotFetcher::frameUrl(const QString &hostAddress, int port)
{
    // An IPv6 literal such as fe80::1 becomes [fe80::1], so its colons are not read as the port
    // separator.
    const QString host = hostAddress.contains(u':') && !hostAddress.startsWith(u'[') ? u"[%1]"_s.arg(hostAddress)
                                                                                      : hostAddress;
    return u"http://%1:%2/frame.jpg"_s.arg(host).arg(port);
}

void SnapshotFetcher::setSource(const QString &hostAddress, int port, std::chrono::milliseconds refreshInterval)
{
    // The same source while running changes nothing: the timer keeps its phase and no extra
    // request goes out.
    if (m_running && hostAddress == m_hostAddress && port == m_port && refreshInterval == m_refreshInterval)
        return;
    m_hostAddress = hostAddress;
    m_port = port;
    m_refreshInterval = refreshInterval;
    m_running = true;
    _startTimer();
}

void SnapshotFetcher::stop()
{
    m_running = false;
    m_timer.stop();
}

void SnapshotFetcher::_startTimer()
{
    m_timer.stop();
    _fetchOnce();
    // A zero or negative interval is raised to 1 ms.
    m_timer.start(std::max(m_refreshInterval, std::chrono::milliseconds(1)));
}

void SnapshotFetcher::_fetchOnce()
{
    if (!m_running || m_isFetching)
        return;
    m_isFetching = true;
    QUrl url(frameUrl(m_hostAddress, m_port));
    QUrlQuery query;
    // A new t value on each request keeps any cache from answering with an older frame.
    query.addQueryItem(u"t"_s, QString::number(QDateTime::currentMSecsSinceEpoch()));
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setTransferTimeout(int(requestTimeout.count()));
    ++m_requestsSent;
    QNetworkReply *reply = m_network->get(request);
    // A reply outlives a stop: it only clears the flag then.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        m_isFetching = false;
        if (!m_running)
            return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // An HTTP error status also sets a network error, but its valid status sends it here, so a
        // 404 reads as "HTTP 404".
        if (reply->error() == QNetworkReply::NoError || status.isValid()) {
            const QByteArray body = reply->readAll();
            if (status.toInt() == 200 && !body.isEmpty()) {
                m_frameBytes = body;
                m_lastError.reset();
            } else {
                m_lastError = u"HTTP %1"_s.arg(status.toInt());
            }
        } else if (reply->error() == QNetworkReply::OperationCanceledError) {
            // Qt aborts a reply that passes its transfer timeout with OperationCanceledError.
            m_lastError = u"Timed out after %1 ms"_s.arg(requestTimeout.count());
        } else {
            m_lastError = reply->errorString();
        }
        Q_EMIT changed();
    });
}

} // namespace velacast
