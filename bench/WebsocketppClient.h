#pragma once
// The baseline of the WebSocket client benchmark: a websocketpp 0.8.2 client on Boost.Asio,
// compiled on its own as C++17 (its headers do not build as C++20).

#include <cstdint>
#include <functional>
#include <memory>

class CWebsocketppClient
{
public:
    virtual ~CWebsocketppClient() = default; // stops the client and joins its thread
};

// Connects to ws://127.0.0.1:port/ (offering permessage-deflate when compress is set) on a
// thread of its own and calls onMessage for every message; null when it cannot start.
std::unique_ptr<CWebsocketppClient> StartWebsocketppClient(uint16_t port, bool compress,
                                                           std::function<void()> onMessage);
