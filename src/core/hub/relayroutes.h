#pragma once

#include "files/receivepaths.h"
#include "hub/relaystore.h"
#include "model/json.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>

class QWebSocket;

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velacast {

class HttpServer;
struct HttpRequest;
namespace platform {
class PlatformFolders;
}

// The hub's store-and-forward path for files: "/upload" takes a file over a WebSocket into the save folder,
// "/download" hands a stored file out by its transfer id, and `file_host_publish` (from the hub machine only) offers a
// file that is already on this machine's disk. Relay progress and outcomes reach every session connection.
//
// Who may use it: connections from the hub machine itself (remote address 127.0.0.1 or ::1, the addresses this
// program's own clients use; any other address, 127.0.0.2 included, counts as another host), and participants
// registered at the hub that connect from the same remote address as their session connection and name themselves
// (`fromId` of an upload header; `fromId` of a download frame or query). Anyone else is cut off without a file
// being written, a byte of a file being read, or anything being announced.
//
// Owns the upload and download connections it accepted and the store. Everything runs on the hub's event loop.
class RelayRoutes : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        // Where uploads are saved; nullptr means the platform's own folders. Must outlive the relay.
        const platform::PlatformFolders *folders = nullptr;
        // A download of an id that is not ready yet looks again at this interval, for at most readyWait ...
        std::chrono::milliseconds pollInterval{200};
        std::chrono::milliseconds readyWait{20000};
        // ... and then waits this much longer for an upload of that id that is under way.
        std::chrono::milliseconds completionWait{30000};
        // Upload headers and download requests are small JSON texts.
        qint64 maxTextMessage = 64 * 1024;
        // Largest binary message an uploader may send; a larger one closes its connection.
        qint64 maxBinaryMessage = 8 * 1024 * 1024;
        // A download reads the file in pieces of this size and stops reading while more than downloadQueueLimit
        // bytes wait to be sent, so a slow reader holds the hub to about that much memory.
        qint64 downloadChunk = 1024 * 1024;
        qint64 downloadQueueLimit = 4 * 1024 * 1024;
    };

    // What the relay needs from the hub: sending a message to every session connection, and the remote address of
    // the session connection of every registered participant whose connection is open.
    struct Hub
    {
        std::function<void(const Json &message)> broadcast;
        std::function<QHash<QString, QHostAddress>()> memberAddresses;
    };

    RelayRoutes(Hub hub, Options options, QObject *parent = nullptr);
    ~RelayRoutes() override;

    // Adds the WebSocket routes "/upload" and "/download" to the server.
    void addRoutes(HttpServer &server);

    // Handles a `file_host_publish` that arrived over a session connection from `remote`. Returns false when the
    // message is not usable here (another host, or missing id, path or size); the hub then relays it like any other.
    bool publish(const QHostAddress &remote, const Json &message);

    [[nodiscard]] RelayStore &store() { return m_store; }
    [[nodiscard]] const Options &options() const { return m_options; }

    // The hub machine itself: 127.0.0.1 or ::1.
    [[nodiscard]] static bool isHubMachine(const QHostAddress &remote);
    // Some registered participant's session connection comes from `remote` (or it is the hub machine).
    [[nodiscard]] bool mayConnect(const QHostAddress &remote) const;
    // `fromId` names a registered participant whose session connection comes from `remote` (or it is the hub
    // machine, which needs no id).
    [[nodiscard]] bool mayTransfer(const QHostAddress &remote, const std::optional<QString> &fromId) const;

    void broadcast(const Json &message) const;

    // A path for an uploaded file at which nothing exists, in the save folder (chosen afresh each time), its name
    // reduced to the last component of `fileName` ("file.bin" when that is empty, "." or ".."). Reserved until
    // releaseUploadPath(); nothing when no folder could be made.
    [[nodiscard]] std::optional<QString> reserveUploadPath(const QString &fileName);
    void releaseUploadPath(const QString &path);

private:
    void _acceptUpload(QWebSocket *socket, const HttpRequest &request);
    void _acceptDownload(QWebSocket *socket, const HttpRequest &request);
    // Downloads/"VelaCast", else documents/"Received" (each when it passes the write test), else a new folder
    // "velacast_recv..." under the temporary folder.
    [[nodiscard]] QString _resolveSaveDir();
    [[nodiscard]] QString _newTemporaryFolder() const;
    // Cuts off a connection from a host that has no session connection here; true when it may go on.
    bool _admit(QWebSocket *socket, const HttpRequest &request);
    void _limitIncoming(QWebSocket *socket, qint64 maxMessage) const;

    Hub m_hub;
    Options m_options;
    std::unique_ptr<platform::PlatformFolders> m_ownFolders;
    const platform::PlatformFolders *m_folders = nullptr;
    ReceivePaths m_paths;
    RelayStore m_store;
};

} // namespace velacast
