/*
 * Installs one process-wide crash reporter: the constructor fills a CCrashReportSettings in normal
 * context and publishes it through g_settings, install() then gives the calling thread an
 * alternate signal stack and points the five fatal signals at OnFatalSignal, and the destructor
 * undoes this in reverse. g_reportingThread lets one thread at a time write a report, whether
 * OnFatalSignal after a crash or WriteReport on request, and g_crashing tells later crashing
 * threads that the process is about to end. The per-thread stacks live in t_altStack and come and
 * go through the CThread hooks.
 */
#include "MoxDisplayClient/CrashReporter.h"

#include "MoxDisplayClient/CrashReportWriter.h"
#include "common/FileUtils.h"
#include "common/StringUtils.h"
#include "common/Thread.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace
{

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

// The installed reporter's settings, read by the handler; null while none is installed.
std::atomic<CCrashReportSettings*> g_settings{nullptr};
// Set by the constructor that wins the exchange, so only one reporter is installed at a time;
// cleared again on a failed install or on destruction.
std::atomic<bool> g_installed{false};
// The actions replaced by install(), in the order of kFatalSignals, restored on failure and by the
// destructor.
struct sigaction g_previous[kSignalCount];

// The thread writing a report; other threads that crash meanwhile wait for it to end the process.
std::atomic<pid_t> g_reportingThread{0};
// Once true, a crash report has begun and the slot is never given back: the process ends
// afterwards.
std::atomic<bool> g_crashing{false};

struct CAltStack
{
    void* mapping = nullptr;
    size_t size = 0;
    stack_t previous{};
    ~CAltStack() { CCrashReporter::RemoveFromCurrentThread(); }
};
// thread_local, so each thread owns its mapping, and a thread that ends with one still set has it
// removed by the destructor.
thread_local CAltStack t_altStack;

void EndBySignal(int signal)
{
    struct sigaction defaultAction
    {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signal, &defaultAction, nullptr);
    // The signal is blocked while its handler runs: it stays pending and ends the process with
    // its default action as soon as the handler returns (a fault would also recur then).
    ::raise(signal);
}

void OnFatalSignal(int signal, siginfo_t* info, void* /*context*/)
{
    const int savedErrno = errno;
    // Thread ids, not process ids, tell the threads apart; 0 in g_reportingThread means nobody is
    // reporting.
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    for (;;)
    {
        pid_t expected = 0;
        // Claiming the slot makes this thread the writer; otherwise expected now holds the current
        // owner, which picks one of the outcomes below.
        if (g_reportingThread.compare_exchange_strong(expected, self))
            break;
        if (expected == self)
        {
            EndBySignal(signal); // the report itself crashed: give up on it
            return;
        }
        if (g_crashing.load())
        {
            for (;;)
                ::pause(); // the thread reporting the crash ends the process
        }
        // A report asked for at start or exit is being written: ours comes next.
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    // Set before writing, so threads that crash during the report wait in pause instead of
    // polling.
    g_crashing.store(true);
    // With no settings published no report is written, but the process still ends by the signal.
    if (CCrashReportSettings* settings = g_settings.load())
        WriteCrashReport(*settings, signal, info, nullptr);
    errno = savedErrno;
    EndBySignal(signal);
}

void CopyText(char* target, size_t size, const std::string& text)
{
    // Cuts to size - 1 bytes and always terminates; a 300-byte name in Application[256] keeps 255
    // bytes.
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

std::wstring ErrnoText(const char* call, int error)
{
    return Utf8ToWide(std::string(call) + " failed: " + std::strerror(error));
}

} // namespace

std::wstring CCrashReporter::GetReportsFolder(const std::wstring& logFolder)
{
    return CombinePath(logFolder, L"CrashReports/");
}

void CCrashReporter::InstallOnCurrentThread()
{
    // Returns at once when this thread has a stack already, so the hooks and install() may both
    // call it.
    if (t_altStack.mapping != nullptr)
        return;
    // A guard page below the stack turns an overrun of the stack itself into a plain fault
    // instead of silent damage.
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // With a 4096-byte page the mapping is 135168 bytes: one guard page and 131072 usable bytes
    // above it.
    const size_t size = kAltStackSize + page;
    void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED)
        return;
    ::mprotect(mapping, page, PROT_NONE); // stacks grow down: the guard sits at the bottom
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + page;
    stack.ss_size = kAltStackSize;
    stack_t previous{};
    // previous is kept so RemoveFromCurrentThread can reinstate it; on failure the mapping is
    // freed and t_altStack.mapping stays null, which install() takes as the error.
    if (::sigaltstack(&stack, &previous) != 0)
    {
        ::munmap(mapping, size);
        return;
    }
    t_altStack.mapping = mapping;
    t_altStack.size = size;
    t_altStack.previous = previous;
}

void CCrashReporter::RemoveFromCurrentThread()
{
    if (t_altStack.mapping == nullptr)
        return;
    stack_t previous = t_altStack.previous;
    // A disabled previous stack is handed back as disabled; any other is reinstalled with flags 0.
    if ((previous.ss_flags & SS_DISABLE) == 0)
        previous.ss_flags = 0; // SS_ONSTACK is a state, not a flag one may set
    ::sigaltstack(&previous, nullptr);
    ::munmap(t_altStack.mapping, t_altStack.size);
    // Cleared so a second call, such as the thread_local destructor after the exit hook, does
    // nothing.
    t_altStack.mapping = nullptr;
    t_altStack.size = 0;
}

CCrashReporter::CCrashReporter(const std::wstring& applicationName, const std::wstring& applicationVersion,
                               const std::wstring& logFolder, const std::wstring& dataFolder, std::int32_t minidumpType,
                               bool reportAtStart, bool reportAtExit)
    : m_reportAtExit(reportAtExit)
{
    bool expected = false;
    // Only one reporter per process, because the handlers and g_settings are global.
    if (!g_installed.compare_exchange_strong(expected, true))
    {
        m_errorText = L"a crash reporter is already installed in this process";
        return;
    }
    // Everything the handler needs is converted and copied now, while allocating is allowed, and
    // published before any handler is installed.
    auto settings = std::make_unique<CCrashReportSettings>();
    CopyText(settings->Application, sizeof settings->Application, WideToUtf8(applicationName));
    CopyText(settings->Version, sizeof settings->Version, WideToUtf8(applicationVersion));
    settings->MinidumpType = minidumpType;
    CopyText(settings->ReportsFolder, sizeof settings->ReportsFolder, WideToUtf8(GetReportsFolder(logFolder)));
    const std::wstring attached[] = {CombinePath(logFolder, L"MoxDisplayClient.log"),
                                     CombinePath(dataFolder, L"TessaweaveNetwork.xml"),
                                     CombinePath(dataFolder, L"MoxDisplayClient.xml")};
    for (size_t i = 0; i < CCrashReportSettings::kAttachedCount; ++i)
        CopyText(settings->Attached[i], CCrashReportSettings::kPathSize, WideToUtf8(attached[i]));
    g_settings.store(settings.release());

    // On failure the settings are taken back and freed and the slot released, so a later reporter
    // may try again; m_installed stays false and the destructor does nothing.
    if (!install(logFolder, dataFolder))
    {
        delete g_settings.exchange(nullptr);
        g_installed.store(false);
        return;
    }
    m_installed = true;
    // The start report is written only once the handlers are in place.
    if (reportAtStart)
        WriteReport();
}

bool CCrashReporter::install(const std::wstring& logFolder, const std::wstring& /*dataFolder*/)
{
    const std::wstring reports = GetReportsFolder(logFolder);
    std::uint32_t error = 0;
    if (!CreateDirectoryTree(reports, error))
    {
        m_errorText = L"cannot create the report folder '" + reports + L"' (error " + std::to_wstring(error) + L")";
        return false;
    }
    // The unwinder is loaded and this thread's stack set up before the first handler is installed.
    PrepareCrashReportWriter();
    InstallOnCurrentThread();
    if (t_altStack.mapping == nullptr)
    {
        m_errorText = ErrnoText("sigaltstack", errno);
        return false;
    }

    struct sigaction action
    {};
    action.sa_sigaction = &OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // If any sigaction fails, the ones already replaced are restored in reverse, so no handler is
    // left pointing at a reporter that is not installed.
    for (size_t i = 0; i < kSignalCount; ++i)
    {
        if (::sigaction(kFatalSignals[i], &action, &g_previous[i]) != 0)
        {
            m_errorText = ErrnoText("sigaction", errno);
            while (i-- > 0)
                ::sigaction(kFatalSignals[i], &g_previous[i], nullptr);
            RemoveFromCurrentThread();
            return false;
        }
    }
    // The hooks are set last, so threads started through CThread from here on get their own
    // alternate stack.
    CThread::SetThreadHooks(CThread::Body(&CCrashReporter::InstallOnCurrentThread),
                            CThread::Body(&CCrashReporter::RemoveFromCurrentThread));
    return true;
}

CCrashReporter::~CCrashReporter()
{
    if (!m_installed)
        return;
    // The exit report is written while the handlers are still in place, so a crash during it is
    // still caught.
    if (m_reportAtExit)
        WriteReport();
    CThread::SetThreadHooks(CThread::Body(), CThread::Body());
    for (size_t i = 0; i < kSignalCount; ++i)
        ::sigaction(kFatalSignals[i], &g_previous[i], nullptr);
    RemoveFromCurrentThread();
    // The settings are freed only after the handlers are restored.
    delete g_settings.exchange(nullptr);
    g_installed.store(false);
}

bool CCrashReporter::WriteReport(std::wstring* folder)
{
    CCrashReportSettings* settings = g_settings.load();
    if (!m_installed || settings == nullptr)
        return false;
    // A crash on another thread meanwhile waits until this report is written.
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    pid_t expected = 0;
    // Never waits: when a crash or another report holds the slot, no report is written and false
    // is returned.
    if (!g_reportingThread.compare_exchange_strong(expected, self))
        return false;
    char written[CCrashReportSettings::kPathSize] = {};
    const bool ok = WriteCrashReport(*settings, 0, nullptr, written);
    // Released at once, letting a crash handler sleeping in its loop go on.
    g_reportingThread.store(0);
    if (folder != nullptr)
        *folder = Utf8ToWide(written);
    return ok;
}
