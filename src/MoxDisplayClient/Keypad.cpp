/*
 * Detects the PS/2 keypad at start and drives its beeper through Scroll Lock. The probe reads the
 * diagnostics library's port status. A beep is a job posted to the worker thread: it turns Scroll
 * Lock on, waits kBeepMilliseconds and turns it off again. A shared atomic flag keeps at most one
 * beep queued or running: RequestBeep sets it, and the job clears it when it ends.
 */
#include "MoxDisplayClient/Keypad.h"

#include "MoxLogManager/LogMessage.h"
#include "platform/Keyboard.h"
#include "platform/VirtualKeys.h"
#include "sysinfo/OrloDiagLibrary.h"

#include <chrono>
#include <thread>

namespace
{

constexpr int kKeypadAttached = 4;
constexpr int kKeypadAbsent = 1;
constexpr int kProbeQuestions = 5;
constexpr auto kProbePause = std::chrono::milliseconds(5);

// The worker's job: the keypad beeps while Scroll Lock is on.
class BeepKeypad
{
public:
    explicit BeepKeypad(std::shared_ptr<std::atomic<std::int32_t>> pending) : m_pending(std::move(pending)) {}
    void operator()() const
    {
        ToggleScrollLock();
        std::this_thread::sleep_for(std::chrono::milliseconds(CKeypadBeeper::kBeepMilliseconds));
        ToggleScrollLock();
        // The flag is cleared only after the second toggle, so a request during the half second is
        // refused instead of queueing a second beep.
        m_pending->exchange(0);
    }

private:
    std::shared_ptr<std::atomic<std::int32_t>> m_pending;
};

} // namespace

bool ProbeKeypad(std::uint32_t platformCode)
{
    if (platformCode != kKeypadPlatformCode || !COrloDiagLibrary::IsLoaded())
        return true;
    for (int i = 0; i < kProbeQuestions; ++i)
    {
        const int status = COrloDiagLibrary::GetPS2PortStatus();
        if (status == kKeypadAttached)
        {
            MOX_LOG(LogLevelCritical, L"Detected XPD keypad");
            return false;
        }
        if (status == kKeypadAbsent)
            return true;
        std::this_thread::sleep_for(kProbePause);
    }
    return true;
}

void ToggleScrollLock()
{
    Platform::SendKeyboardInput(VK_SCROLL, false);
    Platform::SendKeyboardInput(VK_SCROLL, true);
}

bool UntoggleScrollLock()
{
    if ((Platform::GetKeyState(VK_SCROLL) & 1) == 0)
        return false;
    MOX_LOG(LogLevelGeneral, L"Untoggling Scroll Lock to stop bump bar beep");
    ToggleScrollLock();
    return true;
}

bool CKeypadBeeper::RequestBeep()
{
    std::int32_t idle = 0;
    // Only the caller that moves the flag from 0 to 1 posts a job; any other caller sees a beep
    // already pending and gets false.
    if (!m_beepPending->compare_exchange_strong(idle, 1))
        return false;
    if (!m_worker.Post(CWorkerThread::MakeJob(BeepKeypad(m_beepPending))))
    {
        m_beepPending->exchange(0); // the worker did not take it: no beep is pending after all
        return false;
    }
    return true;
}
