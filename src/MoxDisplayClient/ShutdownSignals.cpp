/*
 * SIGTERM and SIGINT are counted on a non-blocking eventfd, and the count is handed to a poll
 * source on the main thread. Install publishes the descriptor before setting the handlers, so a
 * handler never runs without a descriptor. TakeShutdownSignals reads the eventfd, which returns
 * the count and resets it to zero. A source registers only if the eventfd exists; it polls the
 * eventfd and calls its callback once per wake-up that finds signals.
 */
#include "MoxDisplayClient/ShutdownSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{

// The value is -1 until Install succeeds. It is atomic so the handler can read it from any thread.
std::atomic<int> g_eventFd{-1};

void OnShutdownSignal(int)
{
    // Only async-signal-safe calls here, and errno as the interrupted code left it.
    const int saved = errno;
    const int fd = g_eventFd.load(std::memory_order_relaxed);
    if (fd >= 0)
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
    }
    errno = saved;
}

bool Install()
{
    // Non-blocking, so taking signals when none are pending returns 0 instead of blocking.
    // Close-on-exec keeps the descriptor out of started programs.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return false;
    g_eventFd.store(fd);
    struct sigaction action
    {};
    action.sa_handler = &OnShutdownSignal;
    ::sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the signal's work is done on the main thread's next wake-up.
    action.sa_flags = SA_RESTART;
    // If SIGTERM's handler fails to install, SIGINT's is not attempted.
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

} // namespace

bool InstallShutdownSignals()
{
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] { installed = Install(); });
    return installed;
}

unsigned long long TakeShutdownSignals()
{
    const int fd = g_eventFd.load();
    std::uint64_t count = 0;
    if (fd < 0)
        return 0;
    // For example, two signals give one read of 2; the next read fails with EAGAIN and returns 0.
    while (::read(fd, &count, sizeof count) < 0)
    {
        if (errno != EINTR)
            return 0; // EAGAIN: none pending
    }
    return count;
}

CShutdownSignalSource::CShutdownSignalSource(std::function<void()> onSignal) : m_onSignal(std::move(onSignal))
{
    if (g_eventFd.load() >= 0)
    {
        Platform::AddPollSource(this);
        m_registered = true;
    }
}

CShutdownSignalSource::~CShutdownSignalSource()
{
    if (m_registered)
        Platform::RemovePollSource(this);
}

void CShutdownSignalSource::Prepare(std::vector<pollfd>& descriptors, int& /*timeoutMs*/)
{
    descriptors.push_back(pollfd{g_eventFd.load(), POLLIN, 0});
}

void CShutdownSignalSource::Dispatch(const pollfd* descriptors, std::size_t count)
{
    if (count == 0 || (descriptors[0].revents & POLLIN) == 0)
        return;
    // The callback runs once, however many signals the wake-up took.
    if (TakeShutdownSignals() != 0 && m_onSignal)
        m_onSignal();
}
