#pragma once
// Inside the embedded web views: the seam between EmbeddedWebView, in the window layer, and the
// engine behind it, a module of its own (libMoxWebView.so) loaded with the first view. Linking
// WebKit into the program would cost every start its relocations (tens of megabytes of memory and
// a good part of a second) whether a page is ever shown or not.
//
// The module links GTK and WebKit but not the window layer: the few window-layer services it
// needs come in a table from the program, so there is one message queue and one window registry
// in the process. Pure helpers that hold no state (the key translation of VirtualKeys.cpp, the
// request headers) are compiled into both instead. Module and program are built together, by the same compiler: C++ types may
// cross. Only the files of this folder include it.

#include "platform/EmbeddedWebView.h"
#include "platform/MessageLoop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct _XDisplay;

namespace Platform::Detail
{

// The window-layer services the engine uses, as the program provides them.
struct WebViewServices
{
    unsigned long (*getNativeWindow)(WindowHandle window);
    _XDisplay* (*getNativeDisplay)();
    void (*synchronizeDisplay)();
    bool (*postMessage)(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);
    void (*addPollSource)(IPollSource* source);
    void (*removePollSource)(IPollSource* source);
    void (*reportPlatformError)(const std::wstring& text);
};

// One view; the operations of EmbeddedWebView.
class IWebViewEngine
{
public:
    virtual ~IWebViewEngine() = default;
    virtual void SetEmbeddedHandler(std::function<void(bool)> handler) = 0;
    virtual bool IsEmbedded() const = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual bool IsVisible() const = 0;
    virtual void SetBounds(const Rect& bounds) = 0;
    virtual Rect GetBounds() const = 0;
    virtual bool Navigate(const std::string& uri, const WebHeaders& headers) = 0;
    virtual std::string GetSource() const = 0;
    virtual void SetLoadHandler(std::function<void(const std::string&, bool)> handler) = 0;
    virtual void SetTerminatedHandler(std::function<void()> handler) = 0;
    virtual unsigned long GetNativeWindow() const = 0;
};

using CreateWebViewFunction = std::unique_ptr<IWebViewEngine> (*)(WindowHandle parent, const Rect& bounds,
                                                                  const WebViewOptions& options, WebViewStatus* status);

// The module's one exported function: takes the services (kept for the life of the process) and
// gives the view factory, or null when the module was built for another version of this seam.
inline constexpr int kWebViewModuleVersion = 2;
inline constexpr const char* kWebViewModuleEntry = "MoxWebViewModuleEntry";
using WebViewModuleEntry = CreateWebViewFunction (*)(int version, const WebViewServices* services);

} // namespace Platform::Detail
