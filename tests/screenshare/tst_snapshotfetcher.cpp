// The snapshot poller against a small frame server on loopback.
#include "screenshare/snapshotfetcher.h"
#include "support/frameserver.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace velacast;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Mode = test::FrameServer::Mode;

class TestSnapshotFetcher : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void buildsTheFrameUrl_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("url");
        QTest::newRow("ipv4") << u"192.168.1.20"_s << u"http://192.168.1.20:49500/frame.jpg"_s;
        // A bare IPv6 address is bracketed, and one in brackets already is left as it is. A host
        // name passes through unchanged.
        QTest::newRow("ipv6") << u"fe80::1"_s << u"http://[fe80::1]:49500/frame.jpg"_s;
        QTest::newRow("ipv6 in brackets") << u"[fe80::1]"_s << u"http://[fe80::1]:49500/frame.jpg"_s;
        QTest::newRow("host name") << u"studio.local"_s << u"http://studio.local:49500/frame.jpg"_s;
    }

    void buildsTheFrameUrl()
    {
        QFETCH(QString, host);
        QFETCH(QString, url);
        QCOMPARE(SnapshotFetcher::frameUrl(host, 49500), url);
    }

    // A good frame is kept; a failure of any kind sets the error text and keeps the last good frame; the next good
    // frame clears the error.
    void keepsTheLastGoodFrameThroughFailures_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("error");
        // A 200 answer with an empty body counts as a failure, and the error text names the
        // status.
        QTest::newRow("empty body") << int(Mode::emptyBody) << u"HTTP 200"_s;
        QTest::newRow("not found") << int(Mode::notFound) << u"HTTP 404"_s;
    }

    void keepsTheLastGoodFrameThroughFailures()
    {
        QFETCH(int, mode);
        QFETCH(QString, error);
        test::FrameServer server;
        server.body = test::FrameServer::jpeg(64, 36);
        SnapshotFetcher fetcher;
        // A 50 ms interval keeps each QTRY wait short.
        fetcher.setSource(u"127.0.0.1"_s, server.port(), 50ms);
        QTRY_COMPARE(fetcher.frameBytes(), server.body);
        QCOMPARE(fetcher.lastError(), std::nullopt);
        // 13 is the length of "/frame.jpg?t=", so mid(13) is the query value that follows.
        const QByteArray target = server.targets.first();
        QVERIFY2(target.startsWith("/frame.jpg?t=") && target.mid(13).toLongLong() > 1'600'000'000'000,
                 target.constData());

        server.mode = Mode(mode);
        QTRY_COMPARE(fetcher.lastError(), error);
        // The failure leaves the frame from before the failure in place.
        QCOMPARE(fetcher.frameBytes(), server.body);

        server.body = test::FrameServer::jpeg(32, 18);
        server.mode = Mode::frame;
        QTRY_COMPARE(fetcher.lastError(), std::nullopt);
        QCOMPARE(fetcher.frameBytes(), server.body);
    }

    void reportsAnUnreachableServer()
    {
        // Listening on port 0 and then closing yields a port where nothing listens, so connections
        // are refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        SnapshotFetcher fetcher;
        fetcher.setSource(u"127.0.0.1"_s, port, 100ms);
        QTRY_VERIFY(fetcher.lastError().has_value());
        QVERIFY(!fetcher.lastError()->isEmpty());
        // No frame ever arrived, so there is nothing to keep.
        QVERIFY(fetcher.frameBytes().isEmpty());
        // Polling goes on at the same rate.
        const int sent = fetcher.requestsSent();
        // Two more requests after the failure show that polling did not stop.
        QTRY_VERIFY(fetcher.requestsSent() >= sent + 2);
    }

    // A server that never answers: each request ends after 2 s, and the ticks inside it are skipped, not queued.
    void skipsTicksWhileARequestHangs()
    {
        test::FrameServer server;
        // In silent mode the server accepts the request and never answers.
        server.mode = Mode::silent;
        SnapshotFetcher fetcher;
        fetcher.setSource(u"127.0.0.1"_s, server.port(), 100ms);
        // The wait of 4000 ms leaves room for the 2000 ms request limit to run out.
        QTRY_VERIFY_WITH_TIMEOUT(fetcher.lastError().has_value(), 4000);
        QVERIFY(fetcher.lastError()->contains(u"2000"_s));
        // At 100 ms, about 20 ticks fall inside one 2 s hang. At most 2 requests shows those ticks
        // were dropped, not queued.
        QVERIFY2(fetcher.requestsSent() <= 2, qPrintable(QString::number(fetcher.requestsSent())));
    }

    // A new port restarts at once; the same source again sends nothing extra.
    void restartsOnlyWhenTheSourceChanges()
    {
        test::FrameServer first;
        test::FrameServer second;
        first.body = second.body = test::FrameServer::jpeg(8, 8);
        SnapshotFetcher fetcher;
        // With a 10 s interval, only the request sent at once on a new source happens within the
        // test.
        fetcher.setSource(u"127.0.0.1"_s, first.port(), 10s);
        QTRY_COMPARE(first.targets.size(), 1);
        fetcher.setSource(u"127.0.0.1"_s, first.port(), 10s);
        // After 100 ms with the same source set again, the first server must still have seen just
        // one request.
        QTest::qWait(100);
        QCOMPARE(first.targets.size(), 1);
        // The new port gets its request at once, without waiting for the 10 s interval.
        fetcher.setSource(u"127.0.0.1"_s, second.port(), 10s);
        QTRY_COMPARE(second.targets.size(), 1);
        fetcher.stop();
    }
};

QTEST_GUILESS_MAIN(TestSnapshotFetcher)
#include "tst_snapshotfetcher.moc"
