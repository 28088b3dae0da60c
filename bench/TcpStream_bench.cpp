// Loopback throughput and round trip of CMoxTcpStream against a plain blocking send/recv pair on the
// same kind of connection, side by side. The far end is always a plain blocking socket on its own thread.
#include "net/MoxSocket.h"
#include "net/MoxTcpStream.h"
#include "net/NetTestSupport.h"
#include "net/SocketHandle.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

constexpr int kBulk = 64 * 1024;
constexpr int kPing = 1024;

bool RecvAll(int fd, char* buffer, size_t n)
{
    while (n > 0)
    {
        const ssize_t got = ::recv(fd, buffer, n, 0);
        if (got <= 0)
            return false;
        buffer += got;
        n -= size_t(got);
    }
    return true;
}

bool SendAll(int fd, const char* data, size_t n)
{
    while (n > 0)
    {
        const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        n -= size_t(sent);
    }
    return true;
}

// The far end: drains everything (sink) or echoes fixed-size messages (echo) until the peer closes.
std::thread FarEnd(int fd, bool echo)
{
    return std::thread([fd, echo] {
        std::vector<char> buffer(echo ? kPing : kBulk);
        if (echo)
        {
            while (RecvAll(fd, buffer.data(), buffer.size()) && SendAll(fd, buffer.data(), buffer.size()))
            {}
        }
        else
        {
            while (::recv(fd, buffer.data(), buffer.size(), 0) > 0)
            {}
        }
    });
}

// A gate that can be closed again for the next operation.
class CResettableGate
{
public:
    void Close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void WaitOpen()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Drives a run of transfers from the completion handlers, on the I/O thread, as the HTTP and WebSocket
// code does: one outstanding operation at a time, the next started by the last one's completion.
// The benchmark thread only starts a run and waits for its end.
class CStreamDriver
{
public:
    CStreamDriver(IMoxNetworkStream& stream, int size, bool echo)
        : m_stream(stream), m_out(size_t(size), 'x'), m_in(size_t(size)), m_echo(echo)
    {}

    // `count` writes (each followed by reading its echo when echoing); false on any failure.
    bool Run(int64_t count)
    {
        m_runs = count;
        m_failed = false;
        m_done.Close();
        if (!write())
            return false;
        m_done.WaitOpen();
        return !m_failed;
    }

private:
    bool write()
    {
        return m_stream.AsyncWrite(m_out.data(), int(m_out.size()),
                                   IMoxNetworkStream::TransferHandler(this, &CStreamDriver::onWrite), nullptr);
    }
    bool read()
    {
        return m_stream.AsyncRead(m_in.data() + m_got, int(m_in.size() - m_got),
                                  IMoxNetworkStream::TransferHandler(this, &CStreamDriver::onRead), nullptr);
    }
    void finish(bool failed)
    {
        m_failed = failed;
        m_done.Open();
    }
    void next()
    {
        if (--m_runs == 0)
            finish(false);
        else if (!write())
            finish(true);
    }
    void onWrite(uint32_t error, int, void*)
    {
        if (error != 0)
            return finish(true);
        if (!m_echo)
            return next();
        m_got = 0;
        if (!read())
            finish(true);
    }
    void onRead(uint32_t error, int bytes, void*)
    {
        if (error != 0 || bytes <= 0)
            return finish(true);
        m_got += size_t(bytes);
        if (m_got < m_in.size())
        {
            if (!read())
                finish(true);
            return;
        }
        next();
    }

    IMoxNetworkStream& m_stream;
    std::vector<char> m_out;
    std::vector<char> m_in;
    const bool m_echo;
    size_t m_got = 0;
    int64_t m_runs = 0;
    bool m_failed = false;
    CResettableGate m_done;
};

// Batches of transfers per timing, so the benchmark thread's own wake-up is spread over many.
constexpr int64_t kBatch = 64;

struct CStreamFixture
{
    explicit CStreamFixture(bool echo)
    {
        farEnd = FarEnd(pair.peer, echo);
        auto socket = std::make_unique<CMoxTcpSocket>(CSocketHandle::Adopt(pair.TakeOurs()), MoxSockAddr());
        if (!socket->AttachIoService(loop.Service()))
            AbortTest("the stream's socket could not be attached to the I/O service");
        stream = CMoxTcpStream::Create(std::move(socket));
    }
    ~CStreamFixture()
    {
        stream->Close();
        ::shutdown(pair.peer, SHUT_RDWR);
        farEnd.join();
        stream.reset();
        loop.Stop();
    }
    CTcpPair pair;
    CLoopThread loop;
    std::thread farEnd;
    std::unique_ptr<CMoxTcpStream> stream;
};

void BM_StreamThroughput64K(benchmark::State& state)
{
    CStreamFixture fixture(false);
    CStreamDriver driver(*fixture.stream, kBulk, false);
    for (auto _ : state)
    {
        if (!driver.Run(kBatch))
        {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBatch * kBulk);
}

void BM_BlockingThroughput64K(benchmark::State& state)
{
    CTcpPair pair;
    std::thread farEnd = FarEnd(pair.peer, false);
    const std::vector<char> data(kBulk, 'x');
    for (auto _ : state)
    {
        for (int64_t i = 0; i < kBatch; ++i)
        {
            if (!SendAll(pair.ours, data.data(), data.size()))
            {
                state.SkipWithError("send failed");
                break;
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBatch * kBulk);
    ::shutdown(pair.ours, SHUT_RDWR);
    farEnd.join();
}

void BM_StreamPingPong1K(benchmark::State& state)
{
    CStreamFixture fixture(true);
    CStreamDriver driver(*fixture.stream, kPing, true);
    for (auto _ : state)
    {
        if (!driver.Run(kBatch))
        {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

void BM_BlockingPingPong1K(benchmark::State& state)
{
    CTcpPair pair;
    std::thread farEnd = FarEnd(pair.peer, true);
    std::vector<char> out(kPing, 'p'), in(kPing);
    for (auto _ : state)
    {
        for (int64_t i = 0; i < kBatch; ++i)
        {
            if (!SendAll(pair.ours, out.data(), kPing) || !RecvAll(pair.ours, in.data(), kPing))
            {
                state.SkipWithError("round trip failed");
                break;
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
    ::shutdown(pair.ours, SHUT_RDWR);
    farEnd.join();
}

} // namespace

BENCHMARK(BM_StreamThroughput64K)->UseRealTime();
BENCHMARK(BM_BlockingThroughput64K)->UseRealTime();
BENCHMARK(BM_StreamPingPong1K)->UseRealTime();
BENCHMARK(BM_BlockingPingPong1K)->UseRealTime();

BENCHMARK_MAIN();
