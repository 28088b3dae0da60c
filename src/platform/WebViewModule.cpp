// The entry of libMoxWebView.so, and the window-layer functions the engine calls, defined here as
// calls into the program's own (WebViewEngine.h): the module has no window layer of its own.

#include "platform/MessageLoop.h"
#include "platform/PlatformErrors.h"
#include "platform/WebViewEngine.h"
#include "platform/Window.h"

namespace Platform
{

std::unique_ptr<Detail::IWebViewEngine> CreateWebKitView(WindowHandle parent, const Rect& bounds,
                                                         const WebViewOptions& options, WebViewStatus* status);

namespace
{
const Detail::WebViewServices* g_services = nullptr;
}

unsigned long GetNativeWindow(WindowHandle window)
{
    return g_services->getNativeWindow(window);
}
_XDisplay* GetNativeDisplay()
{
    return g_services->getNativeDisplay();
}
void SynchronizeDisplay()
{
    g_services->synchronizeDisplay();
}
bool PostMessage(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)
{
    return g_services->postMessage(window, message, wParam, lParam);
}
void AddPollSource(IPollSource* source)
{
    g_services->addPollSource(source);
}
void RemovePollSource(IPollSource* source)
{
    g_services->removePollSource(source);
}
void ReportPlatformError(const std::wstring& text)
{
    g_services->reportPlatformError(text);
}

} // namespace Platform

extern "C" __attribute__((visibility("default"))) Platform::Detail::CreateWebViewFunction
MoxWebViewModuleEntry(int version, const Platform::Detail::WebViewServices* services)
{
    if (version != Platform::Detail::kWebViewModuleVersion || !services)
        return nullptr;
    Platform::g_services = services;
    return &Platform::CreateWebKitView;
}
