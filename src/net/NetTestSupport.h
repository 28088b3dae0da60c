#pragma once

// Support for the network layer's own tests: captures what the layer reports through the
// network log callback. Only the *_test.cpp files include it.

#include "net/NetworkLog.h"

#include <mutex>
#include <string>
#include <vector>
#include <functional>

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

#include <condition_variable>
#include <chrono>
#include <future>
#include <thread>

// Calls a lambda on the loop thread through Dispatch.
template <class F>
bool DispatchCall(IIoService* service, F&& call);

// An I/O service with its loop running on a thread of its own; stopped and joined at the end.
class CLoopThread
{
public:
    CLoopThread() : m_service(CreateIoService(0)), m_thread([this] { m_service->Run(); })
    {
        // Returns once the loop runs, so that a Stop from the test waits for it.
        std::promise<void> running;
        auto ready = running.get_future();
        DispatchCall(m_service.get(), [&running] { running.set_value(); });
        ready.wait();
    }
    ~CLoopThread() { Stop(); }
    IIoService* Service() const { return m_service.get(); }
    void Stop()
    {
        if (m_thread.joinable()) {
            m_service->Stop();
            m_thread.join();
        }
    }

private:
    std::unique_ptr<IIoService> m_service;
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
    const bool ok = service->Dispatch(IIoService::DispatchHandler([](void* context) {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(context));
        (*f)();
    }), heap);
    if (!ok)
        delete heap;
    return ok;
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

// A listening TCP socket on the loopback address with a port of the system's choosing.
class CLoopbackListener
{
public:
    explicit CLoopbackListener(int family = AF_INET)
    {
        m_fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto& v4 = reinterpret_cast<sockaddr_in&>(address);
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof v4;
        } else {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
            v6.sin6_family = AF_INET6;
            v6.sin6_addr = in6addr_loopback;
            length = sizeof v6;
        }
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(m_fd, 16);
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
    struct Entry {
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
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_entries.push_back({error, bytes, std::this_thread::get_id()});
        }
        if (then)
            then(error, bytes);
        m_changed.notify_all();
    }
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Entry> m_entries;
};

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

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
    {
    }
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
        std::string line;
        char c;
        while (::read(fromChild[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        ::close(fromChild[0]);
        if (!line.empty())
            m_port = static_cast<uint16_t>(std::stoi(line));
    }
    ~CPeerProcess()
    {
        if (m_stdin >= 0)
            ::close(m_stdin);
        if (m_pid > 0) {
            // The peer ends by itself once its connection is over or its stdin closes.
            for (int i = 0; i < 500; ++i) {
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
