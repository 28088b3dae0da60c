#pragma once
// Timers delivered as WM_TIMER to a hidden window: every handler runs on the thread that started
// the manager, from its message loop, never beside that thread's other work. Not thread-safe: all
// calls come from that thread.

#include "common/ITimerManager.h"
#include "platform/WindowMessages.h"

#include <cstdint>
#include <map>

class CWin32TimerManager : public ITimerManager
{
public:
    CWin32TimerManager() = default;
    ~CWin32TimerManager() override;
    CWin32TimerManager(const CWin32TimerManager&) = delete;
    CWin32TimerManager& operator=(const CWin32TimerManager&) = delete;

    bool Start() override;
    void Stop() override;
    int SetTimer(const CTimeSpan& interval, const TimerHandler& handler) override;
    void KillTimer(int timerId) override;

protected:
    // The identifier after the last one: 1 again once the count would pass 2147483647.
    static int nextTimerId(int lastTimerId);
    // The window timer's interval for a timer's: whole milliseconds, truncated, within what one
    // window timer can wait (0 to 2147483647 ms, about 24.8 days). Longer intervals wait that
    // long rather than wrap round to a short one; negative ones fire at once.
    static std::uint32_t windowTimerInterval(const CTimeSpan& interval);

private:
    static Platform::LResult windowProc(Platform::WindowHandle window, std::uint32_t message, Platform::WParam wParam,
                                        Platform::LParam lParam);
    void onTimer(int timerId);

    std::map<int, TimerHandler> m_handlers;
    int m_lastTimerId = 0;
    Platform::WindowHandle m_window;
};
