#pragma once
// MoxWixo::CTab: one tab of the main window, owning its compositors and web browsers. The tab
// control shows one tab at a time; a compositor's invalidation reaches the tab, which passes it on
// to its own subscribers (the tab control, which drops it unless the tab is the active one).
// Window thread only; the event's lock guards only its handler list.

#include "MoxWIXO/Display/Regions/Compositor.h"
#include "MoxWIXO/Display/Regions/InvalidatedEventArgs.h"
#include "MoxWIXO/Display/Window/WebBrowserWindow.h"
#include "common/Event.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace MoxWixo
{

class CTab
{
public:
    using InvalidatedEventArgs = CInvalidatedEventArgs<CTab>;
    using InvalidatedHandler = CEvent<InvalidatedEventArgs>::Handler;

    // Hidden and not notified; the name is the header text in UTF-8.
    CTab(std::int32_t id, const std::string& name);
    // The compositors, then the browser windows.
    ~CTab();
    CTab(const CTab&) = delete;
    CTab& operator=(const CTab&) = delete;

    // Takes the compositor unless it is null or its id is taken (then the caller keeps it and
    // false comes back); the tab subscribes to it and invalidates its rectangle.
    bool AddCompositor(std::unique_ptr<CCompositor>& compositor);
    // Takes the compositor out (its former rectangle invalidated) and hands it back; null when the
    // tab has none of that id.
    std::unique_ptr<CCompositor> RemoveCompositor(std::int32_t id);
    CCompositor* GetCompositor(std::int32_t id) const;
    // Takes the browser unless it is null or its id is taken; shown at once when the tab is.
    bool AddWebBrowser(std::unique_ptr<CWebBrowserWindow>& browser);
    std::unique_ptr<CWebBrowserWindow> RemoveWebBrowser(std::int32_t id);
    CWebBrowserWindow* GetWebBrowser(std::int32_t id) const;

    // By id.
    const std::map<std::int32_t, std::unique_ptr<CCompositor>>& GetCompositors() const { return m_compositors; }
    // By z-order, then id: the painting order (reversed, the hit-testing order).
    const std::map<std::int32_t, std::map<std::int32_t, CCompositor*>>& GetCompositorsByZOrder() const
    {
        return m_compositorsByZOrder;
    }
    const std::map<std::int32_t, std::unique_ptr<CWebBrowserWindow>>& GetWebBrowsers() const { return m_browsers; }

    // Raises the tab's Invalidated event with the rectangle (design coordinates).
    void Invalidate(const CRectangle& rectangle);
    void OnCompositorInvalidated(void* sender, CCompositor::InvalidatedEventArgs* args);
    void AddInvalidatedHandler(const InvalidatedHandler& handler);
    void RemoveInvalidatedHandler(const InvalidatedHandler& handler);

    std::int32_t GetId() const { return m_id; }
    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    bool IsShown() const { return m_shown; }
    void SetShown(bool shown) { m_shown = shown; }
    bool IsNotified() const { return m_notified; }
    void SetNotified(bool notified) { m_notified = notified; }

private:
    CCompositor::InvalidatedHandler compositorHandler();

    bool m_shown = false;
    bool m_notified = false;
    std::int32_t m_id;
    std::string m_name;
    std::map<std::int32_t, std::unique_ptr<CCompositor>> m_compositors;
    std::map<std::int32_t, std::map<std::int32_t, CCompositor*>> m_compositorsByZOrder;
    std::map<std::int32_t, std::unique_ptr<CWebBrowserWindow>> m_browsers;
    CEvent<InvalidatedEventArgs> m_invalidated;
};

} // namespace MoxWixo
