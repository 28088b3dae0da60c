/*
 * Answers key-state queries and injects synthetic key presses for the calling thread. GetKeyState
 * reads the state kept by the thread's queue. SendKeyboardInput opens the thread's X connection
 * and checks for XTest. It maps the virtual key to a keysym and then to that server's keycode,
 * sends a fake press or release, and flushes it out at once.
 */
#include "platform/Keyboard.h"

#include "platform/PlatformErrors.h"
#include "platform/ThreadQueue.h"
#include "platform/VirtualKeys.h"

#include <X11/extensions/XTest.h>

namespace Platform
{

std::int16_t GetKeyState(int virtualKey)
{
    return Detail::ThreadQueue::Current().KeyState(virtualKey);
}

bool SendKeyboardInput(std::uint8_t virtualKey, bool keyUp)
{
    Display* display = Detail::ThreadQueue::Current().Connection().Open();
    if (!display)
        return false;
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor))
    {
        SetLastError(ERROR_NOT_CONNECTED_TO_DISPLAY);
        return false;
    }
    unsigned long keysym = KeysymFromVirtualKey(virtualKey);
    KeyCode keycode = keysym ? XKeysymToKeycode(display, keysym) : 0;
    // A virtual key without a keysym, or a keysym that no key on the server's keymap produces,
    // fails here with ERROR_INVALID_PARAMETER.
    if (!keycode)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    XTestFakeKeyEvent(display, keycode, keyUp ? False : True, CurrentTime);
    XFlush(display);
    return true;
}

} // namespace Platform
