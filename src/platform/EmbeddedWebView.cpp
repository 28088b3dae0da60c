// The embedded web view as the program sees it: the engine module is loaded with the first view
// and every operation goes to the engine (WebViewEngine.h).

#include "platform/EmbeddedWebView.h"

#include "platform/PlatformErrors.h"
#include "platform/WebViewEngine.h"
#include "platform/Window.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

namespace Platform
{
namespace
{

// Program functions handed to the module entry together with the version. They are a
// namespace-scope constant, so the pointer given to the module stays valid for the life of the
// process.
const Detail::WebViewServices kServices = {
    &GetNativeWindow, &GetNativeDisplay, &SynchronizeDisplay,  &PostMessage,
    &AddPollSource,   &RemovePollSource, &ReportPlatformError,
};

std::wstring widen(const std::string& text)
{
    // Copies each byte to one wide character, with no decoding.
    return std::wstring(text.begin(), text.end());
}

// The module next to the program first (an installed program), then the one of the build.
std::vector<std::string> moduleCandidates()
{
    std::vector<std::string> candidates;
    char path[PATH_MAX];
    // readlink does not add a terminating NUL, so only the returned length is used and one byte of
    // the buffer is held back. A failure (-1) or an empty result leaves only the build path as a
    // candidate.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0)
    {
        std::string program(path, std::size_t(length));
        // Keeps everything up to and including the last slash, so /a/b/prog gives
        // /a/b/libMoxWebView.so.
        candidates.push_back(program.substr(0, program.rfind('/') + 1) + "libMoxWebView.so");
    }
#ifdef MOX_WEBVIEW_MODULE
    candidates.push_back(MOX_WEBVIEW_MODULE);
#endif
    return candidates;
}

// Loaded once and kept: GTK, once started, stays for the life of the process. A failed load is
// tried again at the next view.
Detail::CreateWebViewFunction loadEngine()
{
    // The mutex serialises concurrent first calls, and create caches the entry so later views skip
    // dlopen. A null create means the loading is tried again on the next call.
    static std::mutex lock;
    static Detail::CreateWebViewFunction create = nullptr;
    std::lock_guard guard(lock);
    if (create)
        return create;
    std::string reasons;
    for (const std::string& candidate : moduleCandidates())
    {
        // Missing or unreadable files are skipped without a reason, so when no module is found at
        // all the report ends in " (not found)".
        if (access(candidate.c_str(), R_OK) != 0)
            continue;
        // RTLD_NOW resolves every symbol at once, so an unresolved one fails here rather than at a
        // later call. RTLD_LOCAL keeps the module's symbols out of the global scope.
        void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
        {
            const char* error = dlerror();
            reasons += std::string("; ") + (error ? error : candidate);
            continue;
        }
        auto entry = reinterpret_cast<Detail::WebViewModuleEntry>(dlsym(module, Detail::kWebViewModuleEntry));
        // A missing entry symbol, or a null result from the entry, means the module is closed and
        // the next candidate is tried. A module whose entry succeeds is never closed.
        create = entry ? entry(Detail::kWebViewModuleVersion, &kServices) : nullptr;
        if (create)
            return create;
        reasons += "; " + candidate + " is not this program's engine";
        dlclose(module);
    }
    // Each reason starts with "; ", so they read as a list after the message.
    ReportPlatformError(L"web view: the engine libMoxWebView.so cannot be loaded" +
                        (reasons.empty() ? std::wstring(L" (not found)") : widen(reasons)));
    return nullptr;
}

} // namespace

std::unique_ptr<EmbeddedWebView> EmbeddedWebView::Create(WindowHandle parent, const Rect& bounds,
                                                         const WebViewOptions& options, WebViewStatus* status)
{
    // Starts as ViewFailed so that every early return below leaves a reason; the engine's create
    // may overwrite it.
    if (status)
        *status = WebViewStatus::ViewFailed;
    // A parent of this thread first: the engine is not loaded for nothing.
    if (!Platform::GetNativeWindow(parent))
        return nullptr;
    Detail::CreateWebViewFunction create = loadEngine();
    if (!create)
    {
        if (status)
            *status = WebViewStatus::EngineUnavailable;
        return nullptr;
    }
    std::unique_ptr<Detail::IWebViewEngine> engine = create(parent, bounds, options, status);
    if (!engine)
        return nullptr;
    // Uses new rather than make_unique because the constructor is private.
    return std::unique_ptr<EmbeddedWebView>(new EmbeddedWebView(std::move(engine)));
}

EmbeddedWebView::EmbeddedWebView(std::unique_ptr<Detail::IWebViewEngine> engine) : m_engine(std::move(engine)) {}

EmbeddedWebView::~EmbeddedWebView() = default;

void EmbeddedWebView::SetEmbeddedHandler(std::function<void(bool)> handler)
{
    // This and the members below forward to the engine; m_engine is not null, because Create
    // returns null instead of making a view without one.
    m_engine->SetEmbeddedHandler(std::move(handler));
}
bool EmbeddedWebView::IsEmbedded() const
{
    return m_engine->IsEmbedded();
}
void EmbeddedWebView::SetVisible(bool visible)
{
    m_engine->SetVisible(visible);
}
bool EmbeddedWebView::IsVisible() const
{
    return m_engine->IsVisible();
}
void EmbeddedWebView::SetBounds(const Rect& bounds)
{
    m_engine->SetBounds(bounds);
}
Rect EmbeddedWebView::GetBounds() const
{
    return m_engine->GetBounds();
}
bool EmbeddedWebView::Navigate(const std::string& uri, const WebHeaders& headers)
{
    return m_engine->Navigate(uri, headers);
}
std::string EmbeddedWebView::GetSource() const
{
    return m_engine->GetSource();
}
void EmbeddedWebView::SetLoadHandler(std::function<void(const std::string&, bool)> handler)
{
    m_engine->SetLoadHandler(std::move(handler));
}
void EmbeddedWebView::SetTerminatedHandler(std::function<void()> handler)
{
    m_engine->SetTerminatedHandler(std::move(handler));
}
unsigned long EmbeddedWebView::GetNativeWindow() const
{
    return m_engine->GetNativeWindow();
}

std::vector<pid_t> WebEngineProcesses()
{
    // Descendants of this process (the sandbox puts a launcher or two between) whose command
    // name is one of WebKit's.
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, std::string> names;
    if (DIR* proc = opendir("/proc"))
    {
        while (dirent* entry = readdir(proc))
        {
            char* end = nullptr;
            long pid = std::strtol(entry->d_name, &end, 10);
            if (*end != '\0' || pid <= 0)
                continue;
            std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
            std::string line;
            if (!std::getline(stat, line))
                continue;
            // The name lies between the first '(' and the last ')', because a name can itself hold
            // parentheses. After ')' come a space, a one-letter state and a space, so the parent
            // pid starts at close + 4. For example, "123 (WebKitWebProces) S 120 ..." gives parent
            // 120.
            std::size_t open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close + 4 > line.size())
                continue;
            names[pid_t(pid)] = line.substr(open + 1, close - open - 1);
            parents[pid_t(pid)] = pid_t(std::strtol(line.c_str() + close + 4, nullptr, 10));
        }
        closedir(proc);
    }
    std::vector<pid_t> result;
    pid_t self = getpid();
    for (const auto& [pid, name] : names)
    {
        // rfind at position 0 is a prefix test: only names that begin with "WebKit" count.
        if (name.rfind("WebKit", 0) != 0)
            continue;
        // Climbs until pid 1 or a pid with no entry, which yields 0, so a match at any depth
        // counts. A process that vanished between readdir and the stat read has no entry and ends
        // the climb.
        for (pid_t p = parents[pid]; p > 1; p = parents.count(p) ? parents[p] : 0)
            if (p == self)
            {
                result.push_back(pid);
                break;
            }
    }
    return result;
}

} // namespace Platform
