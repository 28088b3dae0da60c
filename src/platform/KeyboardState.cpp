// The thread's key state: X key events into key messages, and the state the messages taken from
// the queue leave behind.
#include "platform/KeyboardState.h"

#include "platform/MessageQueue.h"
#include "platform/VirtualKeys.h"
#include "platform/XConnection.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>

namespace Platform::Detail
{

// The event is resolved twice: with its modifiers through XLookupString, for the text and the
// resolved keysym, and as the bare group 0, level 0 keysym. TranslateKeyEvent gets both, along
// with whether this keycode was already down at the last translation (the auto-repeat mark) and
// whether Mod1 (Alt) is held.
bool KeyboardState::Translate(Display* display, XKeyEvent& event, WindowHandle window, Message* message)
{
    char text[16] = {};
    KeySym resolved = NoSymbol;
    int length = XLookupString(&event, text, sizeof text, &resolved, nullptr);
    KeySym base = XkbKeycodeToKeysym(display, KeyCode(event.keycode), 0, 0);
    bool down = event.type == KeyPress;
    // Masked so it can index the 256-entry arrays.
    unsigned keycode = event.keycode & 0xFF;
    KeyMessage key;
    if (!TranslateKeyEvent(base, resolved, keycode, down, m_downAtTranslate[keycode], (event.state & Mod1Mask) != 0,
                           &key))
        return false;
    // Recorded only once a message is made, so a key that makes none never marks itself as
    // repeating.
    m_downAtTranslate[keycode] = down;

    char32_t character = 0;
    if (down)
    {
        if (length > 0)
            character = static_cast<unsigned char>(text[0]); // Latin-1, control characters included
        else if (resolved >= 0x01000100 && resolved <= 0x0110FFFF)
            character = char32_t(resolved - 0x01000000); // keysyms that carry a code point
    }
    *message = Message{window,   key.message, key.virtualKey, LParam(key.flags), std::uint32_t(MonotonicNs() / 1000000),
                       character};
    return true;
}

// Only key messages count. The keycode is rebuilt from the scan code in bits 16 to 23 of lParam
// plus 8, the reverse of the offset the scan code carries.
void KeyboardState::NoteTaken(const Message& message)
{
    bool down = message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN;
    if (!down && message.message != WM_KEYUP && message.message != WM_SYSKEYUP)
        return;
    unsigned keycode = ((std::uint32_t(message.lParam) >> 16) & 0xFF) + 8;
    // Scan codes 248 to 255 would give keycodes 256 to 263, past the arrays, so they are ignored.
    if (keycode > 255)
        return;
    auto virtualKey = std::uint8_t(message.wParam);
    if (down)
    {
        // Only the first press flips the toggle. Repeats taken while the key is held find it
        // already in m_keyDown.
        if (!m_keyDown[keycode])
            m_toggled[virtualKey] ^= 1;
        m_keyDown[keycode] = virtualKey;
    }
    else
    {
        m_keyDown[keycode] = 0;
    }
}

std::int16_t KeyboardState::State(int virtualKey, XConnection& connection)
{
    // Anything outside 1 to 255 reads as up and untoggled.
    if (virtualKey <= 0 || virtualKey > 255)
        return 0;
    // Down reads as 0xFF80, as Windows answers: callers test the sign or any of the high bits.
    std::uint16_t state = 0;
    // Keyed by keycode, so the virtual key reads down if any physical key that makes it is held.
    for (std::uint8_t held : m_keyDown)
        if (held == virtualKey)
            state = 0xFF80;
    const char* indicator = virtualKey == VK_SCROLL    ? "Scroll Lock"
                            : virtualKey == VK_NUMLOCK ? "Num Lock"
                            : virtualKey == VK_CAPITAL ? "Caps Lock"
                                                       : nullptr;
    if (indicator)
    {
        Display* display = connection.Open();
        Bool on = False;
        // With no display or a broken connection, the lock key reads as not toggled.
        if (display && !connection.Broken())
        {
            XkbGetNamedIndicator(display, connection.Intern(indicator), nullptr, &on, nullptr, nullptr);
            if (on)
                state |= 1;
        }
    }
    else if (m_toggled[std::size_t(virtualKey)])
    {
        state |= 1;
    }
    return std::int16_t(state);
}

} // namespace Platform::Detail
