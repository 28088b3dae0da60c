// Windows painted through their device contexts, read back from the X server (XGetImage): what
// the server shows equals the back buffer the window painted from, pixel for pixel, through
// shared memory, through XPutImage without it, and converted for a 16-bit visual; the drawing
// itself is checked by formula where its pixels mean something.
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/Drawing.h"
#include "platform/Font.h"
#include "platform/FontTestSupport.h"
#include "platform/GdiText.h"
#include "platform/MessageLoop.h"
#include "platform/PlatformErrors.h"
#include "platform/Window.h"
#include "platform/WindowTestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace Platform
{
namespace
{
using namespace Test;

// The scene's size in pixels. The frame that paintScene draws takes the outermost rows and
// columns: x 0 and 319, y 0 and 199.
constexpr std::int32_t kWidth = 320, kHeight = 200;

// What a test window paints from: its back buffer, copied to the paint context's rectangle as
// the display's main window does; the paints it got and the last paint context's bitmap.
struct Painter
{
    // When null, WM_PAINT still begins, ends and counts the paint, but nothing is copied from a
    // back buffer.
    std::shared_ptr<Bitmap> backBuffer;
    // Raised only after EndPaint, so a waiter that sees it rise knows the paint has ended.
    // paintShown compares it with the value it took before invalidating.
    int paints = 0;
    // Rewritten on every WM_PAINT, so it describes the latest paint only. The refused-size test
    // expects it false.
    bool hadBitmap = false;
};

// WM_CREATE stores the Painter passed as createParam in the window's user data. Every later
// message reads it back, and messages other than WM_PAINT go to DefWindowProc.
LResult paintingProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)
{
    if (message == WM_CREATE)
        SetWindowUserData(window, reinterpret_cast<CreateStruct*>(lParam)->createParam);
    auto* painter = static_cast<Painter*>(GetWindowUserData(window));
    if (message == WM_PAINT && painter)
    {
        PaintInfo paint;
        BeginPaint(window, &paint);
        painter->hadBitmap = paint.deviceContext && paint.deviceContext->GetBitmap();
        if (paint.deviceContext && painter->backBuffer)
        {
            DeviceContext memory;
            memory.SelectBitmap(painter->backBuffer);
            // Source and destination offsets are equal, so window pixel (x, y) takes back-buffer
            // pixel (x, y), and only the paint rectangle is copied. After the resize to 100 × 50
            // that is the top-left corner of the 320 × 200 buffer.
            BitBlt(*paint.deviceContext, paint.paint.left, paint.paint.top, paint.paint.right - paint.paint.left,
                   paint.paint.bottom - paint.paint.top, memory, paint.paint.left, paint.paint.top, kSrcCopy);
        }
        // EndPaint comes before the count rises, so PumpUntil in paintShown returns only after the
        // paint is finished.
        EndPaint(window, paint);
        ++painter->paints;
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

// The function-local static registers both classes once, on the first call. ErasingWindow uses the
// same procedure with the class background 0x336699. Tests that create an ErasingWindow call this
// first, because passing that class name skips the default argument that would register it.
const std::wstring& paintingClass()
{
    static const std::wstring name = [] {
        RegisterWindowClass(WindowClass(L"PaintingWindow", paintingProc));
        RegisterWindowClass(WindowClass(L"ErasingWindow", paintingProc, 0, Rgb(0x33, 0x66, 0x99)));
        return std::wstring(L"PaintingWindow");
    }();
    return name;
}

// A visible pop-up without a caption, so creation maps it and gives it no frame. Its client area
// starts at the X window's origin, which is where readWindow reads from.
WindowHandle makePaintingWindow(Painter& painter, std::int32_t width, std::int32_t height,
                                const std::wstring& className = paintingClass())
{
    WindowCreation creation;
    creation.className = className;
    creation.style = kStylePopup | kStyleVisible;
    creation.width = width;
    creation.height = height;
    creation.createParam = &painter;
    return CreateWindow(creation);
}

// True only when the server reports the window viewable, meaning it and all its ancestors are
// mapped. Also false when XGetWindowAttributes fails.
bool viewable(WindowHandle window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(GetNativeDisplay(), GetNativeWindow(window), &attributes) &&
           attributes.map_state == IsViewable;
}

// Paints the window once it can be seen, and waits for that paint.
void paintShown(WindowHandle window, Painter& painter, const Rect* area = nullptr)
{
    // Mapping happens on the server's time, so wait until the window is viewable. Settle then
    // dispatches the paints already queued, so the count taken next can only be passed by the
    // paint this InvalidateRect asks for.
    ASSERT_TRUE(PumpUntil([&] { return viewable(window); }));
    Settle();
    int before = painter.paints;
    InvalidateRect(window, area, false);
    ASSERT_TRUE(PumpUntil([&] { return painter.paints > before; }));
    // A round trip, as in Settle, so the server has handled the presentation before XGetImage
    // reads the window.
    SynchronizeDisplay();
}

struct ScreenImage
{
    // Owned: filled by readWindow and freed by the destructor with XDestroyImage.
    XImage* image = nullptr;
    ~ScreenImage()
    {
        if (image)
            XDestroyImage(image);
    }
    // The raw pixel in the server's format. Callers compare its low 24 bits as colour on 24-bit
    // servers, and compare it whole on the 16-bit server.
    unsigned long At(int x, int y) const { return XGetPixel(image, x, y); }
};

// Reads the whole client area from the window's origin, as a ZPixmap over all planes.
void readWindow(WindowHandle window, std::int32_t width, std::int32_t height, ScreenImage* out)
{
    out->image = XGetImage(GetNativeDisplay(), GetNativeWindow(window), 0, 0, unsigned(width), unsigned(height),
                           AllPlanes, ZPixmap);
    ASSERT_NE(out->image, nullptr);
}

// Keeps the colour bits and drops the back buffer's alpha byte: the checker's 0xFF000000 becomes
// 0x000000, and the sheet's 0x00FAFA00 compares as 0xFAFA00.
std::uint32_t rgbOf(std::uint32_t pixel)
{
    return pixel & 0xFFFFFF;
}
// Shift 16 gives red, 8 green and 0 blue. For example, channel(0x1E6400, 8) is 0x64.
int channel(std::uint32_t pixel, int shift)
{
    return int((pixel >> shift) & 0xFF);
}

// The scene: a solid ground, a red block, a horizontal and a vertical gradient, a yellow sheet
// blended at alpha 100 across the block and the ground (its own alpha byte 0, to show that it is
// not used), a 4 × 4 checker stretched 20 times, white text on the ground, and a white frame.
constexpr Rect kBlock{10, 10, 110, 60};
// Rectangles are half-open, as inside() reads them: kBlock covers x 10 to 109 and y 10 to 59.
// kChecker reaches x 319, a column the frame later covers.
constexpr Rect kHorizontal{10, 70, 160, 110};
constexpr Rect kVertical{170, 10, 230, 190};
// The sheet overlaps the block at x 60 to 109, y 30 to 59, and lies over the ground elsewhere. It
// stops at y 65, above kHorizontal, and at x 159, left of kVertical.
constexpr Rect kSheet{60, 30, 160, 66};
constexpr Rect kChecker{240, 10, 320, 90};
// The only alpha applied to the sheet, since every sheet pixel's own alpha byte is 0.
constexpr std::uint8_t kSheetAlpha = 100;
constexpr std::int32_t kTextX = 14, kTextY = 124;
// Written by paintScene and read by expectedScene, so a scene must be painted before it is
// checked.
Rect g_textBox; // where the text's ink may be: its extent, two pixels wider all round
// Each pair's positions are the opposite corners of kHorizontal and kVertical, so the ramps span
// exactly those rectangles.
const TriVertex kHorizontalVertices[2] = {{10, 70, 0x1000, 0x8000, 0xF000, 0xFFFF},
                                          {160, 110, 0xF000, 0x2000, 0x0000, 0xFFFF}};
const TriVertex kVerticalVertices[2] = {{170, 10, 0x1E00, 0x6400, 0xAE00, 0xFFFF},
                                        {230, 190, 0x6600, 0x9500, 0xC700, 0xFFFF}};

// Draws in this order: ground, block, both gradients, blended sheet, stretched checker, text, and
// last the frame. Later steps cover earlier ones where they meet.
std::shared_ptr<Bitmap> paintScene()
{
    auto back = Bitmap::Create(kWidth, kHeight);
    DeviceContext dc;
    dc.SelectBitmap(back);
    FillRect(dc, Rect{0, 0, kWidth, kHeight}, CreateSolidBrush(Rgb(20, 40, 60)));
    FillRect(dc, kBlock, CreateSolidBrush(Rgb(200, 30, 40)));
    // Vertex 0 is the upper-left corner and vertex 1 the lower-right. The same index pair serves
    // both fills because both arrays hold two vertices.
    GradientRect rect{0, 1};
    GradientFill(dc, kHorizontalVertices, 2, &rect, 1, kGradientFillRectH);
    GradientFill(dc, kVerticalVertices, 2, &rect, 1, kGradientFillRectV);

    DeviceContext sheet;
    sheet.SelectBitmap(Bitmap::Create(kSheet.right - kSheet.left, kSheet.bottom - kSheet.top));
    for (std::int32_t y = 0; y < sheet.GetBitmap()->Height(); ++y)
        std::fill_n(sheet.GetBitmap()->Row(y), sheet.GetBitmap()->Width(), 0x00FAFA00u);
    BlendFunction blend;
    // blend() below expects per channel (source × 100 + dest × 155) / 255. So the ground's red 20
    // becomes 28100 / 255 ≈ 110, and the block's red 200 becomes 56000 / 255 ≈ 220.
    blend.constantAlpha = kSheetAlpha;
    AlphaBlend(dc, kSheet.left, kSheet.top, kSheet.right - kSheet.left, kSheet.bottom - kSheet.top, sheet, 0, 0,
               kSheet.right - kSheet.left, kSheet.bottom - kSheet.top, blend);

    DeviceContext checker;
    checker.SelectBitmap(Bitmap::Create(4, 4));
    for (std::int32_t y = 0; y < 4; ++y)
        for (std::int32_t x = 0; x < 4; ++x)
            checker.GetBitmap()->Row(y)[x] = (x + y) % 2 ? 0xFF000000u : 0xFFFFFFFFu;
    // A 4 × 4 source stretched to 80 × 80, so each cell becomes 20 × 20; expectedScene recovers
    // the cell by dividing the offset by 20.
    StretchBlt(dc, kChecker.left, kChecker.top, 80, 80, checker, 0, 0, 4, 4, kSrcCopy);

    FontTests::PinTestFonts();
    LogFont logFont;
    logFont.faceName = L"Liberation Sans";
    logFont.height = -24;
    logFont.weight = kFwNormal;
    dc.SelectFont(CreateFontIndirect(logFont));
    // A transparent background means only glyph pixels change, and the rest of the text box keeps
    // the ground colour.
    dc.SetBkMode(kBkModeTransparent);
    dc.SetTextColor(Rgb(255, 255, 255));
    const std::wstring_view text = L"Order 42";
    TextExtent extent;
    GetTextExtentPoint32(dc, text, &extent);
    // Measured with the selected font and widened by two on every side. An extent of 90 × 28 would
    // give {12, 122, 106, 154}.
    g_textBox = Rect{kTextX - 2, kTextY - 2, kTextX + extent.cx + 2, kTextY + extent.cy + 2};
    TextOut(dc, kTextX, kTextY, text);
    // Drawn last, so the one-pixel white border lies over everything; expectedScene checks it
    // first.
    FrameRect(dc, Rect{0, 0, kWidth, kHeight}, CreateSolidBrush(Rgb(255, 255, 255)));
    return back;
}

bool inside(const Rect& r, int x, int y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// A constant-alpha blend of one channel, rounded. For example, blend(250, 20) is lround(28100 /
// 255) = 110.
int blend(int source, int dest)
{
    return int(std::lround((source * kSheetAlpha + dest * (255.0 - kSheetAlpha)) / 255.0));
}

// Linear 16-bit interpolation between the vertices, scaled to 8 bits by dividing by 257, since
// 65535 / 257 = 255. From 0x1000 to 0xF000 over 10..160, at 85: 4096 + 57344 × 0.5 = 32768, and
// 32768 / 257 ≈ 127.5 rounds to 128.
int ramp(std::uint16_t from, std::uint16_t to, double at, double start, double end)
{
    return int(std::lround((from + (double(to) - from) * (at - start) / (end - start)) / 257.0));
}

// The scene's meaning, pixel by pixel: the expected colour and how far each channel may be off.
std::uint32_t expectedScene(int x, int y, int* tolerance)
{
    *tolerance = 0;
    auto rgb = [](int r, int g, int b) { return std::uint32_t(r << 16 | g << 8 | b); };
    // The branch order mirrors what covers what: frame first, then checker, gradients and text
    // box, with block and sheet last.
    if (x == 0 || y == 0 || x == kWidth - 1 || y == kHeight - 1)
        return 0xFFFFFF;
    // Cells alternate every 20 pixels from the checker's corner. For (250, 30): (10 / 20 + 20 /
    // 20) = 1 is odd, so black.
    if (inside(kChecker, x, y))
        return ((x - kChecker.left) / 20 + (y - kChecker.top) / 20) % 2 ? 0x000000 : 0xFFFFFF;
    if (inside(kVertical, x, y))
    {
        *tolerance = 2;
        const TriVertex* v = kVerticalVertices;
        // Each channel is interpolated over y between kVertical's top 10 and bottom 190. The
        // horizontal case below uses x between 10 and 160.
        return rgb(ramp(v[0].red, v[1].red, y, 10, 190), ramp(v[0].green, v[1].green, y, 10, 190),
                   ramp(v[0].blue, v[1].blue, y, 10, 190));
    }
    if (inside(kHorizontal, x, y))
    {
        *tolerance = 2;
        const TriVertex* v = kHorizontalVertices;
        return rgb(ramp(v[0].red, v[1].red, x, 10, 160), ramp(v[0].green, v[1].green, x, 10, 160),
                   ramp(v[0].blue, v[1].blue, x, 10, 160));
    }
    // A tolerance of -1 tells expectScene to check only that no channel falls below the ground's.
    // The box stays left of kHorizontal.right, which expectScene asserts.
    if (inside(g_textBox, x, y))
    {
        // Anti-aliased white on the ground: each channel between the ground's and white.
        *tolerance = -1;
        return rgb(20, 40, 60);
    }
    // Starts as the ground, becomes the block's colour inside kBlock, then is blended inside
    // kSheet. For example, (80, 40) lies in both and expects (220, 116, 24).
    int r = 20, g = 40, b = 60;
    if (inside(kBlock, x, y))
        r = 200, g = 30, b = 40;
    if (inside(kSheet, x, y))
    {
        *tolerance = 1;
        r = blend(250, r), g = blend(250, g), b = blend(0, b);
    }
    return rgb(r, g, b);
}

// Each pixel is checked twice: against the back buffer exactly, and against expectedScene within
// its tolerance. The counters go on counting past five failures, but only the first five are
// reported.
void expectScene(const ScreenImage& screen, const Bitmap& back)
{
    int wrongCopy = 0, wrongMeaning = 0, ink = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            auto shown = std::uint32_t(screen.At(x, y));
            if (rgbOf(shown) != rgbOf(back.Row(y)[x]) && wrongCopy++ < 5)
                ADD_FAILURE() << "shown (" << x << ", " << y << ") " << std::hex << shown << ", back buffer "
                              << back.Row(y)[x];
            int tolerance = 0;
            std::uint32_t want = expectedScene(x, y, &tolerance);
            if (tolerance < 0)
            {
                // For text pixels, each channel must be at least the ground's, and pure white
                // pixels are counted as ink.
                for (int shift : {0, 8, 16})
                    if (channel(shown, shift) < channel(want, shift) && wrongMeaning++ < 5)
                        ADD_FAILURE() << "text pixel (" << x << ", " << y << ") " << std::hex << shown;
                ink += rgbOf(shown) == 0xFFFFFF ? 1 : 0;
                continue;
            }
            for (int shift : {0, 8, 16})
                if (std::abs(channel(shown, shift) - channel(want, shift)) > tolerance && wrongMeaning++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << std::hex << shown << ", want " << want
                                  << " within " << std::dec << tolerance;
        }
    // Eight glyphs of 24 pixels have solid strokes.
    EXPECT_GT(ink, 50);
    // Keeps the text box left of x 160, clear of kVertical. kVertical shares the text's rows and
    // is checked before the text box in expectedScene.
    EXPECT_LT(g_textBox.right, kHorizontal.right);
}

TEST(WindowSurface, PaintedWindowShowsTheBackBufferExactly)
{
    RunOnOwnThread([] {
        Painter painter;
        // The back buffer is complete before the window exists, so the first paint after mapping
        // already has the whole scene to copy.
        painter.backBuffer = paintScene();
        WindowHandle window = makePaintingWindow(painter, kWidth, kHeight);
        ASSERT_TRUE(window);
        paintShown(window, painter);
        EXPECT_TRUE(painter.hadBitmap);
        ScreenImage screen;
        readWindow(window, kWidth, kHeight, &screen);
        expectScene(screen, *painter.backBuffer);
        DestroyWindow(window);
    });
}

TEST(WindowSurface, OnlyThePaintRectangleIsPresented)
{
    RunOnOwnThread([] {
        Painter painter;
        painter.backBuffer = paintScene();
        WindowHandle window = makePaintingWindow(painter, kWidth, kHeight);
        paintShown(window, painter);
        // Frames in quick succession: each waits for the server to finish with the last one.
        DeviceContext back;
        back.SelectBitmap(painter.backBuffer);
        // Twenty full frames in red levels 0 to 19. The last one leaves every shown pixel at
        // 0x130000.
        for (int frame = 0; frame < 20; ++frame)
        {
            FillRect(back, Rect{0, 0, kWidth, kHeight}, CreateSolidBrush(Rgb(std::uint8_t(frame), 0, 0)));
            InvalidateRect(window, nullptr, false);
            UpdateWindow(window);
        }
        FillRect(back, Rect{0, 0, kWidth, kHeight}, CreateSolidBrush(Rgb(1, 2, 3)));
        // The buffer changes everywhere, but only part is invalidated. The screen must show
        // 0x010203 inside part and frame 19's 0x130000 everywhere else.
        const Rect part{50, 60, 70, 75};
        InvalidateRect(window, &part, false);
        UpdateWindow(window);
        SynchronizeDisplay();
        ScreenImage screen;
        readWindow(window, kWidth, kHeight, &screen);
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
            {
                std::uint32_t want = inside(part, x, y) ? 0x010203 : 0x130000;
                if (rgbOf(std::uint32_t(screen.At(x, y))) != want && wrong++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << std::hex << screen.At(x, y);
            }
        DestroyWindow(window);
    });
}

TEST(WindowSurface, WithoutSharedMemoryPixelsTravelThroughPutImage)
{
    // DISPLAY is pointed at this server before the thread starts, so the connection the body opens
    // goes to a server without shared memory.
    PrivateXServer server("640x480x24", {"-extension", "MIT-SHM"});
    ASSERT_FALSE(server.Name().empty());
    ScopedDisplay display(server.Name());
    RunOnOwnThread([] {
        // Confirms the connection really lacks MIT-SHM, so the pixels cannot take the
        // shared-memory path.
        ASSERT_FALSE(XShmQueryExtension(GetNativeDisplay()));
        Painter painter;
        painter.backBuffer = paintScene();
        WindowHandle window = makePaintingWindow(painter, kWidth, kHeight);
        paintShown(window, painter);
        ScreenImage screen;
        readWindow(window, kWidth, kHeight, &screen);
        expectScene(screen, *painter.backBuffer);
    });
}

TEST(WindowSurface, SixteenBitVisualGetsConvertedPixels)
{
    // A 16-bit server. The masks asserted below pin down the 5-6-5 layout that the expected values
    // assume.
    PrivateXServer server("640x480x16");
    ASSERT_FALSE(server.Name().empty());
    ScopedDisplay display(server.Name());
    RunOnOwnThread([] {
        Painter painter;
        painter.backBuffer = paintScene();
        WindowHandle window = makePaintingWindow(painter, kWidth, kHeight);
        paintShown(window, painter);
        Visual* visual = DefaultVisual(GetNativeDisplay(), DefaultScreen(GetNativeDisplay()));
        ASSERT_EQ(visual->red_mask, 0xF800u);
        ASSERT_EQ(visual->green_mask, 0x07E0u);
        ASSERT_EQ(visual->blue_mask, 0x001Fu);
        ScreenImage screen;
        readWindow(window, kWidth, kHeight, &screen);
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
            {
                std::uint32_t p = painter.backBuffer->Row(y)[x];
                // 5, 6 and 5 bits: the nearest level of each channel.
                unsigned long want = ((channel(p, 16) * 31 + 127) / 255) << 11 |
                                     ((channel(p, 8) * 63 + 127) / 255) << 5 | ((channel(p, 0) * 31 + 127) / 255);
                // Compared as raw pixel values. The ground (20, 40, 60) gives levels 747 / 255 =
                // 2, 2647 / 255 = 10 and 1987 / 255 = 7, so the pixel is 2 << 11 | 10 << 5 | 7 =
                // 0x1147.
                if (screen.At(x, y) != want && wrong++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << std::hex << screen.At(x, y) << ", want "
                                  << want;
            }
    });
}

TEST(WindowSurface, RefusedSizeDrawsNothingAndIsReportedOnce)
{
    // Made before the thread, so it collects reports from the whole body; its texts are read after
    // the thread has joined.
    PlatformReports reports;
    RunOnOwnThread([] {
        Painter painter;
        // Wider than a bitmap may be (16384), which X itself allows.
        WindowHandle window = makePaintingWindow(painter, 20000, 4);
        ASSERT_TRUE(window);
        paintShown(window, painter);
        // The surface was refused, so the paint context carries no bitmap.
        EXPECT_FALSE(painter.hadBitmap);
        // A second paint and a GetDC follow, and the report count below must still be one.
        InvalidateRect(window, nullptr, false);
        UpdateWindow(window);
        DeviceContext* dc = GetDC(window);
        ASSERT_NE(dc, nullptr);
        // Drawing through a context without a surface fails, yet the context is still given back
        // normally.
        EXPECT_FALSE(FillRect(*dc, Rect{0, 0, 10, 4}, CreateSolidBrush(0)));
        EXPECT_TRUE(ReleaseDC(window, dc));
        DestroyWindow(window);
    });
    const std::vector<std::wstring> texts = reports.Texts();
    ASSERT_EQ(texts.size(), 1u) << reports.Lines();
    EXPECT_NE(texts[0].find(L"20000 x 4 pixels refused"), std::wstring::npos);
}

TEST(WindowSurface, ClassBackgroundErasesAndGetDcDrawingIsShown)
{
    RunOnOwnThread([] {
        Painter painter; // no back buffer: painting only erases
        paintingClass();
        WindowHandle window = makePaintingWindow(painter, 64, 48, L"ErasingWindow");
        ASSERT_TRUE(PumpUntil([&] { return viewable(window); }));
        // Erase is true, so the paint fills the whole window with the class background 0x336699.
        InvalidateRect(window, nullptr, true);
        int before = painter.paints;
        ASSERT_TRUE(PumpUntil([&] { return painter.paints > before; }));

        DeviceContext* dc = GetDC(window);
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(dc->LogPixelsY(), 96);
        FillRect(*dc, Rect{8, 8, 16, 12}, CreateSolidBrush(Rgb(0xF0, 0x0F, 0x55)));
        ASSERT_TRUE(ReleaseDC(window, dc));
        EXPECT_FALSE(ReleaseDC(window, dc)); // given back once only
        // After the round trip, the only pixels differing from the background must be the 8 × 4
        // rectangle drawn through GetDC.
        SynchronizeDisplay();
        ScreenImage screen;
        readWindow(window, 64, 48, &screen);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(rgbOf(std::uint32_t(screen.At(x, y))),
                          inside(Rect{8, 8, 16, 12}, x, y) ? 0xF00F55u : 0x336699u)
                    << x << ", " << y;

        // A null handle gives a screen context; it has no bitmap but is released like any other.
        DeviceContext* screenDc = GetDC(WindowHandle());
        ASSERT_NE(screenDc, nullptr);
        EXPECT_EQ(screenDc->GetBitmap(), nullptr);
        EXPECT_TRUE(ReleaseDC(WindowHandle(), screenDc));
        DestroyWindow(window);
    });
}

TEST(WindowSurface, TextDrawnThroughGetDcIsShownAtRelease)
{
    RunOnOwnThread([] {
        Painter painter; // no back buffer: painting only erases
        paintingClass();
        WindowHandle window = makePaintingWindow(painter, 120, 40, L"ErasingWindow");
        ASSERT_TRUE(PumpUntil([&] { return viewable(window); }));
        InvalidateRect(window, nullptr, true);
        int before = painter.paints;
        ASSERT_TRUE(PumpUntil([&] { return painter.paints > before; }));

        // Transparent text: the glyphs alone change pixels, no background fill.
        FontTests::PinTestFonts();
        LogFont logFont;
        logFont.faceName = L"Liberation Sans";
        logFont.height = -24;
        logFont.weight = kFwNormal;
        DeviceContext* dc = GetDC(window);
        ASSERT_NE(dc, nullptr);
        // Holds the window's surface bitmap so it can be compared after the context is released.
        const std::shared_ptr<Bitmap> surface = dc->GetBitmap();
        ASSERT_NE(surface, nullptr);
        dc->SelectFont(CreateFontIndirect(logFont));
        dc->SetBkMode(kBkModeTransparent);
        dc->SetTextColor(Rgb(255, 255, 255));
        ASSERT_TRUE(TextOut(*dc, 6, 6, L"Order 42"));
        ASSERT_TRUE(ReleaseDC(window, dc));
        SynchronizeDisplay();

        ScreenImage screen;
        readWindow(window, 120, 40, &screen);
        // Screen and surface must agree exactly everywhere. More than 100 pixels differing from
        // the background shows the glyphs got there.
        int inked = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 120; ++x)
            {
                const std::uint32_t shown = rgbOf(std::uint32_t(screen.At(x, y)));
                ASSERT_EQ(shown, rgbOf(surface->Row(y)[x])) << x << ", " << y;
                inked += shown != 0x336699u;
            }
        EXPECT_GT(inked, 100); // the text's ink reached the screen
        DestroyWindow(window);
    });
}

TEST(WindowSurface, ContextsOutliveTheirWindowAndResizesGetNewSurfaces)
{
    RunOnOwnThread([] {
        Painter painter;
        painter.backBuffer = paintScene();
        WindowHandle window = makePaintingWindow(painter, kWidth, kHeight);
        paintShown(window, painter);
        // A resize to 100 × 50 with repaint. The paint after it and GetDC see a new surface of the
        // new size.
        MoveWindow(window, 0, 0, 100, 50, true);
        paintShown(window, painter);
        DeviceContext* dc = GetDC(window);
        ASSERT_NE(dc, nullptr);
        ASSERT_NE(dc->GetBitmap(), nullptr);
        EXPECT_EQ(dc->GetBitmap()->Width(), 100);
        EXPECT_EQ(dc->GetBitmap()->Height(), 50);
        // A presentation still in flight when the window goes, and a context still out.
        InvalidateRect(window, nullptr, false);
        UpdateWindow(window);
        DestroyWindow(window);
        // The context outlives its window: drawing into it still succeeds, and it can still be
        // released after DestroyWindow.
        EXPECT_TRUE(FillRect(*dc, Rect{0, 0, 100, 50}, CreateSolidBrush(0)));
        EXPECT_TRUE(ReleaseDC(window, dc));
        SynchronizeDisplay();
    });
}

} // namespace
} // namespace Platform
