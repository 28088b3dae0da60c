#pragma once
// The process-wide state every log call reads: the levels the log manager writes, the manager
// itself and the count of callers that may be using it.
//
// Log calls test the level against the published mask first, with one relaxed load, so a call
// whose level is off costs a branch. A call that passes counts itself in flight before it reads
// the manager pointer. Shut-down swaps the pointer to null first and only then waits for the
// count to reach zero, so a caller either counted itself before the swap (and is waited for) or
// reads null: no caller can reach a manager that is being destroyed.

#include <atomic>
#include <cstdint>

class CLogManager;

class CLogCallGate
{
public:
    static bool IsEnabled(std::uint32_t level) { return (level & s_levelMask.load(std::memory_order_relaxed)) != 0; }

    // Counts one caller in flight for its lifetime.
    class CScope
    {
    public:
        CScope() { s_callsInFlight.fetch_add(1); }
        ~CScope() { s_callsInFlight.fetch_sub(1); }
        CScope(const CScope&) = delete;
        CScope& operator=(const CScope&) = delete;

        // The manager, or null before it is published and once shut-down has begun.
        CLogManager* GetManager() const { return s_manager.load(); }
    };

    static std::int32_t GetCallsInFlight() { return s_callsInFlight.load(); }

private:
    friend class CLogManager;

    static void PublishLevelMask(std::uint32_t mask) { s_levelMask.store(mask, std::memory_order_relaxed); }
    static void Publish(CLogManager* manager) { s_manager.store(manager); }
    static CLogManager* Withdraw() { return s_manager.exchange(nullptr); }

    static inline std::atomic<std::uint32_t> s_levelMask{0};
    static inline std::atomic<CLogManager*> s_manager{nullptr};
    static inline std::atomic<std::int32_t> s_callsInFlight{0};
};
