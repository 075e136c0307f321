/*
 * Runs the receive command as a coroutine: it starts the device service, builds a standby session
 * with the local device as its first participant, joins it as host, prints a ready line or JSON
 * event, then polls a stop flag. While it runs, each session state change from the controller is
 * compared with the last printed guest map to report joins and leaves. Each change also arms a 250
 * ms report timer for finished downloads and schedules acceptance of pending file offers on the
 * event loop. stop() only sets the flag; run() then reports once more and leaves the session.
 */
#include "receivecommand.h"

#include "hub/localtransportservice.h"
#include "messaging/wsmessagingservice.h"
#include "model/session.h"
#include "protocol/sessionmessages.h"
#include "session/deviceservice.h"
#include "transfer/receive/directfilereceiverservice.h"

#include <QCoroTimer>
#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velacast::cli {

namespace sm = sessionmessages;

ReceiveCommand::ReceiveCommand(ServiceRegistry *registry, Output output, QObject *parent)
    : QObject(parent)
    , m_registry(registry)
    , m_output(output)
    , m_reportTimer(new QTimer(this))
{
    // Single-shot and started only when idle (see _onState), so a burst of state changes within
    // 250 ms yields one transfer report instead of one per change.
    m_reportTimer->setSingleShot(true);
    m_reportTimer->setInterval(250);
    connect(m_reportTimer, &QTimer::timeout, this, &ReceiveCommand::_reportTransfers);
}

ReceiveCommand::~ReceiveCommand() = default;

void ReceiveCommand::stop()
{
    m_stop = true;
}

QCoro::Task<int> ReceiveCommand::run()
{
    // The object may be deleted while a co_await is suspended; each resume checks this guard
    // before touching members and returns exitFailed if it is gone.
    QPointer<ReceiveCommand> self(this);
    DeviceService *device = m_registry->deviceService();
    co_await device->start();
    if (!self)
        co_return exitFailed;
    if (!m_registry->transport()->isListening()) {
        Output::error(u"cannot serve a session on TCP port %1 (is VelaCast already running on this computer?)"_s.arg(
            m_registry->options().hubPort));
        co_return exitFailed;
    }
    const std::optional<Session> standby = device->buildStandbySession();
    // The host id is taken from the first participant below, so a session without participants
    // cannot be hosted.
    if (!standby || standby->participants().isEmpty()) {
        Output::error(u"no standby session could be made"_s);
        co_return exitFailed;
    }
    // The host of its own standby session from the start: nothing waits for a screen to open it.
    m_localId = standby->participants().constFirst().id();
    SessionController *controller = m_registry->sessionController();
    // Connected before joining, so state changes emitted during the join also reach _onState.
    connect(controller, &SessionController::stateChanged, this, &ReceiveCommand::_onState);
    controller->joinSession(standby->participants().constFirst(), *standby);
    co_await m_registry->enterCurrentSession();
    if (!self)
        co_return exitFailed;
    DirectFileReceiverService *receiver = m_registry->directReceiver();
    // The session is entered by now, so this failure must leave it before returning, unlike the
    // earlier ones.
    if (!receiver->isListening()) {
        Output::error(u"cannot receive files on TCP port %1: %2"_s.arg(m_registry->options().receiverPort)
                          .arg(receiver->errorString()));
        co_await m_registry->leaveCurrentSession();
        co_return exitFailed;
    }

    // Without a host address "(no address)" is printed and sent; the join link is omitted when
    // none can be built for this session.
    const QString address = standby->hostAddress().value_or(u"(no address)"_s);
    const std::optional<SessionJoinLink> link = SessionJoinLink::forSession(*standby);
    if (m_output.json) {
        Json ready{{"event", "ready"},
                   {"name", device->deviceName().toStdString()},
                   {"code", standby->code().toStdString()},
                   {"sessionId", standby->id().toStdString()},
                   {"address", address.toStdString()},
                   {"port", standby->hostPortOrDefault()},
                   {"dir", receiver->saveDir().toStdString()}};
        if (link)
            ready["link"] = link->toUriString().toStdString();
        m_output.event(ready);
    } else {
        m_output.line(u"Receiving as \"%1\", room %2, at %3:%4"_s.arg(device->deviceName(), standby->code(), address)
                          .arg(standby->hostPortOrDefault()));
        m_output.line(u"Files go to %1"_s.arg(receiver->saveDir()));
        if (link)
            m_output.line(u"Join link: %1"_s.arg(link->toUriString()));
        m_output.line(u"Press Ctrl-C to stop."_s);
    }

    // Polls the flag set by stop() every 200 ms, so run() returns within about 200 ms of stop().
    while (!m_stop) {
        co_await QCoro::sleepFor(200ms);
        if (!self)
            co_return exitFailed;
    }
    // A final report catches downloads that ended after the last timer-driven report, before the
    // session is left.
    _reportTransfers();
    co_await m_registry->leaveCurrentSession();
    co_return exitOk;
}

