#include "window/Win32TimerManager.h"

#include "platform/MessageLoop.h"
#include "platform/Window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
const wchar_t kClassName[] = L"CWin32TimerManager";
} // namespace

CWin32TimerManager::~CWin32TimerManager()
{
    Stop();
}

bool CWin32TimerManager::Start()
{
    // Started twice, the manager keeps its window (a second one would leave the first, and its
    // timers, without an owner).
    if (m_window)
        return true;
    if (!Platform::GetWindowClassInfo(kClassName, nullptr))
        Platform::RegisterWindowClass(Platform::WindowClass{
            kClassName, &CWin32TimerManager::windowProc, Platform::kClassStyleHRedraw | Platform::kClassStyleVRedraw});
    Platform::WindowCreation creation;
    creation.className = kClassName;
    creation.createParam = this;
    m_window = Platform::CreateWindow(creation); // never shown
    return bool(m_window);
}

void CWin32TimerManager::Stop()
{
    if (!m_window)
        return;
    for (const auto& entry : m_handlers)
        Platform::KillTimer(m_window, std::uintptr_t(entry.first));
    m_handlers.clear();
    if (!Platform::DestroyWindow(m_window))
    {
        // Stopped from a thread that does not own the window: the window must not reach this
        // manager again. A posted WM_CLOSE is taken before any WM_TIMER and destroys it on its
        // own thread.
        Platform::PostMessage(m_window, WM_CLOSE, 0, 0);
    }
    m_window = Platform::WindowHandle();
}

int CWin32TimerManager::nextTimerId(int lastTimerId)
{
    return lastTimerId >= 2147483647 || lastTimerId + 1 <= 0 ? 1 : lastTimerId + 1;
}

std::uint32_t CWin32TimerManager::windowTimerInterval(const CTimeSpan& interval)
{
    // Cutting the milliseconds to 32 bits would turn a timeout of 4 294 968 s into one of 704 ms.
    const double milliseconds = std::trunc(interval.TotalMilliseconds());
    if (!(milliseconds > 0.0))
        return 0;
    return std::uint32_t(std::min(milliseconds, double(kLongestIntervalMs)));
}

int CWin32TimerManager::SetTimer(const CTimeSpan& interval, const TimerHandler& handler)
{
    if (!m_window || handler.IsEmpty())
        return -1;
    const std::uint32_t milliseconds = windowTimerInterval(interval);
    int timerId = nextTimerId(m_lastTimerId);
    m_lastTimerId = timerId;
    std::uintptr_t result = Platform::SetTimer(m_window, std::uintptr_t(timerId), milliseconds);
    if (result == 0)
        return -1;
    m_handlers.insert_or_assign(int(result), handler);
    return int(result);
}

void CWin32TimerManager::KillTimer(int timerId)
{
    if (!m_window || timerId == -1)
        return;
    auto it = m_handlers.find(timerId);
    if (it == m_handlers.end())
        return;
    m_handlers.erase(it);
    Platform::KillTimer(m_window, std::uintptr_t(timerId));
}

Platform::LResult CWin32TimerManager::windowProc(Platform::WindowHandle window, std::uint32_t message,
                                                 Platform::WParam wParam, Platform::LParam lParam)
{
    if (message == WM_CREATE)
    {
        auto* create = reinterpret_cast<const Platform::CreateStruct*>(lParam);
        Platform::SetWindowUserData(window, create->createParam);
        return 0;
    }
    auto* manager = static_cast<CWin32TimerManager*>(Platform::GetWindowUserData(window));
    if (!manager || message != WM_TIMER)
        return Platform::DefWindowProc(window, message, wParam, lParam);
    manager->onTimer(int(wParam));
    return 0;
}

void CWin32TimerManager::onTimer(int timerId)
{
    // One-shot: the window timer repeats until killed.
    Platform::KillTimer(m_window, std::uintptr_t(timerId));
    auto it = m_handlers.find(timerId);
    if (it == m_handlers.end())
        return;
    // The entry is gone before the handler runs, and the handler runs from a copy, so it may set,
    // kill or stop anything, this manager included.
    TimerHandler handler = std::move(it->second);
    m_handlers.erase(it);
    handler(nullptr);
}
