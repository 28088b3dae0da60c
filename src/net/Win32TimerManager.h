#pragma once
// Timers delivered as WM_TIMER to a hidden window: every handler runs on the thread that started
// the manager, from its message loop, never beside that thread's other work. Not thread-safe: all
// calls come from that thread.

#include "net/ITimerManager.h"
#include "platform/WindowMessages.h"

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

private:
    static Platform::LResult windowProc(Platform::WindowHandle window, std::uint32_t message,
                                        Platform::WParam wParam, Platform::LParam lParam);
    void onTimer(int timerId);

    std::map<int, TimerHandler> m_handlers;
    int m_lastTimerId = 0;
    Platform::WindowHandle m_window;
};
