// Captures of what the X server shows, and drawing a section into a device context.
#include "window/DibSection.h"

#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/Drawing.h"
#include "platform/Window.h"
#include "window/DibSectionReport.h"
#include "window/Rectangle.h"

#include <algorithm>
#include <memory>

// Xlib last: its macros (None, Status, ...) would clash with names in our headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{

// The one message reported for each capture failure that comes after the screen or window has been
// found, whether the section could not be created or the pixels could not be read.
const wchar_t kBitmapFailed[] = L"CDIBSection: Could not create bitmap for screen capture.";

// Lets the unique_ptr in ReadArea free the XImage with XDestroyImage on every return path.
struct ImageRelease
{
    void operator()(XImage* image) const { XDestroyImage(image); }
};

// One channel of a pixel value, widened or narrowed from its mask's bits to eight.
struct ChannelMask
{
    // shift counts the zero bits below the mask's lowest set bit, and bits counts the run of ones
    // from there: 0x03E0 gives shift 5 and bits 5. A zero mask leaves both at zero, so Of answers
    // 0 for every pixel.
    explicit ChannelMask(unsigned long mask)
    {
        if (mask == 0)
            return;
        while (!(mask & 1))
            mask >>= 1, ++shift;
        while (mask & 1)
            mask >>= 1, ++bits;
    }
    std::uint32_t Of(unsigned long pixel) const
    {
        if (bits == 0)
            return 0;
        const std::uint32_t value = std::uint32_t((pixel >> shift) & ((1ul << bits) - 1));
        // A channel of eight bits or more keeps only its top eight: a 10-bit 0x3FF becomes 0xFF.
        if (bits >= 8)
            return value >> (bits - 8);
        // Repeat the bits downward, so that full intensity stays full (5 bits 11111 → 255).
        std::uint32_t wide = 0;
        // Worked for 5 bits with value 10000 (16): the loop builds 1000010000 (528), and the shift
        // is ((8+4)/5)*5-8 = 2, so 528>>2 = 132 (0x84). 11111 gives 1023>>2 = 255.
        for (int filled = 0; filled < 8; filled += bits)
            wide = (wide << bits) | value;
        return (wide >> (((8 + bits - 1) / bits) * bits - 8)) & 0xFF;
    }
    int shift = 0;
    int bits = 0;
};

// Copies the drawable's area into the bitmap at (x, y) as opaque pixels; false when the server
// refuses the area (a window not mapped or not wholly on the screen, say).
bool ReadArea(Display* display, Drawable drawable, const Platform::Rect& area, Platform::Bitmap& bitmap, std::int32_t x,
              std::int32_t y)
{
    // The area is in the drawable's own coordinates, and each caller passes a non-empty one.
    // ZPixmap with AllPlanes gives whole pixel values that the masks can split.
    const unsigned width = unsigned(area.right - area.left), height = unsigned(area.bottom - area.top);
    std::unique_ptr<XImage, ImageRelease> image(
        XGetImage(display, drawable, area.left, area.top, width, height, AllPlanes, ZPixmap));
    if (!image)
        return false;
    const ChannelMask red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
    // A 32-bit, LSB-first image with 8-8-8 masks is copied a word at a time. Every other layout
    // goes through XGetPixel and the masks, one pixel at a time. Both paths set the fourth byte to
    // 0xFF, so captures are opaque.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
                        image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
    for (unsigned row = 0; row < height; ++row)
    {
        // The area lands at column x of bitmap row y+row, so a partial screen area can sit inside
        // a larger, black-filled section.
        std::uint32_t* target = bitmap.Row(y + std::int32_t(row)) + x;
        if (direct)
        {
            // Source rows are bytes_per_line apart, which may be more than four bytes per column.
            const auto* source =
                reinterpret_cast<const std::uint32_t*>(image->data + std::size_t(row) * image->bytes_per_line);
            for (unsigned column = 0; column < width; ++column)
                target[column] = 0xFF000000u | (source[column] & 0xFFFFFF);
            continue;
        }
        for (unsigned column = 0; column < width; ++column)
        {
            const unsigned long pixel = XGetPixel(image.get(), int(column), int(row));
            target[column] = 0xFF000000u | red.Of(pixel) << 16 | green.Of(pixel) << 8 | blue.Of(pixel);
        }
    }
    return true;
}

