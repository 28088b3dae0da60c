#pragma once
// The station's input as the main window reports it to the application: the window's mouse and
// keyboard event arguments with the ids of what lies under the pointer. Every id is -1 until set;
// the window sets the tab (and, for the mouse, the compositor, element and browser under the
// pointer), the application the station before it sends the event (InputEventMessages.h).

#include "window/KeyboardEventArgs.h"
#include "window/MouseEventArgs.h"

#include <cstdint>

namespace MoxWixo
{

// The five target ids, in the order the events carry them.
class CWixoEventTargets
{
public:
    std::int32_t GetTabId() const { return m_tabId; }
    std::int32_t GetCompositorId() const { return m_compositorId; }
    std::int32_t GetElementId() const { return m_elementId; }
    std::int32_t GetWebBrowserId() const { return m_webBrowserId; }
    std::int32_t GetStationId() const { return m_stationId; }
    void SetTabId(std::int32_t id) { m_tabId = id; }
    void SetCompositorId(std::int32_t id) { m_compositorId = id; }
    void SetElementId(std::int32_t id) { m_elementId = id; }
    void SetWebBrowserId(std::int32_t id) { m_webBrowserId = id; }
    void SetStationId(std::int32_t id) { m_stationId = id; }

private:
    std::int32_t m_tabId = -1;
    std::int32_t m_compositorId = -1;
    std::int32_t m_elementId = -1;
    std::int32_t m_webBrowserId = -1;
    std::int32_t m_stationId = -1;
};

class CWixoMouseEventArgs : public CMouseEventArgs, public CWixoEventTargets
{
public:
    CWixoMouseEventArgs() = default;
    // The button, clicks, delta and position of the window's arguments; every id -1.
    explicit CWixoMouseEventArgs(const CMouseEventArgs& args) : CMouseEventArgs(args) {}
    CWixoMouseEventArgs(const CWixoMouseEventArgs&) = default;
    CWixoMouseEventArgs& operator=(const CWixoMouseEventArgs&) = default;
};

class CWixoKeyboardEventArgs : public CKeyboardEventArgs, public CWixoEventTargets
{
public:
    CWixoKeyboardEventArgs() = default;
    // The key values of the window's arguments and the active tab; the other ids -1.
    CWixoKeyboardEventArgs(const CKeyboardEventArgs& args, std::int32_t tabId) : CKeyboardEventArgs(args)
    {
        SetTabId(tabId);
    }
    CWixoKeyboardEventArgs(const CWixoKeyboardEventArgs&) = default;
    CWixoKeyboardEventArgs& operator=(const CWixoKeyboardEventArgs&) = default;
};

} // namespace MoxWixo
