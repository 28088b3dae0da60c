#pragma once
// The 32-bit id of the calling thread (the kernel's thread id), unique among the process's live
// threads. Thread ids in log lines and in CThread are these.

#include <cstdint>
#include <unistd.h>

inline std::uint32_t GetCurrentThreadId()
{
    return static_cast<std::uint32_t>(gettid());
}

// The same, asked of the kernel once per thread: for callers on a hot path (every log call).
inline std::uint32_t CachedCurrentThreadId()
{
    thread_local const std::uint32_t id = GetCurrentThreadId();
    return id;
}
