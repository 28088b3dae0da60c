/*
 * Runs a Boost.Beast WebSocket client on the loopback address. It connects synchronously, then
 * queues the handshake and a chain of reads on an io_context that its own thread runs. Each
 * completed read calls the callback, empties the buffer and starts the next read; any error ends
 * the chain. Destruction stops the io_context and joins the thread.
 */
#include "BaselineClients.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <string>
#include <thread>

namespace
{

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// Beast's websocket stream over a TCP socket, reading message after message with async_read
// into one flat buffer that keeps its capacity, as Beast's own asynchronous client example does.
class CClient final : public CBaselineClient
{
public:
    CClient(std::function<void()> onMessage) : m_stream(m_io), m_onMessage(std::move(onMessage)) {}

    bool Start(uint16_t port, bool compress)
    {
        boost::system::error_code error;
        // Blocks the caller's thread; a refused port makes Start fail, so the factory returns
        // null.
        m_stream.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
        if (error)
            return false;
        if (compress)
        {
            websocket::permessage_deflate options;
            options.client_enable = true;
            m_stream.set_option(options);
        }
        m_stream.binary(true);
        // Only queued here: it runs once the thread below runs m_io, so Start returns before the
        // handshake completes. A failed handshake leaves the client connected but never reading.
        m_stream.async_handshake("127.0.0.1:" + std::to_string(port), "/", [this](boost::system::error_code error) {
            if (!error)
                read();
        });
        // Started after the work is queued; with nothing pending, run() would return at once.
        m_thread = std::thread([this] { m_io.run(); });
        return true;
    }
    ~CClient() override
    {
        m_io.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void read()
    {
        m_stream.async_read(m_buffer, [this](boost::system::error_code error, std::size_t) {
            if (error)
                return;
            m_onMessage();
            // Without this, each read would append to the previous message's bytes.
            m_buffer.consume(m_buffer.size());
            read();
        });
    }

    // Declared before m_stream so that it is constructed first and can be handed to the stream in
    // the constructor.
    asio::io_context m_io;
    websocket::stream<tcp::socket> m_stream;
    boost::beast::flat_buffer m_buffer;
    std::function<void()> m_onMessage;
    std::thread m_thread;
};

} // namespace

std::unique_ptr<CBaselineClient> StartBeastClient(uint16_t port, bool compress, std::function<void()> onMessage)
{
    auto client = std::make_unique<CClient>(std::move(onMessage));
    if (!client->Start(port, compress))
        return nullptr;
    return client;
}
