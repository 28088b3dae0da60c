#pragma once
// CThread starts every thread of the system on an argument-less delegate, with two process-wide
// hooks that run on each such thread at its start and at its end.

#include "common/Functor.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class CThread
{
public:
    using Body = MoxFunctor::CFunctor<void, MoxTypeList::CNullType>;

    CThread() = default;
    // Closes the thread without joining it: a thread still running keeps running without an
    // owner (it no longer touches this object once Start has returned).
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Runs a copy of body on a new thread and returns once that thread has published its id.
    // Refuses (false, nothing started) when the body is empty or a thread is still held - even
    // one that has ended - until Close. False as well when no thread could be created.
    bool Start(const Body& body);

    // Waits without time-out for the held thread to end; true at once when none is held. The
    // thread stays held until Close. False when the wait cannot succeed (a thread joining
    // itself).
    bool Join();

    // Lets go of the held thread (without waiting for it) and clears the id.
    void Close();

    // The id of the held thread, 0 when none is held.
    std::uint32_t GetThreadId() const { return m_id.load(); }

    // Replaces the process-wide start and exit hooks with copies; an empty delegate removes that
    // hook. Set once at start-up, before threads are started: a thread runs the hooks in force
    // when it starts and when it ends.
    static void SetThreadHooks(const Body& startHook, const Body& exitHook);

private:
    struct StartRecord;
    static void ThreadProc(StartRecord* record);

    std::thread m_thread; // joinable until joined or let go
    bool m_holdsThread = false;
    std::atomic<std::uint32_t> m_id{0};
};

// The number of processors the system has online.
unsigned GetProcessorCount();

// The number of processors this process may use: those of its affinity mask (sched_getaffinity),
// no more than its control group's processor quota allows (rounded up), at least 1. A station run
// in a container limited to two processors, or pinned to two, counts two, however many the
// machine has.
unsigned GetUsableProcessorCount();

// The processors' worth of time the control groups of a /proc/self/cgroup text allow, read under
// the mount root given ("/sys/fs/cgroup"): the least quota / period of the process's group and
// the groups above it (cgroup v2 "cpu.max"; v1 "cpu.cfs_quota_us" and "cpu.cfs_period_us" of the
// cpu controller); 0 when none limits it or none can be read.
double ReadCgroupProcessorQuota(const std::string& selfCgroup, const std::string& root);