// The section's pixels as a 32-bit bitmap: its own at 32 bits, otherwise opaque colours.
std::shared_ptr<Platform::Bitmap> SurfaceOf(const CDIBSection& section)
{
    // An empty section has nothing to draw, so null makes DrawAt and DrawStretched answer false.
    if (!section.GetBits())
        return nullptr;
    // A 32-bit section's own bitmap is shared as it is, so its fourth bytes reach the context
    // unchanged.
    if (section.GetBitmap())
        return section.GetBitmap();
    const std::int32_t width = section.GetWidth(), height = section.GetHeight();
    std::shared_ptr<Platform::Bitmap> bitmap = Platform::Bitmap::CreateForOverwrite(width, height);
    if (!bitmap)
        return nullptr;
    const BitmapInfo& info = section.GetBitmapInfo();
    // Sixteen bits are 5-5-5 unless bit-field masks (the table's first three words) say otherwise.
    auto maskAt = [&info](int i) {
        const RgbQuad& q = info.bmiColors[i];
        return std::uint32_t(q.rgbBlue) | std::uint32_t(q.rgbGreen) << 8 | std::uint32_t(q.rgbRed) << 16 |
               std::uint32_t(q.rgbReserved) << 24;
    };
    const bool bitfields = info.bmiHeader.biCompression == kBiBitfields;
    // Without bit fields the 5-5-5 masks apply. 0x7C00 is red 31, which widens to 255.
    const ChannelMask red(bitfields ? maskAt(0) : 0x7C00), green(bitfields ? maskAt(1) : 0x03E0),
        blue(bitfields ? maskAt(2) : 0x001F);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
        {
            std::uint32_t pixel;
            // Sixteen-bit values are split by the masks. Other depths take GetRGBQuad's colour: a
            // table entry, or the pixel's own bytes.
            if (section.GetBitsPerPixel() == 16)
            {
                const unsigned long value = std::uint32_t(section.GetPixel(x, y));
                pixel = red.Of(value) << 16 | green.Of(value) << 8 | blue.Of(value);
            }
            else
            {
                const RgbQuad colour = section.GetRGBQuad(x, y);
                pixel = std::uint32_t(colour.rgbRed) << 16 | std::uint32_t(colour.rgbGreen) << 8 | colour.rgbBlue;
            }
            // The fourth byte is set to 0xFF, so sections that are not 32-bit always draw opaque.
            bitmap->Row(y)[x] = 0xFF000000u | pixel;
        }
    return bitmap;
}

} // namespace

// Delegates to CaptureRectangle over the whole screen. The only work here is failing early, with
// its own message, when there is no display or screen size.
bool CDIBSection::CaptureScreen()
{
    std::int32_t width = 0, height = 0;
    if (!Platform::GetNativeDisplay() || !Platform::GetScreenSize(&width, &height))
    {
        Reset();
        ReportDibFailure(L"CDIBSection: Could not get screen device context for screen capture.");
        return false;
    }
    // This context has no bitmap, so CaptureRectangle takes its root-window path.
    Platform::DeviceContext screen; // a context of the screen: no bitmap
    return CaptureRectangle(&screen, CRectangle(0, 0, width, height));
}

bool CDIBSection::CaptureWindow(Platform::WindowHandle window)
{
    // Resetting first means every later failure leaves the section empty.
    Reset();
    Platform::Rect bounds;
    if (!Platform::GetWindowRect(window, &bounds))
    {
        ReportDibFailure(L"CDIBSection: Could not get window rectangle for screen capture.");
        return false;
    }
    Display* display = Platform::GetNativeDisplay();
    const Window xwindow = Platform::GetNativeWindow(window);
    if (!display || !xwindow)
    {
        ReportDibFailure(L"CDIBSection: Could not get window device context for screen capture.");
        return false;
    }
    // The window's size at (0,0), because XGetImage on a window counts from its own origin. Bounds
    // from (30,20) to (90,60) give (0,0) to (60,40).
    const Platform::Rect area{0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top};
    // Create comes before ReadArea because ReadArea writes into the 32-bit bitmap that Create
    // makes. GetBitmap is not null once Create has succeeded.
    if (Platform::IsRectEmpty(area) || !Create(area.right, area.bottom, 32) ||
        !ReadArea(display, xwindow, area, *GetBitmap(), 0, 0))
    {
        Reset();
        ReportDibFailure(kBitmapFailed);
        return false;
    }
    return true;
}

