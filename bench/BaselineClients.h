#pragma once
// The baselines of the WebSocket client benchmark, each in a translation unit of its own (their
// headers are heavy, and websocketpp's build only as C++17): a websocketpp 0.8.2 client and a
// Boost.Beast 1.74 client, both on Boost.Asio.

#include <cstdint>
#include <functional>
#include <memory>

class CBaselineClient
{
public:
    virtual ~CBaselineClient() = default; // stops the client and joins its thread
};

// Each connects to ws://127.0.0.1:port/ (offering permessage-deflate when compress is set) on a
// thread of its own and calls onMessage for every message; null when it cannot start.
std::unique_ptr<CBaselineClient> StartWebsocketppClient(uint16_t port, bool compress, std::function<void()> onMessage);
std::unique_ptr<CBaselineClient> StartBeastClient(uint16_t port, bool compress, std::function<void()> onMessage);
