#pragma once
// The WebSocket client (RFC 6455): upgrades a TCP stream that is already connected with the HTTP
// opening handshake (§4.1), offering a sub-protocol and permessage-deflate (RFC 7692), then
// passes messages both ways through its connection and answers every ping with a pong.
//
// The outcome of AsyncOpen arrives through exactly one of the connected and connect-failed
// handlers. Every handler runs on the I/O thread and never with the client's lock held. The
// connect-failed and closed handlers may destroy the client: they are the last thing it does.
// Otherwise the owner destroys it only before AsyncOpen or once its I/O service has stopped.
// The server or the network may end the connection at any moment, so once AsyncOpen or
// AsyncConnect has started, an owner that destroys the client in those handlers calls it from
// another thread only under a lock of its own that the handlers take too before destroying it
// (the WIXO client's way), or through a call dispatched to the I/O thread that checks first that
// the client still exists. Close starts the end and does not wait for it: the closed handler is
// the end.
//
// Lifetimes: the client's own completions are bound to it directly where it owns their source
// (its HTTP client, its connection, whose destruction while open aborts), and through its weak
// token (common/WeakReference.h) where the source may outlive it: the socket of its own connect
// path, whose cancelled connect may come back after the client has gone, is then dropped.

#include "MoxHttpd/WebSocket/ReceiveProgress.h"

#include "common/Functor.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class IIoService;
class IMoxNetworkStream;

namespace MoxHttpd
{
class CHttpResponse;
}

namespace MoxHttpd::WebSocket
{

class CWebSocketClient
{
public:
    using ConnectedHandler = CDelegate<void (*)()>;
    using ConnectFailedHandler = CDelegate<void (*)()>;
    using MessageHandler = CDelegate<void (*)(const std::string&)>;
    using ClosedHandler = CDelegate<void (*)(bool, uint16_t, const std::string&)>;

    explicit CWebSocketClient(IIoService* service);
    ~CWebSocketClient();
    CWebSocketClient(const CWebSocketClient&) = delete;
    CWebSocketClient& operator=(const CWebSocketClient&) = delete;

    // Set before AsyncOpen; an empty delegate clears the slot.
    void SetConnectedHandler(const ConnectedHandler& handler);
    void SetConnectFailedHandler(const ConnectFailedHandler& handler);
    void SetTextMessageHandler(const MessageHandler& handler);
    void SetBinaryMessageHandler(const MessageHandler& handler);
    void SetPingHandler(const MessageHandler& handler);
    void SetPongHandler(const MessageHandler& handler);
    void SetClosedHandler(const ClosedHandler& handler);

    // Whether the upgrade request offers permessage-deflate.
    void EnablePerMessageDeflate(bool enable);
    bool IsPerMessageDeflateEnabled() const;

    // Takes the connected stream and sends the upgrade request for path with the sub-protocol
    // (none when empty). False, with no handler to follow, for a null stream, when the request
    // cannot be sent, or when this client has already been started (one attempt per client).
    [[nodiscard]] bool AsyncOpen(std::unique_ptr<IMoxNetworkStream> stream, const std::string& path,
                                 const std::string& subProtocol);

    // False before the handshake has completed and once the connection has ended.
    [[nodiscard]] bool SendBinary(const std::string& data, bool uncompressed);
    [[nodiscard]] bool SendText(const std::string& text, bool uncompressed);
    [[nodiscard]] bool SendPing(const std::string& payload);
    [[nodiscard]] bool SendPong(const std::string& payload);
    // Starts the close handshake (1000 ms for the peer's answer). Before the handshake has
    // completed it ends the attempt instead (connect-failed follows); after the end, nothing.
    void Close(uint16_t code, const std::string& reason);

    // What has come of the server's data messages once the connection has opened, a message still
    // arriving included (CConnection::GetReceiveProgress); nothing before.
    std::optional<CReceiveProgress> GetReceiveProgress() const;

    // The server's answer to the upgrade request once one arrived (a 403 keeps its body for the
    // connect-failed handler); owned by the client.
    const CHttpResponse* GetHttpResponse() const;
    // Whether the upgrade request failed before any byte of its answer came, its stream failing
    // or closed by the peer (CHttpClient::ClosedBeforeAnswer): on a connection kept alive from an
    // earlier answer, a server that closed it as the request went out.
    bool ClosedBeforeAnswer() const;

    // The client's own connect path: bind to this IPv4 address first (the port is left alone).
    void SetLocalAddress(const std::wstring& address);
    // Creates a TCP socket, connects it to the IPv4 address and port and then upgrades as
    // AsyncOpen does.
    [[nodiscard]] bool AsyncConnect(const std::wstring& address, uint16_t port, const std::string& path,
                                    const std::string& subProtocol);

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace MoxHttpd::WebSocket
