// The key message of a key event, as the window layer and the web views both post it.
#include "platform/VirtualKeys.h"

#include "platform/WindowMessages.h"

#include <X11/keysym.h>

#include <gtest/gtest.h>

namespace Platform
{
namespace
{

TEST(VirtualKeys, KeyEventsBecomeTheirKeyMessages)
{
    constexpr std::uint32_t kRepeat = 1, kExtended = 1u << 24, kAlt = 1u << 29, kWasDown = 1u << 30,
                            kReleased = 1u << 31;
    const struct
    {
        const char* name;
        unsigned long base, resolved;
        bool down, wasDown, altHeld;
        std::uint32_t message;
        std::uint8_t virtualKey;
        std::uint32_t flags; // without the scan code
    } cases[] = {
        // The key, not what it types: shifted "a" is still A.
        {"shifted a", XK_a, XK_A, true, false, false, WM_KEYDOWN, 'A', kRepeat},
        {"a held", XK_a, XK_a, true, true, false, WM_KEYDOWN, 'A', kRepeat | kWasDown},
        {"a released", XK_a, XK_a, false, true, false, WM_KEYUP, 'A', kRepeat | kWasDown | kReleased},
        // The keypad follows Num Lock: the resolved keysym names the key.
        {"keypad 1", XK_KP_End, XK_KP_1, true, false, false, WM_KEYDOWN, VK_NUMPAD0 + 1, kRepeat},
        {"keypad End", XK_KP_End, XK_KP_End, true, false, false, WM_KEYDOWN, VK_END, kRepeat},
        {"keypad Enter", XK_KP_Enter, XK_KP_Enter, true, false, false, WM_KEYDOWN, VK_RETURN, kRepeat | kExtended},
        {"Home", XK_Home, XK_Home, true, false, false, WM_KEYDOWN, VK_HOME, kRepeat | kExtended},
        // A key whose unshifted keysym has no virtual key falls back to the resolved one's.
        {"unknown base", XK_dead_acute, XK_apostrophe, true, false, false, WM_KEYDOWN, VK_OEM_7, kRepeat},
        // Alt and F10 are system keys; Alt held flags the context.
        {"Alt", XK_Alt_L, XK_Alt_L, true, false, false, WM_SYSKEYDOWN, VK_MENU, kRepeat | kAlt},
        {"Alt released", XK_Alt_L, XK_Alt_L, false, true, false, WM_KEYUP, VK_MENU, kRepeat | kWasDown | kReleased},
        {"Alt+x", XK_x, XK_x, true, false, true, WM_SYSKEYDOWN, 'X', kRepeat | kAlt},
        {"F10", XK_F10, XK_F10, true, false, false, WM_SYSKEYDOWN, VK_F10, kRepeat},
        {"F10 released", XK_F10, XK_F10, false, true, false, WM_SYSKEYUP, VK_F10, kRepeat | kWasDown | kReleased},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        KeyMessage key;
        ASSERT_TRUE(TranslateKeyEvent(c.base, c.resolved, 38, c.down, c.wasDown, c.altHeld, &key));
        EXPECT_EQ(key.message, c.message);
        EXPECT_EQ(key.virtualKey, c.virtualKey);
        EXPECT_EQ(key.flags, c.flags | (30u << 16)); // scan code: keycode 38 − 8
    }
    KeyMessage none;
    EXPECT_FALSE(TranslateKeyEvent(XK_dead_acute, 0, 38, true, false, false, &none));
    EXPECT_EQ(none.message, 0u);
}

} // namespace
} // namespace Platform
