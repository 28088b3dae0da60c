#include "common/Thread.h"

#include "platform/ThreadId.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>

namespace
{

struct ThreadHooks
{
    std::mutex lock;
    CThread::Body start;
    CThread::Body exit;
};

// Never destroyed: a thread whose owner let go of it may end while the process runs its exit
// processing, and it still runs the exit hook then.
ThreadHooks& Hooks()
{
    static ThreadHooks* hooks = new ThreadHooks;
    return *hooks;
}

void RunHook(CThread::Body ThreadHooks::*which)
{
    CThread::Body hook;
    {
        ThreadHooks& hooks = Hooks();
        std::lock_guard lock(hooks.lock);
        hook = hooks.*which;
    }
    if (!hook.IsEmpty())
        hook();
}

// The start hook runs at construction and the exit hook at destruction, so the exit hook runs
// however the thread procedure's frame is left.
class CThreadHookScope
{
public:
    CThreadHookScope() { RunHook(&ThreadHooks::start); }
    ~CThreadHookScope() { RunHook(&ThreadHooks::exit); }
    CThreadHookScope(const CThreadHookScope&) = delete;
    CThreadHookScope& operator=(const CThreadHookScope&) = delete;
};

} // namespace

struct CThread::StartRecord
{
    CThread* owner;
    Body body;
    std::promise<void> idPublished;
};

CThread::~CThread()
{
    if (m_thread.joinable())
        m_thread.detach();
}

bool CThread::Start(const Body& body)
{
    if (m_holdsThread || body.IsEmpty())
        return false;
    auto record = std::make_unique<StartRecord>(StartRecord{this, body, {}});
    std::future<void> published = record->idPublished.get_future();
    try
    {
        m_thread = std::thread(&CThread::ThreadProc, record.get());
    }
    catch (const std::system_error&)
    {
        return false; // the record and its copy of the body go with it
    }
    record.release(); // the new thread owns it now
    m_holdsThread = true;
    // The new thread writes the id into this object; once it has, it never touches the object
    // again, so the owner may destroy it at any time after Start.
    published.wait();
    return true;
}

bool CThread::Join()
{
    if (!m_holdsThread || !m_thread.joinable())
        return true; // nothing held, or joined before: the thread has ended
    if (m_thread.get_id() == std::this_thread::get_id())
        return false;
    try
    {
        m_thread.join();
    }
    catch (const std::system_error&)
    {
        return false;
    }
    return true;
}

void CThread::Close()
{
    if (!m_holdsThread)
        return;
    if (m_thread.joinable())
        m_thread.detach();
    m_holdsThread = false;
    m_id.exchange(0);
}

void CThread::SetThreadHooks(const Body& startHook, const Body& exitHook)
{
    // Copies are made before the lock so a failed copy changes nothing.
    Body start(startHook), exit(exitHook);
    ThreadHooks& hooks = Hooks();
    std::lock_guard lock(hooks.lock);
    hooks.start.Swap(start);
    hooks.exit.Swap(exit);
}

void CThread::ThreadProc(StartRecord* record)
{
    CThreadHookScope hooks;
    record->owner->m_id.exchange(GetCurrentThreadId());
    record->idPublished.set_value();
    record->body();
    delete record;
}

unsigned GetProcessorCount()
{
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<unsigned>(count) : 1u;
}

namespace
{

// The first line of the file, empty when it cannot be read.
std::string FirstLine(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// Processors' worth of the quota in the folder of one group; 0 for none.
double GroupQuota(const std::string& folder, bool version2)
{
    double quota = 0, period = 0;
    if (version2)
    {
        // "max 100000", or "<quota> <period>" (microseconds).
        std::istringstream fields(FirstLine(folder + "/cpu.max"));
        std::string first;
        if (!(fields >> first >> period) || first == "max")
            return 0;
        quota = std::strtod(first.c_str(), nullptr);
    }
    else
    {
        // A quota of -1: none.
        quota = std::strtod(FirstLine(folder + "/cpu.cfs_quota_us").c_str(), nullptr);
        period = std::strtod(FirstLine(folder + "/cpu.cfs_period_us").c_str(), nullptr);
    }
    return quota > 0 && period > 0 ? quota / period : 0;
}

// The least quota of the group at `path` under `mount` and of the groups above it. A group's path
// as the process sees it may lie outside the mount (a container sees its own group as the root):
// then the mount's own folder is the group.
double LeastQuota(const std::string& mount, std::string path, bool version2)
{
    std::error_code error;
    if (!std::filesystem::is_directory(mount + path, error))
        path = "/";
    double least = 0;
    for (;;)
    {
        const double quota = GroupQuota(mount + (path == "/" ? std::string() : path), version2);
        if (quota > 0 && (least == 0 || quota < least))
            least = quota;
        if (path.empty() || path == "/")
            return least;
        const std::size_t slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
}

} // namespace

double ReadCgroupProcessorQuota(const std::string& selfCgroup, const std::string& root)
{
    // Lines "id:controllers:path" (man 7 cgroups): "0::path" is the unified (v2) hierarchy; a v1
    // line whose controllers include "cpu" names the group of the processor quota.
    std::istringstream lines(selfCgroup);
    double least = 0;
    for (std::string line; std::getline(lines, line);)
    {
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        double quota = 0;
        if (line.compare(0, first, "0") == 0 && controllers.empty())
        {
            const std::string unified =
                std::filesystem::exists(root + "/unified/cgroup.controllers") ? root + "/unified" : root;
            quota = LeastQuota(unified, path, true);
        }
        else
        {
            std::istringstream names(controllers);
            bool cpu = false;
            for (std::string name; std::getline(names, name, ',');)
                cpu = cpu || name == "cpu";
            if (!cpu)
                continue;
            const std::string mount =
                std::filesystem::is_directory(root + "/cpu") ? root + "/cpu" : root + "/" + controllers;
            quota = LeastQuota(mount, path, false);
        }
        if (quota > 0 && (least == 0 || quota < least))
            least = quota;
    }
    return least;
}

unsigned GetUsableProcessorCount()
{
    unsigned count = GetProcessorCount();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        count = unsigned(CPU_COUNT(&set));
    std::ifstream file("/proc/self/cgroup");
    std::stringstream text;
    text << file.rdbuf();
    const double quota = ReadCgroupProcessorQuota(text.str(), "/sys/fs/cgroup");
    if (quota > 0)
        count = std::min(count, unsigned(std::ceil(quota - 1e-9)));
    return std::max(count, 1u);
}
