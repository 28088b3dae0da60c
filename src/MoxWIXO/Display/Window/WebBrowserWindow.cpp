#include "MoxWIXO/Display/Window/WebBrowserWindow.h"

#include "MoxLogManager/LogMessage.h"
#include "common/FileVersionInfo.h"
#include "common/Saturate.h"
#include "common/StringUtils.h"
#include "platform/DeviceContext.h"
#include "platform/EmbeddedWebView.h"

namespace MoxWixo
{
namespace
{

// Where the engine's failure lines send the reader.
constexpr const wchar_t* kEngineHelp = L" (See https://webkitgtk.org/)";

struct EngineSettings
{
    std::string dataFolder;
    bool hardwareAcceleration = true;
    std::optional<CWebBrowserWindow::CMachineFacts> machine;
};

EngineSettings& engineSettings()
{
    static EngineSettings settings;
    return settings;
}

Platform::WebViewOptions engineOptions()
{
    Platform::WebViewOptions options;
    options.dataDirectory = engineSettings().dataFolder;
    options.hardwareAcceleration = engineSettings().hardwareAcceleration;
    options.scriptDialogs = true; // the engine's own dialogs, as the newer engine is set up
    return options;
}

// The legacy control's positions: each product formed in single precision and truncated.
std::int32_t truncatedProduct(std::int32_t value, float factor)
{
    return RoundToInt32Saturated(float(value) * factor);
}

// Adds a header whose value can be sent; one that cannot (a line break or another control
// character in a serial number or version text) is left out rather than sent cut or changed.
void addHeader(std::map<std::string, std::string>& headers, const std::string& name, const std::string& value)
{
    if (Platform::IsSendableHeader(name, value))
        headers[name] = value;
}

} // namespace

CWebBrowserWindow::CWebBrowserWindow(std::int32_t id, const CRectangle& rectangle, float scaleX, float scaleY,
                                     const std::string& address, bool navigateOnShow,
                                     Platform::WindowHandle parentWindow, bool legacy)
    : m_id(id), m_address(address), m_navigateOnShow(navigateOnShow), m_parentWindow(parentWindow),
      m_rectangle(rectangle), m_scaleX(scaleX), m_scaleY(scaleY), m_legacy(legacy)
{
    embedWebBrowser();
}

// The engine goes first, and with it every handler that refers to this browser: a completion
// that arrives after the browser was deleted (by a command, with its tab or with the window)
// finds nothing to call.
CWebBrowserWindow::~CWebBrowserWindow()
{
    m_engine.reset();
}

void CWebBrowserWindow::SetDataFolder(const std::wstring& folder)
{
    engineSettings().dataFolder = WideToUtf8(folder);
}

void CWebBrowserWindow::SetHardwareAcceleration(bool enabled)
{
    engineSettings().hardwareAcceleration = enabled;
}

void CWebBrowserWindow::SetMachineFacts(const std::optional<CMachineFacts>& facts)
{
    engineSettings().machine = facts;
}

void CWebBrowserWindow::embedWebBrowser()
{
    Platform::WebViewStatus status = Platform::WebViewStatus::ViewFailed;
    if (!m_legacy)
    {
        m_engine =
            Platform::EmbeddedWebView::Create(m_parentWindow, scaledRectangle().ToRect(), engineOptions(), &status);
        if (status == Platform::WebViewStatus::EngineUnavailable)
        {
            MOX_LOG(LogLevelCritical,
                    std::wstring(L"FALLING BACK TO USING IE. Error in WebView2 embedBrowser: failure result creating "
                                 L"environment. Is WebView2 runtime installed?") +
                        kEngineHelp);
            m_legacy = true;
            embedWebBrowser();
            return;
        }
        if (!m_engine)
        {
            MOX_LOG(LogLevelCritical,
                    std::wstring(L"Error in WebView2 embedBrowser: failure result creating core controller. Is "
                                 L"WebView2 runtime installed?") +
                        kEngineHelp);
            return;
        }
        // The controller counts as created once the page's window is embedded, which the message
        // loop reports a little later. The handler goes with the engine.
        m_engine->SetEmbeddedHandler([this](bool created) {
            if (!created)
            {
                MOX_LOG(LogLevelCritical,
                        std::wstring(L"Error in WebView2 embedBrowser: null webView2. Unable to create webView2 "
                                     L"controller from callback. Is WebView2 runtime installed?") +
                            kEngineHelp);
                m_engine.reset(); // last: it owns this handler
                return;
            }
            m_ready = true;
            // Context menus off, script dialogs on, developer tools off, scripts on: set at
            // creation. The page is not loaded here, and it stays invisible until the next Show.
            placeEngine(scaledRectangle());
            m_engine->SetVisible(false);
        });
        return;
    }

    m_engine = Platform::EmbeddedWebView::Create(m_parentWindow, scaledRectangle().ToRect(), engineOptions(), &status);
    if (status == Platform::WebViewStatus::EngineUnavailable)
    {
        MOX_LOG(LogLevelCritical, L"Error in WebView embedWebBrowser: Unable to create class factory");
        return;
    }
    if (!m_engine)
    {
        MOX_LOG(LogLevelCritical, L"Error in WebView embedWebBrowser: Unable to create browser object");
        return;
    }
    // The legacy control is usable at once; it shows nothing until its show verb.
    m_ready = true;
}

bool CWebBrowserWindow::HasEngine() const
{
    return m_engine && m_ready;
}

CRectangle CWebBrowserWindow::scaledRectangle() const
{
    return CScale(m_scaleX, m_scaleY).ScaleRectangle(m_rectangle);
}

void CWebBrowserWindow::placeEngine(const CRectangle& deviceRectangle)
{
    m_engine->SetBounds(deviceRectangle.ToRect());
}

bool CWebBrowserWindow::Show()
{
    if (!HasEngine())
        return false;
    if (m_legacy)
    {
        // The show verb with the scaled rectangle, then the control's own positioning.
        placeEngine(scaledRectangle());
        m_engine->SetVisible(true);
        SetScale(m_scaleX, m_scaleY);
        if (m_navigateOnShow)
            OpenUrl(AddScheme(m_address));
        return true;
    }
    m_engine->SetVisible(true);
    SetScale(m_scaleX, m_scaleY);
    // A page not loaded at creation (the engine was not ready then) is loaded now.
    if (m_navigateOnShow || m_engine->GetSource() == "about:blank")
        OpenUrl(AddScheme(m_address));
    return true;
}

void CWebBrowserWindow::Hide()
{
    if (!HasEngine())
        return;
    if (m_legacy)
        placeEngine(scaledRectangle()); // the hide verb carries the rectangle too
    m_engine->SetVisible(false);
}

void CWebBrowserWindow::SetScale(float x, float y)
{
    // The scale is kept also while there is no engine: a browser whose engine becomes ready
    // after the window was resized is then placed by the window's current scale.
    m_scaleX = x;
    m_scaleY = y;
    if (!HasEngine())
        return;
    if (m_legacy)
    {
        Platform::Rect now = m_engine->GetBounds();
        std::int32_t left = truncatedProduct(m_rectangle.GetLeft(), x);
        std::int32_t top = truncatedProduct(m_rectangle.GetTop(), y);
        std::int32_t width = truncatedProduct(m_rectangle.GetWidth(), x);
        std::int32_t height = truncatedProduct(m_rectangle.GetHeight(), y);
        if (left != now.left || top != now.top || width != SaturatedSubtract(now.right, now.left) ||
            height != SaturatedSubtract(now.bottom, now.top))
            placeEngine(CRectangle(left, top, width, height));
        return;
    }
    placeEngine(CScale(x, y).ScaleRectangle(m_rectangle));
}

bool CWebBrowserWindow::OpenUrl(const std::string& address)
{
    if (m_legacy)
    {
        if (!HasEngine())
            return false;
        Platform::WebHeaders headers;
        for (const auto& [name, value] : GetRequestHeaders())
            headers.emplace_back(name, value);
        if (!m_engine->Navigate(address, headers))
        {
            MOX_LOG(LogLevelGeneral, L"IWebBrowser2::Navigate2() returned E_INVALIDARG");
            return false;
        }
        return true;
    }
    if (!HasEngine())
    {
        MOX_LOG(LogLevelCritical, L"_webView2 is not initialized and cannot navigate.");
        return false;
    }
    if (!m_engine->Navigate(address))
    {
        MOX_LOG(LogLevelGeneral, L"_webView2::Navigate() returned E_INVALIDARG");
        return false;
    }
    return true;
}

std::string CWebBrowserWindow::AddScheme(const std::string& address)
{
    if (address.rfind("https://", 0) == 0 || address.rfind("http://", 0) == 0)
        return address;
    return "https://" + address;
}

std::map<std::string, std::string> CWebBrowserWindow::GetRequestHeaders() const
{
    std::map<std::string, std::string> headers;
    CFileVersionInfo version;
    std::wstring text;
    addHeader(headers, "x-mox-client", version.GetStringValue(text, L"ProductName") ? WideToUtf8(text) : "");
    text.clear();
    addHeader(headers, "x-mox-client-version", version.GetProductVersionText(text) ? WideToUtf8(text) : "");
    if (const std::optional<CMachineFacts>& machine = engineSettings().machine)
    {
        addHeader(headers, "x-mox-device-type", machine->DeviceType);
        addHeader(headers, "x-mox-is-mox-device", machine->IsMakerDevice ? "true" : "false");
        addHeader(headers, "x-mox-platform", machine->Platform);
        if (!machine->SerialNumber.empty())
            addHeader(headers, "x-mox-serial-number", machine->SerialNumber);
    }
    addHeader(headers, "x-mox-pixel-density",
              std::to_string(Platform::kLogPixels) + "x" + std::to_string(Platform::kLogPixels));
    CRectangle viewport = scaledRectangle();
    addHeader(headers, "x-mox-viewport-size",
              std::to_string(viewport.GetWidth()) + "x" + std::to_string(viewport.GetHeight()));
    return headers;
}

} // namespace MoxWixo
