#pragma once

#include "model/session.h"

#include <QtGlobal>

#include <chrono>

// Ports, sizes and time limits of the wire protocols, named once for everything that sends or receives.
namespace velacast::limits {

// TCP port of a session's hub (WebSocket), announced by DNS-SD; the session model keeps it as its default host port.
inline constexpr quint16 hubPort = Session::kDefaultHostPort;
// TCP port of the direct receiver: HTTP uploads and the WebSocket upload route.
inline constexpr quint16 directReceivePort = 49495;
// Files listed in one `file_offer_batch` (the counts cover them all).
inline constexpr int maxFilesPerOffer = 12;

// Sender: body bytes handed to the kernel in one go, chosen from the rate measured over each window.
inline constexpr qint64 sendChunkBase = 512 * 1024;
inline constexpr qint64 sendChunkMiddle = 1024 * 1024;
inline constexpr qint64 sendChunkLarge = 2 * 1024 * 1024;
inline constexpr qint64 sendRateWindowBytes = 1024 * 1024;
// Receiver: bytes of an upload body taken from the connection and written to the file in one go.
inline constexpr qint64 receiveChunkSize = 4 * 1024 * 1024;

// Progress: a report is due when all bytes are there, when this many more bytes moved, or after the interval of its
// kind (events for the screens, `file_progress` messages for the peer).
inline constexpr qint64 progressByteStep = 512 * 1024;
inline constexpr std::chrono::milliseconds progressEventInterval{180};
inline constexpr std::chrono::milliseconds receiverMessageInterval{450};
inline constexpr std::chrono::milliseconds senderMessageInterval{350};

// Upload attempts of the sender.
inline constexpr int maxUploadAttempts = 3;
inline constexpr std::chrono::milliseconds retryStep{400}; // pause after attempt n: n times this
inline constexpr std::chrono::milliseconds resumeQueryTimeout{8000};
inline constexpr std::chrono::milliseconds httpConnectTimeout{8000};
inline constexpr std::chrono::milliseconds httpAckTimeout{20000};
// No body bytes taken by the receiver for this long ends the attempt.
inline constexpr std::chrono::milliseconds uploadStallLimit{30000};
inline constexpr std::chrono::milliseconds batchOfferResend{2000};
inline constexpr std::chrono::milliseconds batchOfferTimeout{30000};

} // namespace velacast::limits
