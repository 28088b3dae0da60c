#pragma once
// The maker's PS/2 keypad (the "bump bar"): the probe at start that tells whether it is attached
// (then key presses are not forwarded for the whole run), and its beeper, which sounds while
// Scroll Lock is on. The client turns Scroll Lock off at start and, when the server plays a
// sound, turns it on for half a second on the worker thread.

#include "common/WorkerThread.h"

#include <atomic>
#include <cstdint>
#include <memory>

// The platform code of the station model the keypad is fitted to.
inline constexpr std::uint32_t kKeypadPlatformCode = 0x2004;

// The probe: true when key presses are to be forwarded. Only on the keypad's platform, and only
// when the hardware-diagnostics library is loaded, is the keypad's port asked, at most five
// times 5 ms apart: 4 means the keypad is attached ("Detected XPD keypad" is logged, false),
// 1 that it is not; any other answer is asked again.
bool ProbeKeypad(std::uint32_t platformCode);

// One synthetic press and release of Scroll Lock.
void ToggleScrollLock();

// When Scroll Lock is on, logs "Untoggling Scroll Lock to stop bump bar beep" and turns it off,
// so the keypad is silent. True when it was on.
bool UntoggleScrollLock();

class CKeypadBeeper
{
public:
    using CWorker = CEventThread<CWorkerThread::IJob>;

    explicit CKeypadBeeper(CWorker& worker) : m_worker(worker) {}
    CKeypadBeeper(const CKeypadBeeper&) = delete;
    CKeypadBeeper& operator=(const CKeypadBeeper&) = delete;

    // Posts one beep (Scroll Lock on, half a second, off again) unless a beep is queued or
    // running already. True when this call posted one.
    bool RequestBeep();
    bool IsBeepPending() const { return m_beepPending->load() != 0; }

    static constexpr unsigned kBeepMilliseconds = 500;

private:
    CWorker& m_worker;
    // Shared with the job, which may still run while the worker drains at shut-down.
    std::shared_ptr<std::atomic<std::int32_t>> m_beepPending = std::make_shared<std::atomic<std::int32_t>>(0);
};
