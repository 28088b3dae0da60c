#pragma once
// Virtual-key codes (the Win32 numbers, which the keyboard handling and the protocol's key events
// are written around), their mapping from X keysyms, and a key event's key message. Compiled into
// the program and into the web-view module alike (WebViewEngine.h), whose views post the key
// messages that the window layer would.

#include <cstdint>

inline constexpr std::uint8_t VK_BACK = 0x08;
inline constexpr std::uint8_t VK_TAB = 0x09;
inline constexpr std::uint8_t VK_CLEAR = 0x0C;
inline constexpr std::uint8_t VK_RETURN = 0x0D;
inline constexpr std::uint8_t VK_SHIFT = 0x10;
inline constexpr std::uint8_t VK_CONTROL = 0x11;
inline constexpr std::uint8_t VK_MENU = 0x12;
inline constexpr std::uint8_t VK_PAUSE = 0x13;
inline constexpr std::uint8_t VK_CAPITAL = 0x14;
inline constexpr std::uint8_t VK_ESCAPE = 0x1B;
inline constexpr std::uint8_t VK_SPACE = 0x20;
inline constexpr std::uint8_t VK_PRIOR = 0x21;
inline constexpr std::uint8_t VK_NEXT = 0x22;
inline constexpr std::uint8_t VK_END = 0x23;
inline constexpr std::uint8_t VK_HOME = 0x24;
inline constexpr std::uint8_t VK_LEFT = 0x25;
inline constexpr std::uint8_t VK_UP = 0x26;
inline constexpr std::uint8_t VK_RIGHT = 0x27;
inline constexpr std::uint8_t VK_DOWN = 0x28;
inline constexpr std::uint8_t VK_SNAPSHOT = 0x2C;
inline constexpr std::uint8_t VK_INSERT = 0x2D;
inline constexpr std::uint8_t VK_DELETE = 0x2E;
// '0'..'9' and 'A'..'Z' are their own codes.
inline constexpr std::uint8_t VK_LWIN = 0x5B;
inline constexpr std::uint8_t VK_RWIN = 0x5C;
inline constexpr std::uint8_t VK_APPS = 0x5D;
inline constexpr std::uint8_t VK_NUMPAD0 = 0x60; // through VK_NUMPAD9 = 0x69
inline constexpr std::uint8_t VK_MULTIPLY = 0x6A;
inline constexpr std::uint8_t VK_ADD = 0x6B;
inline constexpr std::uint8_t VK_SEPARATOR = 0x6C;
inline constexpr std::uint8_t VK_SUBTRACT = 0x6D;
inline constexpr std::uint8_t VK_DECIMAL = 0x6E;
inline constexpr std::uint8_t VK_DIVIDE = 0x6F;
inline constexpr std::uint8_t VK_F1 = 0x70; // through VK_F24 = 0x87
inline constexpr std::uint8_t VK_F10 = 0x79;
inline constexpr std::uint8_t VK_F12 = 0x7B;
inline constexpr std::uint8_t VK_NUMLOCK = 0x90;
inline constexpr std::uint8_t VK_SCROLL = 0x91;
inline constexpr std::uint8_t VK_OEM_1 = 0xBA;    // ;:
inline constexpr std::uint8_t VK_OEM_PLUS = 0xBB; // =+
inline constexpr std::uint8_t VK_OEM_COMMA = 0xBC;
inline constexpr std::uint8_t VK_OEM_MINUS = 0xBD;
inline constexpr std::uint8_t VK_OEM_PERIOD = 0xBE;
inline constexpr std::uint8_t VK_OEM_2 = 0xBF; // /?
inline constexpr std::uint8_t VK_OEM_3 = 0xC0; // `~
inline constexpr std::uint8_t VK_OEM_4 = 0xDB; // [{
inline constexpr std::uint8_t VK_OEM_5 = 0xDC; // \|
inline constexpr std::uint8_t VK_OEM_6 = 0xDD; // ]}
inline constexpr std::uint8_t VK_OEM_7 = 0xDE; // '"

namespace Platform
{

// The virtual key of a keysym as the keyboard's current state resolves it (keypad keysyms differ
// with Num Lock); 0 when the keysym has none.
std::uint8_t VirtualKeyFromKeysym(unsigned long keysym);

// Whether Windows would flag the key as extended (bit 24 of a key message's LPARAM): the
// navigation cluster, the arrows, the right-hand modifiers, keypad Enter and Divide.
bool IsExtendedKeysym(unsigned long keysym);

// A keysym that produces the virtual key, for synthetic input; 0 when none is known.
unsigned long KeysymFromVirtualKey(std::uint8_t virtualKey);

// A key press or release as the key message the window layer posts for it.
struct KeyMessage
{
    std::uint32_t message = 0; // WM_KEYDOWN, WM_KEYUP, or WM_SYSKEYDOWN / WM_SYSKEYUP for Alt and F10
    std::uint8_t virtualKey = 0;
    // The LPARAM: repeat count 1, scan code (keycode − 8), extended key, Alt held, previous state,
    // transition.
    std::uint32_t flags = 0;
};

// The message of an X key event: `base` is the key's keysym unshifted (group 0, level 0),
// `resolved` the one the keyboard's state gives it (0 for none), `keycode` the X keycode, `down`
// a press, `wasDown` whether the key was down before the event, `altHeld` Alt among the event's
// modifiers. The virtual key names the key, not what it types: the unshifted keysym's, except on
// the keypad, whose keys change meaning with Num Lock; then the resolved one's. False, with
// nothing to post, when neither has a virtual key.
bool TranslateKeyEvent(unsigned long base, unsigned long resolved, unsigned keycode, bool down, bool wasDown,
                       bool altHeld, KeyMessage* out);

} // namespace Platform