bool CDIBSection::CaptureRectangle(Platform::DeviceContext* dc, const CRectangle& rectangle)
{
    Reset();
    if (!dc || rectangle.GetWidth() <= 0 || rectangle.GetHeight() <= 0 ||
        !Create(rectangle.GetWidth(), rectangle.GetHeight(), 32))
    {
        Reset();
        ReportDibFailure(kBitmapFailed);
        return false;
    }
    // Every pixel starts as opaque black. Parts that neither BitBlt nor ReadArea write, beyond the
    // source bitmap or the screen, keep that black.
    Platform::Bitmap& pixels = *GetBitmap();
    for (std::int32_t y = 0; y < pixels.Height(); ++y)
        std::fill_n(pixels.Row(y), pixels.Width(), 0xFF000000u);
    if (dc->GetBitmap())
    {
        // A context with a bitmap: a copy of its pixels as they are.
        Platform::DeviceContext section;
        section.SelectBitmap(GetBitmap());
        // The section's bitmap is selected into a temporary context so BitBlt can copy the source
        // from the rectangle's left and top. Copied pixels keep their fourth byte.
        if (!Platform::BitBlt(section, 0, 0, pixels.Width(), pixels.Height(), *dc, rectangle.left, rectangle.top,
                              Platform::kSrcCopy))
        {
            Reset();
            ReportDibFailure(kBitmapFailed);
            return false;
        }
        return true;
    }
    // The screen: the part of the rectangle on the root window.
    Display* display = Platform::GetNativeDisplay();
    std::int32_t screenWidth = 0, screenHeight = 0;
    if (!display || !Platform::GetScreenSize(&screenWidth, &screenHeight))
    {
        Reset();
        ReportDibFailure(kBitmapFailed);
        return false;
    }
    // Only the part on the screen is read, offset into the section. For a rectangle starting at
    // (-5,-3), screen (0,0) lands at section (5,3). An empty intersection reads nothing and
    // answers true with an all-black section.
    const Platform::Rect onScreen =
        Platform::IntersectRect(rectangle.ToRect(), Platform::Rect{0, 0, screenWidth, screenHeight});
    if (!Platform::IsRectEmpty(onScreen) && !ReadArea(display, DefaultRootWindow(display), onScreen, pixels,
                                                      onScreen.left - rectangle.left, onScreen.top - rectangle.top))
    {
        Reset();
        ReportDibFailure(kBitmapFailed);
        return false;
    }
    return true;
}

bool CDIBSection::DrawAt(Platform::DeviceContext* dc, const CPoint& point) const
{
    // SurfaceOf gives 32-bit pixels at every depth; DrawAt copies them unscaled to the point.
    std::shared_ptr<Platform::Bitmap> pixels = SurfaceOf(*this);
    if (!pixels || !dc || !dc->GetBitmap())
        return false;
    Platform::DeviceContext source;
    source.SelectBitmap(pixels);
    return Platform::BitBlt(*dc, point.x, point.y, pixels->Width(), pixels->Height(), source, 0, 0, Platform::kSrcCopy);
}

bool CDIBSection::DrawStretched(Platform::DeviceContext* dc, const CPoint& point, const CSize& size) const
{
    std::shared_ptr<Platform::Bitmap> pixels = SurfaceOf(*this);
    if (!pixels || !dc || !dc->GetBitmap())
        return false;
    // Set before the copy and left set afterwards. Drawing a 2×2 section into 4×4 makes each pixel
    // a 2×2 block.
    dc->SetStretchBltMode(Platform::kStretchColorOnColor);
    Platform::DeviceContext source;
    source.SelectBitmap(pixels);
    return Platform::StretchBlt(*dc, point.x, point.y, size.width, size.height, source, 0, 0, pixels->Width(),
                                pixels->Height(), Platform::kSrcCopy);
}
