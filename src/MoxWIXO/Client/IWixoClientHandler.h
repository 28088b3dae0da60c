#pragma once
// The WIXO client's events, reported to its one handler (the application). Every call is made on
// the I/O thread, one at a time and in the order of the events, with the client's lock released:
// the application's work (a server's commands, the window's hand-over of a manifest) never holds
// up CWixoClient::Send on another thread. A handler may call the client from inside (Send, Stop).
// Once Stop has returned, no call is in flight and none follows.

#include <string>

namespace MoxWixo
{

class CWixoClient;
class CWixoClientManifest;

class IWixoClientHandler
{
public:
    // A manifest was read from the answer to the POST, before the fonts are reconciled and the
    // downloads begin.
    virtual void OnManifestReceived(CWixoClient* client, const CWixoClientManifest& manifest) = 0;
    // The WebSocket connection has opened.
    virtual void OnConnected(CWixoClient* client) = 0;
    // The WebSocket connection has closed and the next attempt is scheduled.
    virtual void OnDisconnected(CWixoClient* client) = 0;
    // The server refused the POST or the upgrade with 403 (body: the start of its answer's body);
    // no further attempt follows.
    virtual void OnFatalError(CWixoClient* client, const std::string& body) = 0;
    // kind 2: a binary message (a serialised Command); kind 3: the text "Shutdown", empty data.
    virtual void OnMessageReceived(CWixoClient* client, int kind, const std::string& data) = 0;
    // A client installation arrived with status 200; true makes the client stop.
    virtual bool OnClientInstallRecived(CWixoClient* client, const std::string& installation) = 0;

protected:
    // Handlers are never deleted through this interface.
    ~IWixoClientHandler() = default;
};

} // namespace MoxWixo
