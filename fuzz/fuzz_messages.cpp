// Every reader of received JSON: the session messages, the direct-transfer forms (resume query and answer, upload
// acknowledgement, WebSocket upload header with its integrity windows) and the model's JSON forms. What a reader
// accepts is written back out, so the builders run on whatever the readers let through.
#include "model/filetransfer.h"
#include "model/participant.h"
#include "model/screensharesettings.h"
#include "model/session.h"
#include "protocol/directtransferprotocol.h"
#include "protocol/jsonparse.h"
#include "protocol/sessionmessages.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>

using namespace velacast;
namespace sm = velacast::sessionmessages;
namespace dt = velacast::directtransfer;

namespace {

template<typename Message>
void readAndWrite(const Json &json)
{
    if (const auto message = Message::read(json))
        (void)message->toJson().dump();
}

template<typename Value>
void readModel(const std::optional<Value> &value)
{
    if (value)
        (void)value->toJson().dump();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const Json json = parseJson(bytes);

    // The acknowledgement reader takes the raw body, whatever it holds.
    (void)dt::readUploadAck(200, bytes.toByteArray(), QStringLiteral("t"), 100);
    if (json.is_discarded())
        return 0;

    (void)sm::messageType(json);
    (void)sm::offerAddressedTo(json, QStringLiteral("B"));
    readAndWrite<sm::JoinMessage>(json);
    readAndWrite<sm::SessionErrorMessage>(json);
    readAndWrite<sm::ParticipantsMessage>(json);
    readAndWrite<sm::HeartbeatMessage>(json);
    readAndWrite<sm::ParticipantUpdateMessage>(json);
    readAndWrite<sm::LeaveMessage>(json);
    readAndWrite<sm::FileOfferMessage>(json);
    readAndWrite<sm::FileOfferResponseMessage>(json);
    readAndWrite<sm::FileOfferBatchResponseMessage>(json);
    readAndWrite<sm::FileResumeQueryMessage>(json);
    readAndWrite<sm::FileResumeResponseMessage>(json);
    readAndWrite<sm::FileProgressMessage>(json);
    readAndWrite<sm::FileCompletedMessage>(json);
    readAndWrite<sm::FileTransferErrorMessage>(json);
    readAndWrite<sm::FileTransferCancelMessage>(json);
    readAndWrite<sm::WebrtcOfferMessage>(json);
    readAndWrite<sm::WebrtcAnswerMessage>(json);
    readAndWrite<sm::WebrtcCandidateMessage>(json);
    (void)sm::ScreenShareOfferMessage::read(json);
    (void)sm::FileHostPublishMessage::read(json);

    if (const auto query = dt::ResumeQuery::fromJson(json))
        (void)query->toJson().dump();
    if (const auto response = dt::ResumeResponse::fromJson(json))
        (void)response->toJson().dump();
    if (const auto header = dt::WsUploadHeader::fromJson(json)) {
        (void)header->toJson().dump();
        // The receiver checks the windows of a partial file against the header's size and window size.
        const qint64 windows = header->windowHashes.size();
        for (qint64 index : {qint64(0), qint64(1), windows - 1, windows})
            (void)dt::integrityWindow(index, header->integrityWindowSize, header->size);
    }

    readModel(Participant::fromJson(json));
    readModel(Session::fromJson(json));
    readModel(FileTransfer::fromJson(json));
    if (const auto settings = ScreenShareSettings::fromMap(json))
        (void)settings->toMap().dump();
    return 0;
}
