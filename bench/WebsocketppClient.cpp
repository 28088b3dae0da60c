/*
 * Builds the websocketpp baseline client for the WebSocket benchmark. CDeflateConfig is
 * websocketpp's Asio client config with the permessage-deflate extension turned on.
 * CClient<Config> turns logging off, queues one connection to the loopback port and runs Asio's
 * loop on a thread of its own, calling onMessage there for each message while ignoring the
 * payload. StartWebsocketppClient picks the plain or the deflate config by the compress flag. The
 * thread exists only once Start has succeeded, and destroying the client stops the loop and joins
 * it.
 */
#include "BaselineClients.h"

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>
#include <websocketpp/extensions/permessage_deflate/enabled.hpp>

#include <string>
#include <thread>

namespace
{

// websocketpp's asio client with permessage-deflate, as its own examples configure it.
struct CDeflateConfig : public websocketpp::config::asio_client
{
    // The config repeats the base's type names because websocketpp looks them up on the config;
    // permessage_deflate_type is what changes.
    typedef CDeflateConfig type;
    typedef websocketpp::config::asio_client base;
    typedef base::concurrency_type concurrency_type;
    typedef base::request_type request_type;
    typedef base::response_type response_type;
    typedef base::message_type message_type;
    typedef base::con_msg_manager_type con_msg_manager_type;
    typedef base::endpoint_msg_manager_type endpoint_msg_manager_type;
    typedef base::alog_type alog_type;
    typedef base::elog_type elog_type;
    typedef base::rng_type rng_type;
    struct transport_config : public base::transport_config
    {
        typedef type::concurrency_type concurrency_type;
        typedef type::alog_type alog_type;
        typedef type::elog_type elog_type;
        typedef type::request_type request_type;
        typedef type::response_type response_type;
        typedef websocketpp::transport::asio::basic_socket::endpoint socket_type;
    };
    typedef websocketpp::transport::asio::endpoint<transport_config> transport_type;
    // Empty, so the extension runs with its default settings.
    struct permessage_deflate_config
    {};
    typedef websocketpp::extensions::permessage_deflate::enabled<permessage_deflate_config> permessage_deflate_type;
};

template <class Config>
class CClient final : public CBaselineClient
{
public:
    bool Start(uint16_t port, std::function<void()> onMessage)
    {
        // All log channels are cleared so that logging adds no cost to the measurement.
        m_client.clear_access_channels(websocketpp::log::alevel::all);
        m_client.clear_error_channels(websocketpp::log::elevel::all);
        m_client.init_asio();
        m_client.set_message_handler(
            [onMessage](websocketpp::connection_hdl, typename Config::message_type::ptr) { onMessage(); });
        websocketpp::lib::error_code error;
        // On failure error is set and Start returns false before any thread is started.
        auto connection = m_client.get_connection("ws://127.0.0.1:" + std::to_string(port) + "/", error);
        if (error)
            return false;
        // connect only queues the connection; the run loop on the thread carries it out.
        m_client.connect(connection);
        m_thread = std::thread([this] { m_client.run(); });
        return true;
    }
    ~CClient() override
    {
        // stop makes run return, so the join cannot block forever.
        m_client.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    websocketpp::client<Config> m_client;
    std::thread m_thread;
};

template <class Config>
std::unique_ptr<CBaselineClient> start(uint16_t port, std::function<void()> onMessage)
{
    auto client = std::make_unique<CClient<Config>>();
    if (!client->Start(port, std::move(onMessage)))
        return nullptr;
    return client;
}

} // namespace

std::unique_ptr<CBaselineClient> StartWebsocketppClient(uint16_t port, bool compress, std::function<void()> onMessage)
{
    // Both configs are instantiated; compress chooses between them at run time.
    return compress ? start<CDeflateConfig>(port, std::move(onMessage))
                    : start<websocketpp::config::asio_client>(port, std::move(onMessage));
}