void ReceiveCommand::_onState(const SessionState &state)
{
    // m_guests keeps its last value here, so a state without a session reports nobody as left.
    if (!state.currentSession)
        return;
    const Session &session = *state.currentSession;

    QHash<QString, QString> guests;
    for (const Participant &p : session.participants()) {
        // The local device is recognised both by its flag and by the id captured in run(), so the
        // host never shows up as a guest.
        if (p.isLocalDevice() || p.id() == m_localId)
            continue;
        guests.insert(p.id(), p.displayName());
        // Only ids absent from the last printed map are announced, so a guest is printed once
        // however often the state changes.
        if (!m_guests.contains(p.id())) {
            if (m_output.json)
                m_output.event({{"event", "joined"},
                                {"id", p.id().toStdString()},
                                {"name", p.displayName().toStdString()},
                                {"address", p.hostAddress().value_or(QString()).toStdString()}});
            else
                m_output.line(u"joined: %1 (%2)"_s.arg(p.displayName(), p.hostAddress().value_or(u"?"_s)));
        }
    }
    // Ids printed before but missing now are reported as left with their last known name. Example:
    // m_guests {a, b}, new guests {b, c} prints c joined and a left.
    for (auto it = m_guests.cbegin(); it != m_guests.cend(); ++it) {
        if (guests.contains(it.key()))
            continue;
        if (m_output.json)
            m_output.event({{"event", "left"}, {"id", it.key().toStdString()}, {"name", it.value().toStdString()}});
        else
            m_output.line(u"left: %1"_s.arg(it.value()));
    }
    m_guests = std::move(guests);

    if (!m_reportTimer->isActive())
        m_reportTimer->start();

    // The flag stops several state changes before the queued call runs from scheduling more than
    // one accept pass; _acceptOffers clears it first.
    if (!state.pendingFileOffers.isEmpty() && !m_acceptScheduled) {
        // Answered from the event loop: the controller is not called again from inside its own notification.
        m_acceptScheduled = true;
        QTimer::singleShot(0, this, &ReceiveCommand::_acceptOffers);
    }
}

void ReceiveCommand::_reportTransfers()
{
    const SessionState &state = m_registry->sessionController()->state();
    if (!state.currentSession)
        return;
    for (const FileTransfer &t : state.currentSession->transfers()) {
        if (t.direction() != TransferDirection::download || !isTerminal(t.status()))
            continue;
        const QString status = enumName(t.status());
        // m_reported holds the status printed per transfer id, so a transfer is printed again only
        // if its terminal status changes.
        if (m_reported.value(t.id()) == status)
            continue;
        m_reported.insert(t.id(), status);
        if (t.status() == TransferStatus::completed) {
            if (m_output.json)
                m_output.event({{"event", "received"},
                                {"id", t.id().toStdString()},
                                {"file", t.fileName().toStdString()},
                                {"path", t.savePath().value_or(QString()).toStdString()},
                                {"size", t.fileSizeBytes()},
                                {"from", t.from().displayName().toStdString()}});
            else
                m_output.line(u"received: %1 (%2) from %3"_s.arg(t.savePath().value_or(t.fileName()),
                                                                  formatBytes(double(t.fileSizeBytes())),
                                                                  t.from().displayName()));
        } else {
            // Without an error message the status name itself serves as the reason.
            const QString reason = t.errorMessage().value_or(status);
            if (m_output.json)
                m_output.event({{"event", "failed"},
                                {"id", t.id().toStdString()},
                                {"file", t.fileName().toStdString()},
                                {"bytes", t.transferredBytes()},
                                {"status", status.toStdString()},
                                {"reason", reason.toStdString()},
                                {"from", t.from().displayName().toStdString()}});
            else
                m_output.line(u"not received: %1 from %2 (%3)"_s.arg(t.fileName(), t.from().displayName(), reason));
        }
    }
}

void ReceiveCommand::_acceptOffers()
{
    m_acceptScheduled = false;
    SessionController *controller = m_registry->sessionController();
    // A copy, since removeFileOffer below changes the controller's state during the loop.
    const QList<Json> offers = controller->state().pendingFileOffers;
    const std::optional<Participant> local = controller->state().localParticipant();
    for (const Json &offer : offers) {
        const std::optional<QString> batchId = jsonmember::optionalString(offer, "batchId");
        const std::optional<QString> transferId = jsonmember::optionalString(offer, "transferId");
        // A file offer with a transfer id is accepted with this device's id, address and receiver
        // port so the sender can connect; otherwise an offer with a batch id gets an accepting
        // batch response. An offer with neither is only removed.
        if (offer.value("type", std::string()) == sm::type::fileOffer && transferId) {
            m_registry->messaging()->send(sm::FileOfferResponseMessage::accept(*transferId, m_localId,
                                                                               local ? local->hostAddress()
                                                                                     : std::nullopt,
                                                                               m_registry->options().receiverPort)
                                              .toJson());
        } else if (batchId) {
            m_registry->messaging()->send(
                sm::FileOfferBatchResponseMessage{*batchId, true, m_localId}.toJson());
        }
        // Each offer is removed after handling, answered or not, so a later pass cannot answer it
        // twice.
        controller->removeFileOffer(transferId, batchId);
    }
}

} // namespace velacast::cli
