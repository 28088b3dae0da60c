// Captures read back what a window shows on the X server (the window paints a known pattern),
// the screen at the window's place, and rectangles of memory contexts; drawing sections of every
// kind of pixel into a context. Needs an X server (the tests run under xvfb-run).

#include "window/DibSection.h"

#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/Drawing.h"
#include "platform/WindowTestSupport.h"
#include "window/GraphicsLog.h"
#include "window/Rectangle.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace
{

using namespace Platform;
using namespace Platform::Test;

// The window's size and the pattern's size. Half of kWidth (30) is where red turns to blue.
constexpr std::int32_t kWidth = 60, kHeight = 40;

// The pattern: left half red, right half blue, a green row at the top.
std::uint32_t Pattern(int x, int y)
{
    // Colours are written as 0xFFRRGGBB, matching the Rgb values PatternProc paints, so captured
    // and expected pixels compare directly.
    if (y == 0)
        return 0xFF00FF00;
    return x < kWidth / 2 ? 0xFFC81E28 : 0xFF1428C8;
}

// Counts WM_PAINT handling, so the tests can wait for the first paint before capturing.
struct Painted
{
    int paints = 0;
};

LResult PatternProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)
{
    // The Painted pointer comes from WM_CREATE's createParam. Messages before it find no user data
    // and go to DefWindowProc.
    if (message == WM_CREATE)
        SetWindowUserData(window, reinterpret_cast<CreateStruct*>(lParam)->createParam);
    auto* painted = static_cast<Painted*>(GetWindowUserData(window));
    if (message == WM_PAINT && painted)
    {
        PaintInfo paint;
        BeginPaint(window, &paint);
        if (paint.deviceContext)
        {
            // The two halves are filled first and the green row last, over both, so row 0 is all
            // green as Pattern says.
            FillRect(*paint.deviceContext, Rect{0, 0, kWidth / 2, kHeight}, CreateSolidBrush(Rgb(0xC8, 0x1E, 0x28)));
            FillRect(*paint.deviceContext, Rect{kWidth / 2, 0, kWidth, kHeight},
                     CreateSolidBrush(Rgb(0x14, 0x28, 0xC8)));
            FillRect(*paint.deviceContext, Rect{0, 0, kWidth, 1}, CreateSolidBrush(Rgb(0, 0xFF, 0)));
        }
        EndPaint(window, paint);
        ++painted->paints;
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

WindowHandle MakePatternWindow(Painted& painted, std::int32_t x, std::int32_t y)
{
    // The static makes registration happen once per process, however many windows the tests make.
    static const bool registered = RegisterWindowClass(WindowClass(L"CapturePatternWindow", PatternProc));
    (void)registered;
    WindowCreation creation;
    creation.className = L"CapturePatternWindow";
    creation.style = kStylePopup | kStyleVisible;
    creation.x = x;
    creation.y = y;
    creation.width = kWidth;
    creation.height = kHeight;
    creation.createParam = &painted;
    return CreateWindow(creation);
}

// Compares kWidth×kHeight pixels of the section's bitmap, starting at (left, top) in the bitmap's
// own row order, with Pattern. It is false for a section without a 32-bit bitmap.
bool SectionShowsPattern(const CDIBSection& section, int left, int top)
{
    const std::shared_ptr<Bitmap>& pixels = section.GetBitmap();
    if (!pixels)
        return false;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (pixels->Row(top + y)[left + x] != Pattern(x, y))
                return false;
    return true;
}

TEST(DIBSectionCapture, WindowAndScreenShowWhatTheWindowPainted)
{
    RunOnOwnThread([] {
        Painted painted;
        WindowHandle window = MakePatternWindow(painted, 30, 20);
        ASSERT_TRUE(window);
        ASSERT_TRUE(PumpUntil([&] { return painted.paints > 0; }));
        // The server shows the paint once it has handled what was sent; captured again until then.
        CDIBSection section;
        // The server may not yet show the paint, so each attempt synchronizes the display and
        // captures again until the pattern appears.
        ASSERT_TRUE(PumpUntil([&] {
            SynchronizeDisplay();
            return section.CaptureWindow(window) && SectionShowsPattern(section, 0, 0);
        }));
        EXPECT_EQ(section.GetWidth(), kWidth);
        EXPECT_EQ(section.GetHeight(), kHeight);
        EXPECT_EQ(section.GetBitsPerPixel(), 32);

        Rect bounds;
        ASSERT_TRUE(GetWindowRect(window, &bounds));
        std::int32_t screenWidth = 0, screenHeight = 0;
        ASSERT_TRUE(GetScreenSize(&screenWidth, &screenHeight));
        CDIBSection screen;
        ASSERT_TRUE(screen.CaptureScreen());
        EXPECT_EQ(screen.GetWidth(), screenWidth);
        EXPECT_EQ(screen.GetHeight(), screenHeight);
        // The screen capture shows the pattern at the window's rectangle only while no other
        // window covers it.
        EXPECT_TRUE(SectionShowsPattern(screen, bounds.left, bounds.top));

        // A rectangle of the screen reaching past its left and top edges: black there.
        DeviceContext* screenContext = GetDC(WindowHandle());
        ASSERT_NE(screenContext, nullptr);
        CDIBSection corner;
        // Sides from (-5,-3) to (left+10, top+10) give a section left+15 wide. Screen (0,0) lands
        // at (5,3), so Row(0)[0] is off-screen black, and the window's pixel (2,5) is at (left+7,
        // top+8).
        ASSERT_TRUE(
            corner.CaptureRectangle(screenContext, CRectangle::FromSides(-5, -3, bounds.left + 10, bounds.top + 10)));
        ReleaseDC(WindowHandle(), screenContext);
        EXPECT_EQ(corner.GetWidth(), bounds.left + 15);
        EXPECT_EQ(corner.GetBitmap()->Row(0)[0], 0xFF000000u);
        EXPECT_EQ(corner.GetBitmap()->Row(3 + bounds.top)[5 + bounds.left], Pattern(0, 0));
        EXPECT_EQ(corner.GetBitmap()->Row(3 + bounds.top + 5)[5 + bounds.left + 2], Pattern(2, 5));

        DestroyWindow(window);
        // After DestroyWindow the capture fails, which shows that a failure empties a section that
        // held a picture.
        EXPECT_FALSE(section.CaptureWindow(window));
        EXPECT_EQ(section.GetBits(), nullptr); // a failed capture leaves the section empty
    });
}

TEST(DIBSectionCapture, RectangleOfAMemoryContextCopiesItsBitmap)
{
    // Each pixel holds a distinct value with fourth byte 0x80. This checks the exact copy, and
    // that a memory-context capture keeps the fourth byte rather than making it opaque.
    auto bitmap = Bitmap::Create(8, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            bitmap->Row(y)[x] = 0x80000000u | std::uint32_t(x * 16 + y);
    DeviceContext memory;
    memory.SelectBitmap(bitmap);
    CDIBSection section;
    // Columns 5 to 9 and rows 2 to 4 give 5×3. Only columns 5 to 7 exist in the 8-wide source, so
    // section columns 3 and 4 stay black.
    ASSERT_TRUE(section.CaptureRectangle(&memory, CRectangle::FromSides(5, 2, 10, 5)));
    ASSERT_EQ(section.GetWidth(), 5);
    ASSERT_EQ(section.GetHeight(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(section.GetBitmap()->Row(y)[x], x < 3 ? bitmap->Row(2 + y)[5 + x] : 0xFF000000u) << x << "," << y;

    // A null context and a zero-width rectangle (3 to 3) both fail, leaving the section empty.
    EXPECT_FALSE(section.CaptureRectangle(nullptr, CRectangle::FromSides(0, 0, 2, 2)));
    EXPECT_FALSE(section.CaptureRectangle(&memory, CRectangle::FromSides(3, 0, 3, 2)));
    EXPECT_EQ(section.GetBits(), nullptr);
}

TEST(DIBSectionCapture, SectionsOfEveryKindDrawAsOpaqueColours)
{
    CDIBSection palette, sixteen, full;
    ASSERT_TRUE(palette.Create(2, 2, 8));
    // RgbQuad is filled in blue, green, red, reserved order. Entry 0 draws as 0xFF1E140A and entry
    // 1 as 0xFF3264C8.
    const RgbQuad table[2] = {{10, 20, 30, 0}, {200, 100, 50, 0}};
    ASSERT_TRUE(palette.SetColorTable(2, table));
    palette.SetPixel(1, 0, 1);
    palette.SetPixel(0, 1, 1);
    ASSERT_TRUE(sixteen.Create(2, 1, 16));
    sixteen.SetPixel(0, 0, 0x7C00); // 5-5-5: full red
    // Green 10000 and blue 10000 each widen to 0x84 by repeating their bits, giving 0xFF008484.
    sixteen.SetPixel(1, 0, 0x0210); // green 16, blue 16 of 31
    ASSERT_TRUE(full.Create(1, 1, 32));
    // The fourth byte 0x40 checks that 32-bit pixels draw as they are.
    full.SetPixel(0, 0, 0x40112233);

    auto canvas = Bitmap::Create(10, 10);
    DeviceContext dc;
    dc.SelectBitmap(canvas);
    ASSERT_TRUE(palette.DrawAt(&dc, CPoint(1, 1)));
    EXPECT_EQ(canvas->Row(1)[1], 0xFF1E140Au);
    EXPECT_EQ(canvas->Row(1)[2], 0xFF3264C8u);
    EXPECT_EQ(canvas->Row(2)[1], 0xFF3264C8u);
    ASSERT_TRUE(sixteen.DrawAt(&dc, CPoint(4, 1)));
    EXPECT_EQ(canvas->Row(1)[4], 0xFFFF0000u);
    EXPECT_EQ(canvas->Row(1)[5], 0xFF008484u);
    ASSERT_TRUE(full.DrawAt(&dc, CPoint(7, 1)));
    EXPECT_EQ(canvas->Row(1)[7], 0x40112233u); // 32-bit pixels as they are

    // A 2×2 section into 4×4 at (0,4): each pixel covers a 2×2 block. Canvas row 7, column 3 shows
    // pixel (1,1), which is entry 0.
    ASSERT_TRUE(palette.DrawStretched(&dc, CPoint(0, 4), CSize(4, 4)));
    EXPECT_EQ(dc.GetStretchBltMode(), kStretchColorOnColor);
    EXPECT_EQ(canvas->Row(4)[0], 0xFF1E140Au);
    EXPECT_EQ(canvas->Row(4)[3], 0xFF3264C8u);
    EXPECT_EQ(canvas->Row(7)[1], 0xFF3264C8u);
    EXPECT_EQ(canvas->Row(7)[3], 0xFF1E140Au);

    CDIBSection empty;
    EXPECT_FALSE(empty.DrawAt(&dc, CPoint(0, 0)));
    DeviceContext noBitmap;
    EXPECT_FALSE(palette.DrawStretched(&noBitmap, CPoint(0, 0), CSize(2, 2)));
}

// Collects the graphics log's messages, in order, while Record is installed as its callback.
std::vector<std::wstring> g_reports;
void Record(const std::wstring& text)
{
    g_reports.push_back(text);
}

TEST(DIBSectionCapture, FailuresGoToTheGraphicsLog)
{
    g_reports.clear();
    SetGraphicsLogCallback(&Record);
    CDIBSection section;
    EXPECT_FALSE(section.CaptureRectangle(nullptr, CRectangle::FromSides(0, 0, 2, 2)));
    // Thirteen bytes are fewer than the 14-byte file header, so the first size check reports.
    const std::uint8_t bytes[13] = {'B', 'M'};
    EXPECT_EQ(CDIBSection::FromBMPFileBytes(bytes, 13, nullptr), nullptr);
    // The callback is removed before comparing, so later failures elsewhere do not add to
    // g_reports.
    SetGraphicsLogCallback(nullptr);
    EXPECT_EQ(g_reports, (std::vector<std::wstring>{
                             L"CDIBSection: Could not create bitmap for screen capture.",
                             L"CDIBSection::FromBMPFileBytes(): Size is less than BMP file header size",
                         }));
}

} // namespace
