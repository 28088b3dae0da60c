/*
 * Tests the event argument classes and two window helpers. Mouse arguments are built from button
 * flags and a packed position, and keyboard arguments split the key message's packed flags into
 * fields. The graphics log formats text only while a callback is set. A scoped font puts back the
 * previous font when it ends. g_texts is shared by the log test, which clears the callback at its
 * end.
 */
#include "window/GdiFont.h"
#include "window/GraphicsLog.h"
#include "window/KeyboardEventArgs.h"
#include "window/MouseEventArgs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

TEST(EventArgs, MouseArgumentsTakeTheButtonsAndTheSignedPosition)
{
    struct Case
    {
        Platform::WParam flags;
        std::uint32_t button;
    };
    const Case cases[] = {
        {MK_RBUTTON | MK_SHIFT, CMouseEventArgs::kRight},
        {MK_LBUTTON | MK_CONTROL, CMouseEventArgs::kLeft},
        {MK_MBUTTON, CMouseEventArgs::kMiddle},
        {MK_XBUTTON1 | MK_XBUTTON2, CMouseEventArgs::kExtra1 | CMouseEventArgs::kExtra2},
        {0, 0},
    };
    for (const Case& c : cases)
    {
        // MakeLParam packs -5 and 300. GetX must give back the negative x with its sign.
        CMouseEventArgs args(c.flags, Platform::MakeLParam(-5, 300), 1);
        EXPECT_EQ(args.GetButton(), c.button);
        EXPECT_EQ(args.GetClicks(), 1);
        EXPECT_EQ(args.GetDelta(), 0);
        EXPECT_EQ(args.GetX(), -5);
        EXPECT_EQ(args.GetY(), 300);
    }
    CMouseEventArgs copy = CMouseEventArgs(CMouseEventArgs::kLeft, 2, 0, 7, 8);
    EXPECT_EQ(copy.GetButton(), CMouseEventArgs::kLeft);
    EXPECT_EQ(copy.GetClicks(), 2);
}

TEST(EventArgs, KeyboardArgumentsSplitTheKeyMessageFlags)
{
    // Repeat count 1, scan code 28, only the previous-state bit of the flag bits.
    CKeyboardEventArgs args(0x0D, Platform::LParam(1 | 28 << 16 | 1 << 30));
    EXPECT_EQ(args.GetKeyCode(), 0x0Du);
    EXPECT_EQ(args.GetRepeatCount(), 1u);
    EXPECT_EQ(args.GetScanCode(), 28u);
    EXPECT_FALSE(args.IsExtended());
    EXPECT_FALSE(args.GetContext());
    EXPECT_TRUE(args.GetPreviousState());
    EXPECT_FALSE(args.GetTransition());

    CKeyboardEventArgs released(
        0x2E, Platform::LParam(std::uint32_t(1 | 0x53 << 16 | 1u << 24 | 1u << 29 | 1u << 30 | 1u << 31)));
    EXPECT_TRUE(released.IsExtended());
    EXPECT_TRUE(released.GetContext());
    EXPECT_TRUE(released.GetTransition());
    EXPECT_EQ(released.GetScanCode(), 0x53u);

    CKeyboardEventArgs empty;
    EXPECT_EQ(empty.GetKeyCode(), 0u);
    EXPECT_FALSE(empty.GetTransition());
}

std::vector<std::wstring> g_texts;
void collect(const std::wstring& text)
{
    g_texts.push_back(text);
}

TEST(GraphicsLog, FormatsIntoAtMost127Characters)
{
    // No callback is set yet, so this text is dropped. That is why only three texts are collected.
    ReportGraphicsError(L"no callback: dropped %d", 1);
    SetGraphicsLogCallback(collect);
    ReportGraphicsError(L"CWindows::Resize() - Unable to resize window. Error = %d", 1400);
    // Formats to 200 zeros. The text is cut to 127 characters.
    ReportGraphicsError(L"%0200d", 7);
    // Passed as it is, without formatting, so %d stays.
    ReportGraphicsText(L"as it is: %d");
    // Cleared so that later code logging through the shared callback does not append to g_texts.
    SetGraphicsLogCallback(nullptr);
    ASSERT_EQ(g_texts.size(), 3u);
    EXPECT_EQ(g_texts[0], L"CWindows::Resize() - Unable to resize window. Error = 1400");
    EXPECT_EQ(g_texts[1], std::wstring(126, L'0') + L"0");
    EXPECT_EQ(g_texts[1].size(), 127u);
    EXPECT_EQ(g_texts[2], L"as it is: %d");
}

// Fonts are only compared here, never used: stand-ins that point somewhere distinct.
std::shared_ptr<const Platform::Font> standInFont(const void* where)
{
    // The aliasing constructor with an empty owner: the pointer is distinct for each address but
    // owns nothing, so nothing is deleted.
    return std::shared_ptr<const Platform::Font>(std::shared_ptr<void>(), static_cast<const Platform::Font*>(where));
}

TEST(GdiFont, SelectsForItsLifeAndPutsThePreviousFontBack)
{
    int first = 0, second = 0;
    Platform::DeviceContext dc;
    dc.SelectFont(standInFont(&first));
    {
        // A background of None gives the transparent background mode.
        CGdiFont scoped(&dc, standInFont(&second), CColor(1, 2, 3), CColor::None);
        EXPECT_EQ(dc.GetFont().get(), static_cast<const void*>(&second));
        EXPECT_EQ(dc.GetBkMode(), Platform::kBkModeTransparent);
        EXPECT_EQ(dc.GetTextColor(), Platform::Rgb(1, 2, 3));
    }
    EXPECT_EQ(dc.GetFont().get(), static_cast<const void*>(&first));

    dc.SetBkMode(Platform::kBkModeOpaque);
    {
        CGdiFont scoped(&dc, standInFont(&second), CColor(0, 0, 0), CColor(9, 8, 7));
        // With a background colour, the mode is left as the context had it and only the colour is
        // set.
        EXPECT_EQ(dc.GetBkMode(), Platform::kBkModeOpaque); // left as it was
        EXPECT_EQ(dc.GetBkColor(), Platform::Rgb(9, 8, 7));
    }
    {
        CGdiFont scoped(&dc, standInFont(&second), Platform::Rgb(4, 5, 6));
        EXPECT_EQ(dc.GetBkMode(), Platform::kBkModeTransparent);
        EXPECT_EQ(dc.GetTextColor(), Platform::Rgb(4, 5, 6));
    }
    {
        // No font selected: nothing to put back.
        CGdiFont scoped(&dc, nullptr);
        dc.SelectFont(standInFont(&second));
    }
    EXPECT_EQ(dc.GetFont().get(), static_cast<const void*>(&second));
}

} // namespace
