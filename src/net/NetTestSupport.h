#pragma once

// Support for the network layer's own tests: captures what the layer reports through the
// network log callback. Only the *_test.cpp files include it.

#include "net/NetworkLog.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CNetworkLogRecorder
{
public:
    CNetworkLogRecorder()
    {
        Clear();
        SetNetworkLogCallback(&CNetworkLogRecorder::record);
    }
    ~CNetworkLogRecorder() { SetNetworkLogCallback(nullptr); }

    std::vector<std::wstring> Lines() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }
    // True when some report begins with `prefix`.
    bool Has(const std::wstring& prefix) const
    {
        for (const std::wstring& line : Lines())
            if (line.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
    }

private:
    static void record(std::wstring text)
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().push_back(std::move(text));
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::wstring>& lines()
    {
        static std::vector<std::wstring> l;
        return l;
    }
};

#include "net/IoService.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <type_traits>

// Ends the test process with a message saying what did not happen. For a wait on another thread
// that did not end in time: going on would leave that thread running in the test's freed memory,
// and waiting on would hang the test.
[[noreturn]] inline void AbortTest(const std::string& what)
{
    std::fprintf(stderr, "test aborted: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Calls a lambda on the loop thread through Dispatch.
template <class F>
bool DispatchCall(IIoService* service, F&& call);

// Runs call on the loop thread and returns its result once it has run; the test ends (AbortTest)
// when it has not run within the limit, since it may still run later.
template <class F>
auto CallOnLoop(IIoService* service, F&& call, const char* what = "a call on the I/O thread",
                std::chrono::milliseconds limit = std::chrono::seconds(20)) -> decltype(call())
{
    using Result = decltype(call());
    std::promise<Result> done;
    std::future<Result> result = done.get_future();
    const bool dispatched = DispatchCall(service, [&] {
        if constexpr (std::is_void_v<Result>)
        {
            call();
            done.set_value();
        }
        else
        {
            done.set_value(call());
        }
    });
    if (!dispatched)
        AbortTest(std::string(what) + ": the I/O service refused the call");
    if (result.wait_for(limit) != std::future_status::ready)
        AbortTest(std::string(what) + " did not run within " + std::to_string(limit.count()) + " ms");
    return result.get();
}

// An I/O service with its loop running on a thread of its own; stopped and joined at the end.
// Both waits are bounded: a loop that does not start or stop in time ends the test.
class CLoopThread
{
public:
    CLoopThread() : m_service(CreateIoService(0))
    {
        m_thread = std::thread([this, ended = std::move(m_endedPromise)]() mutable {
            m_service->Run();
            ended.set_value();
        });
        // Returns once the loop runs, so that a Stop from the test waits for it.
        CallOnLoop(
            m_service.get(), [] {}, "the I/O loop's start");
    }
    ~CLoopThread() { Stop(); }
    IIoService* Service() const { return m_service.get(); }
    void Stop()
    {
        if (m_thread.joinable())
        {
            m_service->Stop();
            if (m_ended.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
                AbortTest("the I/O loop did not stop within 60 s");
            m_thread.join();
        }
    }

private:
    std::unique_ptr<IIoService> m_service;
    std::promise<void> m_endedPromise;
    std::future<void> m_ended = m_endedPromise.get_future();
    std::thread m_thread;
};

// A gate that test threads wait on; every wait is bounded so a fault fails instead of hanging.
class CGate
{
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool WaitOpen(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

template <class F>
bool DispatchCall(IIoService* service, F&& call)
{
    auto* heap = new std::function<void()>(std::forward<F>(call));
    const bool ok =
        service->Dispatch(IIoService::DispatchHandler([](void* context) {
                              std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(context));
                              (*f)();
                          }),
                          heap);
    if (!ok)
        delete heap;
    return ok;
}

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

// Bounds the blocking calls on a test's own socket (accept, send, recv) to 20 s: past that they
// fail with EAGAIN instead of hanging the test.
inline void SetBlockingTimeouts(int fd)
{
    const timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// A listening TCP socket on the loopback address with a port of the system's choosing.
class CLoopbackListener
{
public:
    explicit CLoopbackListener(int family = AF_INET)
    {
        m_fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET)
        {
            auto& v4 = reinterpret_cast<sockaddr_in&>(address);
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof v4;
        }
        else
        {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
            v6.sin6_family = AF_INET6;
            v6.sin6_addr = in6addr_loopback;
            length = sizeof v6;
        }
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(m_fd, 16);
        SetBlockingTimeouts(m_fd); // Accept waits 20 s at most
        m_length = sizeof m_address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_address), &m_length);
    }
    ~CLoopbackListener() { ::close(m_fd); }
    const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    socklen_t Length() const { return m_length; }
    uint16_t Port() const { return ntohs(reinterpret_cast<const sockaddr_in&>(m_address).sin_port); }
    int Accept() { return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int m_fd;
    sockaddr_storage m_address{};
    socklen_t m_length;
};

// A connected loopback TCP pair: `ours` for the code under test, `peer` a plain blocking socket.
struct CTcpPair
{
    CTcpPair()
    {
        CLoopbackListener listener;
        ours = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(ours, listener.Address(), listener.Length());
        peer = listener.Accept();
        SetBlockingTimeouts(peer);
    }
    ~CTcpPair()
    {
        if (peer >= 0)
            ::close(peer);
        if (ours >= 0)
            ::close(ours);
    }
    // Hands our end to a new owner.
    int TakeOurs() { return std::exchange(ours, -1); }
    int ours = -1;
    int peer = -1;
};

// Records completions (error, bytes) in arrival order, and whether each ran on the loop thread.
class CCompletionLog
{
public:
    struct Entry
    {
        uint32_t error;
        int bytes;
        std::thread::id thread;
    };

    void OnTransfer(uint32_t error, int bytes, void*) { add(error, bytes); }
    void OnConnect(uint32_t error, void*) { add(error, 0); }

    std::vector<Entry> Entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    bool WaitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_entries.size() >= count; });
    }
    std::function<void(uint32_t, int)> then;

private:
    void add(uint32_t error, int bytes)
    {
        // `then` first and the notification under the lock: once the entry is in, the waiting
        // test may return and destroy this log, so adding it is the last touch of the object.
        if (then)
            then(error, bytes);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back({error, bytes, std::this_thread::get_id()});
        m_changed.notify_all();
    }
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Entry> m_entries;
};

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

