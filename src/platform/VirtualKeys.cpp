/*
 * Translates between X keysyms and Win32-style virtual-key codes in both directions, and turns an
 * X key press or release into the key message a Windows window would receive. Letters, digits,
 * keypad digits and F1–F24 map by arithmetic on their contiguous ranges. Every other key goes
 * through kTable, searched in order. TranslateKeyEvent chooses which keysym names the key, maps it
 * with VirtualKeyFromKeysym and IsExtendedKeysym, and packs the press state into the message's
 * flags.
 */
#include "platform/VirtualKeys.h"

#include "platform/WindowMessages.h"

#include <X11/keysym.h>

namespace Platform
{
namespace
{

struct KeysymVirtualKey
{
    unsigned long keysym;
    std::uint8_t virtualKey;
};

// Keys whose keysym is not a letter, a digit or a function key. The first row for a virtual key
// is the one synthetic input uses.
constexpr KeysymVirtualKey kTable[] = {
    {XK_BackSpace, VK_BACK},
    {XK_Tab, VK_TAB},
    {XK_ISO_Left_Tab, VK_TAB},
    {XK_Return, VK_RETURN},
    {XK_Shift_L, VK_SHIFT},
    {XK_Shift_R, VK_SHIFT},
    {XK_Control_L, VK_CONTROL},
    {XK_Control_R, VK_CONTROL},
    {XK_Alt_L, VK_MENU},
    {XK_Alt_R, VK_MENU},
    {XK_Meta_L, VK_MENU},
    {XK_ISO_Level3_Shift, VK_MENU},
    {XK_Pause, VK_PAUSE},
    {XK_Break, VK_PAUSE},
    {XK_Caps_Lock, VK_CAPITAL},
    {XK_Escape, VK_ESCAPE},
    {XK_space, VK_SPACE},
    {XK_Prior, VK_PRIOR},
    {XK_Next, VK_NEXT},
    {XK_End, VK_END},
    {XK_Home, VK_HOME},
    {XK_Left, VK_LEFT},
    {XK_Up, VK_UP},
    {XK_Right, VK_RIGHT},
    {XK_Down, VK_DOWN},
    {XK_Print, VK_SNAPSHOT},
    {XK_Sys_Req, VK_SNAPSHOT},
    {XK_Insert, VK_INSERT},
    {XK_Delete, VK_DELETE},
    {XK_Super_L, VK_LWIN},
    {XK_Super_R, VK_RWIN},
    {XK_Menu, VK_APPS},
    {XK_Num_Lock, VK_NUMLOCK},
    {XK_Scroll_Lock, VK_SCROLL},
    // Keypad with Num Lock off: the navigation keys, not extended.
    {XK_KP_Enter, VK_RETURN},
    {XK_KP_Home, VK_HOME},
    {XK_KP_Up, VK_UP},
    {XK_KP_Prior, VK_PRIOR},
    {XK_KP_Left, VK_LEFT},
    {XK_KP_Begin, VK_CLEAR},
    {XK_KP_Right, VK_RIGHT},
    {XK_KP_End, VK_END},
    {XK_KP_Down, VK_DOWN},
    {XK_KP_Next, VK_NEXT},
    {XK_KP_Insert, VK_INSERT},
    {XK_KP_Delete, VK_DELETE},
    {XK_KP_Multiply, VK_MULTIPLY},
    {XK_KP_Add, VK_ADD},
    {XK_KP_Separator, VK_SEPARATOR},
    {XK_KP_Subtract, VK_SUBTRACT},
    {XK_KP_Decimal, VK_DECIMAL},
    {XK_KP_Divide, VK_DIVIDE},
    {XK_semicolon, VK_OEM_1},
    {XK_colon, VK_OEM_1},
    {XK_equal, VK_OEM_PLUS},
    {XK_plus, VK_OEM_PLUS},
    {XK_comma, VK_OEM_COMMA},
    {XK_less, VK_OEM_COMMA},
    {XK_minus, VK_OEM_MINUS},
    {XK_underscore, VK_OEM_MINUS},
    {XK_period, VK_OEM_PERIOD},
    {XK_greater, VK_OEM_PERIOD},
    {XK_slash, VK_OEM_2},
    {XK_question, VK_OEM_2},
    {XK_grave, VK_OEM_3},
    {XK_asciitilde, VK_OEM_3},
    {XK_bracketleft, VK_OEM_4},
    {XK_braceleft, VK_OEM_4},
    {XK_backslash, VK_OEM_5},
    {XK_bar, VK_OEM_5},
    {XK_bracketright, VK_OEM_6},
    {XK_braceright, VK_OEM_6},
    {XK_apostrophe, VK_OEM_7},
    {XK_quotedbl, VK_OEM_7},
};

// Keypad keysyms form one contiguous range, so both meanings of a key under Num Lock, such as
// XK_KP_End and XK_KP_1, fall inside it.
bool IsKeypadKeysym(unsigned long keysym)
{
    return keysym >= XK_KP_Space && keysym <= XK_KP_Equal;
}

} // namespace

std::uint8_t VirtualKeyFromKeysym(unsigned long keysym)
{
    // Latin letter and digit keysyms equal their ASCII codes, so lowercase is shifted onto the
    // uppercase code: XK_c gives 'A' + 2 = 'C'.
    if (keysym >= XK_a && keysym <= XK_z)
        return std::uint8_t('A' + (keysym - XK_a));
    if (keysym >= XK_A && keysym <= XK_Z)
        return std::uint8_t(keysym);
    if (keysym >= XK_0 && keysym <= XK_9)
        return std::uint8_t(keysym);
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
        return std::uint8_t(VK_NUMPAD0 + (keysym - XK_KP_0));
    // F-key keysyms are contiguous: XK_F10 gives VK_F1 + 9 = 0x79, which is VK_F10.
    if (keysym >= XK_F1 && keysym <= XK_F24)
        return std::uint8_t(VK_F1 + (keysym - XK_F1));
    // A keysym found in no range and no row, including 0, yields 0.
    for (const auto& row : kTable)
        if (row.keysym == keysym)
            return row.virtualKey;
    return 0;
}

bool IsExtendedKeysym(unsigned long keysym)
{
    switch (keysym)
    {
    case XK_Prior:
    case XK_Next:
    case XK_End:
    case XK_Home:
    case XK_Left:
    case XK_Up:
    case XK_Right:
    case XK_Down:
    case XK_Insert:
    case XK_Delete:
    case XK_Print:
    case XK_Sys_Req:
    case XK_Control_R:
    case XK_Alt_R:
    case XK_ISO_Level3_Shift:
    case XK_Super_L:
    case XK_Super_R:
    case XK_Menu:
    case XK_Num_Lock:
    case XK_KP_Enter:
    case XK_KP_Divide:
    case XK_Break:
        return true;
    default:
        return false;
    }
}

unsigned long KeysymFromVirtualKey(std::uint8_t virtualKey)
{
    // Letters map back to lowercase keysyms, so 'C' gives XK_c.
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        return XK_a + (virtualKey - 'A');
    if (virtualKey >= '0' && virtualKey <= '9')
        return virtualKey;
    if (virtualKey >= VK_NUMPAD0 && virtualKey <= VK_NUMPAD0 + 9)
        return XK_KP_0 + (virtualKey - VK_NUMPAD0);
    if (virtualKey >= VK_F1 && virtualKey <= VK_F1 + 23)
        return XK_F1 + (virtualKey - VK_F1);
    // Several keysyms share a virtual key, and the first row wins: VK_TAB gives XK_Tab and
    // VK_RETURN gives XK_Return, never their alternatives.
    for (const auto& row : kTable)
        if (row.virtualKey == virtualKey)
            return row.keysym;
    return 0;
}

bool TranslateKeyEvent(unsigned long base, unsigned long resolved, unsigned keycode, bool down, bool wasDown,
                       bool altHeld, KeyMessage* out)
{
    // The resolved keysym is used only on the keypad. Base XK_KP_End with resolved XK_KP_1 gives
    // VK_NUMPAD0 + 1. Shifted a (base XK_a, resolved XK_A) stays on base.
    const unsigned long chosen = (IsKeypadKeysym(base) || IsKeypadKeysym(resolved)) && resolved != 0 ? resolved : base;
    std::uint8_t virtualKey = VirtualKeyFromKeysym(chosen);
    // A base keysym with no virtual key falls back to the resolved one: XK_dead_acute with
    // XK_apostrophe gives VK_OEM_7. When resolved is 0 this also yields 0, and *out is left
    // untouched.
    if (!virtualKey)
        virtualKey = VirtualKeyFromKeysym(resolved);
    if (!virtualKey)
        return false;
    // Pressing Alt sets the Alt context itself, but releasing it does not unless altHeld is set.
    // That is why an Alt release posts WM_KEYUP.
    const bool alt = altHeld || (down && virtualKey == VK_MENU);
    const bool system = alt || virtualKey == VK_F10;
    std::uint32_t flags = 1;                            // repeat count
    // X keycodes sit 8 above the scan code, so keycode 38 puts 30 into bits 16–23.
    flags |= std::uint32_t((keycode - 8) & 0xFF) << 16; // scan code
    // The extended flag follows the chosen keysym: keypad Enter is flagged, while XK_Return is
    // not.
    if (IsExtendedKeysym(chosen))
        flags |= 1u << 24;
    if (alt)
        flags |= 1u << 29; // context: Alt is held
    // A release always sets the previous-state bit. A press sets it only for a repeat of a key
    // already down.
    if (!down || wasDown)
        flags |= 1u << 30; // previous state: was down
    if (!down)
        flags |= 1u << 31; // transition: released
    out->message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    out->virtualKey = virtualKey;
    out->flags = flags;
    return true;
}

} // namespace Platform
