#pragma once
// A web page the display server placed in a tab: a browser laid over the main window at a
// rectangle in design coordinates, shown and hidden with its tab and scaled with the window.
//
// There is one engine here, WebKitGTK (platform/EmbeddedWebView.h). The legacy flag picks the
// observable behaviour of the older control: it is ready at once, its navigations carry the
// station's request headers, it is positioned with truncated products and its hide and show
// carry the rectangle. Without the flag the browser behaves as the newer engine does: it becomes
// ready a little after creation (a page asked for before that is loaded at the first showing),
// and its navigations carry no headers.
//
// Window thread only.

#include "window/Rectangle.h"
#include "window/Scale.h"

#include "platform/WindowMessages.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Platform
{
class EmbeddedWebView;
}

namespace MoxWixo
{

class CWebBrowserWindow
{
public:
    // What the station's headers tell a page about the machine, in UTF-8. The application, which
    // knows the machine, hands them over; the display knows nothing of the machine itself.
    struct CMachineFacts
    {
        std::string DeviceType;     // the platform's name
        bool IsMakerDevice = false; // the maker's own hardware
        std::string Platform;       // the platform's description
        std::string SerialNumber;   // empty when the machine has none
    };

    CWebBrowserWindow(std::int32_t id, const CRectangle& rectangle, float scaleX, float scaleY,
                      const std::string& address, bool navigateOnShow, Platform::WindowHandle parentWindow,
                      bool legacy);
    ~CWebBrowserWindow();
    CWebBrowserWindow(const CWebBrowserWindow&) = delete;
    CWebBrowserWindow& operator=(const CWebBrowserWindow&) = delete;

    // Makes the engine (the constructor does); failures are logged and leave the browser without
    // one.
    void embedWebBrowser();

    // Visible at the scaled rectangle, loading the page when due; true when the engine took it.
    bool Show();
    void Hide();
    // Repositions the browser for a new window scale and keeps the scale.
    void SetScale(float x, float y);
    // Navigates; true when the engine accepted the address.
    bool OpenUrl(const std::string& address);
    // The address as it is when it begins with "https://" or "http://", else behind "https://".
    static std::string AddScheme(const std::string& address);
    // The headers that describe the station, by name; the legacy engine's navigations carry them.
    std::map<std::string, std::string> GetRequestHeaders() const;

    std::int32_t GetId() const { return m_id; }
    const std::string& GetAddress() const { return m_address; }
    bool IsNavigateOnShow() const { return m_navigateOnShow; }
    const CRectangle& GetRectangle() const { return m_rectangle; }
    CScale GetScale() const { return CScale(m_scaleX, m_scaleY); }
    bool IsLegacy() const { return m_legacy; }
    // Whether the engine can be used: at once for the legacy engine, once ready for the other.
    bool HasEngine() const;
    // The engine, for tests; null while there is none.
    Platform::EmbeddedWebView* GetEngine() const { return m_engine.get(); }

    // Where every browser keeps cookies, storage and caches (set once at start, before the first
    // browser; empty keeps nothing on disk). Hardware acceleration false draws pages without the
    // GPU.
    static void SetDataFolder(const std::wstring& folder);
    static void SetHardwareAcceleration(bool enabled);
    // The machine every browser's headers describe (set at start, before the first browser);
    // without it the headers say nothing of the machine.
    static void SetMachineFacts(const std::optional<CMachineFacts>& facts);

private:
    CRectangle scaledRectangle() const;
    void placeEngine(const CRectangle& deviceRectangle);

    std::int32_t m_id;
    std::string m_address;
    bool m_navigateOnShow;
    Platform::WindowHandle m_parentWindow;
    CRectangle m_rectangle;
    float m_scaleX;
    float m_scaleY;
    bool m_legacy;
    // The engine stands in for the legacy control and for the newer engine's controller and web
    // view; ready tells whether the latter two exist yet.
    std::unique_ptr<Platform::EmbeddedWebView> m_engine;
    bool m_ready = false;
};

} // namespace MoxWixo