// Reads one line (without its newline) from fd, waiting at most `limit` for all of it; what came
// before the time-out or the end otherwise (empty then for a peer that printed nothing). A peer's
// first line comes once its interpreter has started and imported its modules: seconds on a quiet
// machine, more than 20 beside the sanitized legs of three runs on two busy processors.
inline std::string ReadLineWithin(int fd, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd probe{fd, POLLIN, 0};
        char c;
        if (left.count() <= 0 || ::poll(&probe, 1, static_cast<int>(left.count())) <= 0 || ::read(fd, &c, 1) != 1 ||
            c == '\n')
            return line;
        line.push_back(c);
    }
}

// Starts /usr/bin/python3 with a script and its arguments; the child's standard input and output
// become the given descriptors (-1: the test's own). Returns the child's pid, or -1.
inline pid_t SpawnPython(const std::string& script, const std::vector<std::string>& arguments, int stdinFd,
                         int stdoutFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    std::vector<std::string> all{"/usr/bin/python3", script};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The Python TCP peer of tools/tcp_peer.py, started for one test: it listens on the loopback
// address, and its port is read from its first line of output.
class CPeerProcess
{
public:
    explicit CPeerProcess(std::vector<std::string> arguments)
        : CPeerProcess(std::string(MOX_SOURCE_DIR) + "/tools/tcp_peer.py", std::move(arguments))
    {}
    // Another peer script of ours that prints its port first and ends when its stdin closes.
    CPeerProcess(const std::string& script, std::vector<std::string> arguments)
    {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            return;
        m_pid = SpawnPython(script, arguments, toChild[0], fromChild[1]);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_stdin = toChild[1];
        // A peer that does not name its port within 60 s leaves Port() 0, which the test checks.
        const std::string line = ReadLineWithin(fromChild[0]);
        ::close(fromChild[0]);
        if (!line.empty())
            m_port = static_cast<uint16_t>(std::atoi(line.c_str()));
    }
    ~CPeerProcess()
    {
        if (m_stdin >= 0)
            ::close(m_stdin);
        if (m_pid > 0)
        {
            // The peer ends by itself once its connection is over or its stdin closes.
            for (int i = 0; i < 500; ++i)
            {
                if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    uint16_t Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    uint16_t m_port = 0;
};
