#pragma once
// Our side of XEmbed (the freedesktop.org embedding protocol), as little of it as a plug needs:
// a child X window of ours over the parent, into which another client (GTK) creates its plug
// window. We learn of the plug from its CreateNotify, size it to our window, tell it that it is
// embedded, active and focused, map and unmap it as its _XEMBED_INFO asks, and refuse the sizes
// it asks for itself (ours is the only size). Only the files of this folder include it.

#include "platform/WebEngineRuntime.h"

#include <X11/Xlib.h>

#include <functional>
#include <memory>

namespace Platform::Detail
{

class XEmbedSite final : public IXEventTarget
{
public:
    // A child of parentWindow (an X window of any connection) at the geometry, unmapped. Null when
    // the window cannot be made.
    static std::unique_ptr<XEmbedSite> Create(WebEngineRuntime& runtime, ::Window parentWindow, int x, int y,
                                              unsigned width, unsigned height);
    ~XEmbedSite() override;
    XEmbedSite(const XEmbedSite&) = delete;
    XEmbedSite& operator=(const XEmbedSite&) = delete;

    ::Window Window() const { return m_window; }
    ::Window Plug() const { return m_plug; }
    bool IsEmbedded() const { return m_plug != 0; }

    // Called once: true when a plug has been embedded, false when our window went away first.
    // It is called last in the handling of an event, so it may delete the site.
    void SetEmbeddedHandler(std::function<void(bool)> handler) { m_onEmbedded = std::move(handler); }
    // Called when our window was destroyed from outside (with its parent). It must not delete
    // the site.
    void SetDestroyedHandler(std::function<void()> handler) { m_onDestroyed = std::move(handler); }

    void MoveResize(int x, int y, unsigned width, unsigned height);
    void SetMapped(bool mapped);
    bool IsMapped() const { return m_mapped; }

    void HandleXEvent(const XEvent& event) override;

private:
    XEmbedSite(WebEngineRuntime& runtime, ::Window window, unsigned width, unsigned height);

    void adoptPlug(::Window plug);
    void dropPlug();
    void applyPlugInfo();
    void sendXEmbed(long message, long detail, long data1, long data2);
    void confirmPlugGeometry();
    void focusPlug();
    void finishEmbedding(bool embedded);

    WebEngineRuntime& m_runtime;
    ::Window m_window = 0;
    ::Window m_plug = 0;
    unsigned m_width = 1, m_height = 1;
    bool m_mapped = false;
    bool m_plugMapped = false;
    bool m_notified = false;
    std::function<void(bool)> m_onEmbedded;
    std::function<void()> m_onDestroyed;
};

} // namespace Platform::Detail
