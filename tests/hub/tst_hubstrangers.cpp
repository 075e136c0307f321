// The hub in a process of its own (velacast-hub-probe) against peers that connect to "/ws" and never join: what they
// send must neither take the process's memory nor end it, and the hub keeps serving everyone else.
#include "support/lineprocess.h"
#include "support/processrun.h"
#include "support/wsclient.h"

#include <QFile>
#include <QTest>

using namespace velacast;
using namespace Qt::StringLiterals;

namespace {

// Peak resident memory of a process (VmHWM), in bytes; -1 when unreadable.
qint64 peakResidentBytes(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

bool isRunning(qint64 pid)
{
    return QFile::exists(u"/proc/%1/status"_s.arg(pid));
}

// The nesting of `levels` arrays: [[[ ... ]]].
std::string nested(int levels)
{
    return std::string(std::size_t(levels), '[') + std::string(std::size_t(levels), ']');
}

} // namespace

class TestHubStrangers : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<test::LineProcess> m_hub;
    quint16 m_port = 0;
    qint64 m_pid = 0;

    // A guest can still join and gets the participant list.
    bool serves()
    {
        test::WsClient guest;
        if (!guest.open(m_port))
            return false;
        guest.sendJson({{"type", "join"}, {"id", "guest"}, {"name", "Guest"}, {"sessionId", "1700000000000"}});
        (void)QTest::qWaitFor([&] { return !guest.ofType("participants").isEmpty(); }, 5000);
        const bool answered = !guest.ofType("participants").isEmpty();
        guest.socket.close();
        (void)QTest::qWaitFor([&] { return guest.socket.state() == QAbstractSocket::UnconnectedState; }, 2000);
        return answered;
    }

private Q_SLOTS:
    void init()
    {
        m_hub = std::make_unique<test::LineProcess>(
            QStringList{QStringLiteral(VELACAST_BINARY_DIR "/tests/velacast-hub-probe")});
        const auto listening = m_hub->waitForJson([](const Json &j) { return j.contains("port"); }, 10000);
        QVERIFY2(listening, m_hub->output().constData());
        m_port = quint16(listening->value("port", 0));
        m_pid = listening->value("pid", qint64(0));
        // The idle figure includes one ordinary guest.
        QVERIFY(serves());
    }

    void cleanup()
    {
        m_hub.reset();
    }

    // A stranger streams one huge message: it is refused while it is still small in the process, the stranger is
    // cut off, and the hub serves on.
    void refusesOversizedMessages_data()
    {
        QTest::addColumn<int>("opcode");
        QTest::addColumn<qint64>("fragment");
        QTest::newRow("one text frame") << 1 << qint64(0);
        QTest::newRow("one binary frame") << 2 << qint64(0);
        QTest::newRow("text in frames of 256 KiB") << 1 << qint64(256 * 1024);
    }

    void refusesOversizedMessages()
    {
        QFETCH(int, opcode);
        QFETCH(qint64, fragment);
        const qint64 idle = peakResidentBytes(m_pid);
        QVERIFY(idle > 0);

        const qint64 size = 512ll * 1024 * 1024;
        const auto flood = test::runProcess(
            u"python3"_s,
            {QStringLiteral(VELACAST_SOURCE_DIR "/tests/hub/ws_peer.py"), u"flood"_s, QString::number(m_port),
             QString::number(opcode), QString::number(size), QString::number(fragment)},
            120000);
        QVERIFY2(flood.finished && flood.exitCode == 0, flood.err.constData());
        const Json outcome = Json::parse(flood.out.toStdString(), nullptr, false);
        QVERIFY2(outcome.is_object(), flood.out.constData());

        QVERIFY2(isRunning(m_pid), m_hub->output().constData());
        const qint64 growth = peakResidentBytes(m_pid) - idle;
        QVERIFY2(growth < 32 * 1024 * 1024, qPrintable(u"peak memory grew by %1 bytes"_s.arg(growth)));
        QCOMPARE(outcome.value("ended", std::string()), "closed");
        QVERIFY(serves());
    }

    // Arrays nested deeper than any message of ours, in a message of about 200 KB: the hub neither crashes on it
    // nor stops serving, wherever the nesting sits.
    void survivesDeeplyNestedMessages_data()
    {
        QTest::addColumn<QString>("message");
        const QString deep = QString::fromStdString(nested(100'000));
        QTest::newRow("whole message") << deep;
        QTest::newRow("join name") << uR"({"type":"join","id":"x","sessionId":"1700000000000","name":%1})"_s.arg(deep);
        QTest::newRow("offer response")
            << uR"({"type":"file_offer_response","transferId":"t","accepted":true,"x":%1})"_s.arg(deep);
    }

    void survivesDeeplyNestedMessages()
    {
        QFETCH(QString, message);
        // One joined participant, so that relayed messages have somewhere to go.
        test::WsClient listener, stranger;
        QVERIFY(listener.open(m_port));
        listener.sendJson({{"type", "join"}, {"id", "listener"}, {"name", "L"}, {"sessionId", "1700000000000"}});
        QTRY_VERIFY(!listener.ofType("participants").isEmpty());
        QVERIFY(stranger.open(m_port));
        stranger.socket.sendTextMessage(message);
        stranger.sendJson({{"type", "after"}});
        QTRY_VERIFY2(!listener.ofType("after").isEmpty() || !isRunning(m_pid), "the hub relays on");
        QVERIFY2(isRunning(m_pid), m_hub->output().constData());
        QVERIFY(serves());
    }
};

QTEST_GUILESS_MAIN(TestHubStrangers)
#include "tst_hubstrangers.moc"
