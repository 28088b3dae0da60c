/*
 * Keeps process-wide font settings behind a mutex. The first InitializeFontState stores the given
 * context's vertical pixels per inch and creates a memory device context. Later calls keep those
 * values until ResetFontState restores the defaults. The context pointer handed out is owned here
 * and is destroyed by ResetFontState.
 */
#include "window/FontState.h"

#include <memory>
#include <mutex>

namespace
{

struct FontState
{
    std::mutex lock;
    std::unique_ptr<Platform::DeviceContext> memory;
    int logPixelsY = Platform::kLogPixels;
    bool set = false;
};

FontState& state()
{
    static FontState* instance = new FontState; // never destroyed: windows may outlive statics
    return *instance;
}

} // namespace

bool InitializeFontState(const Platform::DeviceContext& deviceContext)
{
    FontState& s = state();
    std::lock_guard guard(s.lock);
    // Repeat calls keep the first context's values and still report success.
    if (s.set)
        return true;
    s.logPixelsY = deviceContext.LogPixelsY();
    s.memory = std::make_unique<Platform::DeviceContext>();
    s.set = true;
    return true;
}

bool IsFontStateSet()
{
    FontState& s = state();
    std::lock_guard guard(s.lock);
    return s.set;
}

int GetFontStateLogPixelsY()
{
    FontState& s = state();
    std::lock_guard guard(s.lock);
    return s.logPixelsY;
}

Platform::DeviceContext* GetFontStateDeviceContext()
{
    FontState& s = state();
    std::lock_guard guard(s.lock);
    return s.memory.get();
}

void ResetFontState()
{
    FontState& s = state();
    std::lock_guard guard(s.lock);
    // Destroys the memory context, so pointers from GetFontStateDeviceContext no longer refer to
    // it.
    s.memory.reset();
    s.logPixelsY = Platform::kLogPixels;
    s.set = false;
}
