// Receiving binary messages from one sender on loopback: our WebSocket client against two
// baselines, websocketpp 0.8.2's client and Boost.Beast 1.74's (both on Boost.Asio), all fed by
// the same sender of ours, which streams pre-encoded frames as fast as the socket takes them.
// With compression the sender answers "permessage-deflate; server_no_context_takeover", so every message is the same
// compressed bytes and every client inflates each one on its own.
//
// One iteration is a batch of kBatch messages received; the ratios of interest are ours ÷
// websocketpp and ours ÷ Beast in messages per second for the same size and compression.

#include "MoxHttpd/WebSocket/Frame.h"
#include "MoxHttpd/WebSocket/PerMessageDeflate.h"
#include "MoxHttpd/WebSocket/WebSocketClient.h"
#include "MoxHttpd/WebSocket/WebSocketHandshake.h"
#include "net/IoService.h"
#include "net/MoxSocket.h"
#include "net/MoxTcpStream.h"
#include "net/SocketHandle.h"

#include <benchmark/benchmark.h>

#include "BaselineClients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

using namespace MoxHttpd::WebSocket;

namespace
{

// Messages per timed iteration: Run waits for the count to grow by this much, and the item and
// byte totals multiply by it.
constexpr int64_t kBatch = 256;

// Counts received messages; the benchmark thread waits for the next batch.
class CCounter
{
public:
    // Runs on the receiving thread once per message. The mutex is taken only when the awaited
    // count is reached, so messages between batches cost one relaxed increment.
    void Add()
    {
        const int64_t now = m_count.fetch_add(1, std::memory_order_relaxed) + 1;
        if (now >= m_wanted.load(std::memory_order_relaxed))
        {
            // Notifying under the lock means a waiter cannot slip between its predicate check and
            // its wait and miss this wake-up.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_changed.notify_all();
        }
    }
    // Returns false after 30 s without reaching count. Storing the target first lets Add notify as
    // soon as the count crosses it.
    bool WaitFor(int64_t count)
    {
        m_wanted.store(count, std::memory_order_relaxed);
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool reached = m_changed.wait_for(lock, std::chrono::seconds(30),
                                                [&] { return m_count.load(std::memory_order_relaxed) >= count; });
        // No wake-ups for the messages in between: the receiving thread only counts them.
        m_wanted.store(INT64_MAX, std::memory_order_relaxed);
        return reached;
    }
    int64_t Count() const { return m_count.load(); }

private:
    std::atomic<int64_t> m_count{0};
    // Starts at 1, so the first message wakes the first WaitFor(1).
    std::atomic<int64_t> m_wanted{1};
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// Text-like content, so compression has something to do (about 4:1).
std::string Message(std::size_t size)
{
    // A fixed seed and linear congruential step give the same payload for every client and every
    // run. Bits from 16 upward choose the word, bits from 8 upward choose the digit, and resize
    // then cuts the text to exactly size bytes.
    static const char* const words[] = {"order ", "burger ", "fries ", "ready ", "bump ", "table ", "recall "};
    std::string text;
    uint32_t x = 12345;
    while (text.size() < size)
    {
        x = x * 1103515245 + 12345;
        text += words[(x >> 16) % 7];
        text += static_cast<char>('0' + (x >> 8) % 10);
    }
    text.resize(size);
    return text;
}

// The server side: answers the upgrade, then writes the same frame again and again.
class CSender
{
public:
    CSender(std::size_t size, bool compress)
    {
        // The zero-initialised address leaves the port at 0, so the kernel picks a free one, which
        // getsockname then reads back.
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 1);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);

        std::string payload = Message(size);
        // Compressed once, with no context takeover, so each frame's payload decodes on its own
        // and identical copies stay valid.
        if (compress)
        {
            CPerMessageDeflateOptions options;
            options.serverNoContextTakeover = true;
            CPerMessageDeflate deflate(options, true, 0);
            std::string compressed;
            deflate.Compress(payload, compressed);
            payload.swap(compressed);
        }
        const std::string frame = CFrame(true, compress, false, false, OpcodeBinary, payload, false, 0).Encode();
        // Whole frames are repeated up to at least 256 KiB, so one sendAll pushes many messages,
        // about 256 at 1024 bytes uncompressed, without ever splitting a frame.
        while (m_frames.size() < 256 * 1024)
            m_frames += frame;
        // Started last, so that m_frames and m_listener are ready before run reads them.
        m_thread = std::thread([this, compress] { run(compress); });
    }
    ~CSender()
    {
        // Stop joins the thread before the descriptors close, so run never uses a closed
        // descriptor.
        Stop();
        if (m_connection >= 0)
            ::close(m_connection);
        ::close(m_listener);
    }
    // Ends the stream of frames and the connection.
    void Stop()
    {
        // exchange makes Stop idempotent; the benchmarks call it and then the destructor calls it
        // again.
        if (m_stop.exchange(true))
            return;
        // Shutting both sockets down is what lets run's blocking calls return, so the join can
        // finish.
        if (m_connection >= 0)
            ::shutdown(m_connection, SHUT_RDWR);
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
    }
    uint16_t Port() const { return m_port; }

private:
    void run(bool compress)
    {
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        m_connection = connection;
        std::string request;
        char buffer[4096];
        // Reads until the blank line that ends the request headers; if the peer closes first, run
        // returns without answering.
        while (request.find("\r\n\r\n") == std::string::npos)
        {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t keyAt = request.find("Sec-WebSocket-Key: ");
        // 19 is the length of "Sec-WebSocket-Key: "; the key runs to the next CRLF. The header
        // must appear with exactly this spelling.
        const std::string key = request.substr(keyAt + 19, request.find("\r\n", keyAt) - keyAt - 19);
        std::string answer = "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                             "Sec-WebSocket-Accept: " +
                             ComputeWebSocketAccept(key) + "\r\n";
        if (compress)
            answer += "Sec-WebSocket-Extensions: permessage-deflate; server_no_context_takeover\r\n";
        answer += "\r\n";
        if (!sendAll(connection, answer))
            return;
        // Streams until Stop is requested or a send fails because the client went away.
        while (!m_stop && sendAll(connection, m_frames))
        {}
    }
    static bool sendAll(int fd, const std::string& bytes)
    {
        for (std::size_t sent = 0; sent < bytes.size();)
        {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
            // SIGPIPE that would kill the process.
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    int m_listener = -1;
    // Atomic because run writes it on the sender thread while Stop and the destructor read it on
    // the benchmark thread.
    std::atomic<int> m_connection{-1};
    uint16_t m_port = 0;
    std::string m_frames;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void Run(benchmark::State& state, CCounter& counter)
{
    // Waiting for the first message outside the timed loop keeps connecting and the handshake out
    // of the measurement.
    if (!counter.WaitFor(1))
    {
        state.SkipWithError("no message arrived");
        return;
    }
    // The sender keeps streaming, so the baseline is whatever has arrived by now, and each
    // iteration then waits for exactly kBatch more.
    int64_t target = counter.Count();
    for (auto _ : state)
    {
        target += kBatch;
        if (!counter.WaitFor(target))
        {
            state.SkipWithError("messages stopped arriving");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    // Bytes are counted as uncompressed payload, range(0) per message, not as bytes on the wire.
    state.SetBytesProcessed(state.iterations() * kBatch * state.range(0));
}

void BM_ReceiveOurs(benchmark::State& state)
{
    const bool compress = state.range(1) != 0;
    CSender sender(static_cast<std::size_t>(state.range(0)), compress);
    CCounter counter;
    std::unique_ptr<IIoService> service(CreateIoService(0));
    // The service loop runs the client's callbacks, so counter.Add is called from this thread.
    std::thread loop([&] { service->Run(); });
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    {
        auto client = std::make_unique<CWebSocketClient>(service.get());
        client->EnablePerMessageDeflate(compress);
        client->SetBinaryMessageHandler(CWebSocketClient::MessageHandler([&](const std::string&) { counter.Add(); }));
        // Shared by the connect-failure and closed handlers: either one ends the wait below.
        auto ended = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            closed = true;
            changed.notify_all();
        };
        client->SetConnectFailedHandler(CWebSocketClient::ConnectFailedHandler(ended));
        client->SetClosedHandler(CWebSocketClient::ClosedHandler([&](bool, uint16_t, const std::string&) { ended(); }));

        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(sender.Port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        auto socket = std::make_unique<CMoxTcpSocket>(CSocketHandle::Adopt(fd), MoxSockAddr(address));
        if (socket->AttachIoService(service.get()) &&
            client->AsyncOpen(CMoxTcpStream::Create(std::move(socket)), "/", ""))
            Run(state, counter);
        else
            state.SkipWithError("cannot start the handshake");
        // The sender going away ends the connection; the client goes once its closed handler ran.
        sender.Stop();
        std::unique_lock<std::mutex> lock(mutex);
        // Waits up to 10 s for the closed handler before the client is destroyed at the end of
        // this scope.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return closed; });
    }
    // The service stops only after the client is gone, and then the loop thread is joined.
    service->Stop();
    loop.join();
}

// A baseline client on its own thread, started by start(port, compress, onMessage).
template <class Start>
void ReceiveBaseline(benchmark::State& state, Start start, const char* name)
{
    const bool compress = state.range(1) != 0;
    CSender sender(static_cast<std::size_t>(state.range(0)), compress);
    CCounter counter;
    {
        // The returned client owns its own thread; leaving the scope destroys it, after the sender
        // has been stopped.
        auto client = start(sender.Port(), compress, [&counter] { counter.Add(); });
        if (client)
            Run(state, counter);
        else
            state.SkipWithError((std::string("cannot start ") + name).c_str());
        sender.Stop();
    }
}

void BM_ReceiveWebsocketpp(benchmark::State& state)
{
    ReceiveBaseline(state, StartWebsocketppClient, "websocketpp's client");
}

void BM_ReceiveBeast(benchmark::State& state)
{
    ReceiveBaseline(state, StartBeastClient, "Beast's client");
}

// Four cases: sizes 1024 and 65536, each with deflate off and on. Real time is used because the
// receiving happens on other threads while the benchmark thread mostly waits.
void Sizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"size", "deflate"});
    for (int64_t compress : {0, 1})
        for (int64_t size : {1024, 65536})
            b->Args({size, compress});
    b->UseRealTime()->MinTime(1.0);
}

} // namespace

BENCHMARK(BM_ReceiveOurs)->Apply(Sizes);
BENCHMARK(BM_ReceiveWebsocketpp)->Apply(Sizes);
BENCHMARK(BM_ReceiveBeast)->Apply(Sizes);

BENCHMARK_MAIN();
