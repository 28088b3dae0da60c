#include "platform/WindowSurface.h"

#include "platform/Drawing.h"
#include "platform/PlatformErrors.h"
#include "platform/XConnection.h"

#include <X11/Xutil.h>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <bit>
#include <cstdio>
#include <cstdlib>

namespace Platform::Detail
{

// Our side's mapping of a shared-memory segment; the bitmaps drawn in it hold it, so it outlives
// every bitmap that points into it.
struct SharedSegment
{
    int id = -1;
    void* address = nullptr;
    ~SharedSegment()
    {
        if (address)
            shmdt(address);
    }
};

namespace
{

void report(const wchar_t* format, long first, long second)
{
    wchar_t text[128];
    std::swprintf(text, 128, format, first, second);
    ReportPlatformError(text);
}

struct CompletionMatch
{
    int type;
    ShmSeg segment;
};

Bool isCompletion(Display*, XEvent* event, XPointer argument)
{
    const auto* match = reinterpret_cast<const CompletionMatch*>(argument);
    return event->type == match->type && reinterpret_cast<XShmCompletionEvent*>(event)->shmseg == match->segment;
}

// An 8-bit channel in a TrueColor mask of any width and place, rounded to the nearest level.
unsigned long toChannel(std::uint32_t value, unsigned long mask)
{
    if (!mask)
        return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long levels = (mask >> shift);
    return ((value * levels + 127) / 255) << shift;
}

} // namespace

PresentationFormat DescribeScreen(Display* display)
{
    PresentationFormat format;
    const int screen = DefaultScreen(display);
    format.visual = DefaultVisual(display, screen);
    format.depth = DefaultDepth(display, screen);
    int bitsPerPixel = 0, count = 0;
    if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count))
    {
        for (int i = 0; i < count; ++i)
            if (formats[i].depth == format.depth)
                bitsPerPixel = formats[i].bits_per_pixel;
        XFree(formats);
    }
    const Visual& visual = *format.visual;
    const bool trueColor = visual.c_class == TrueColor;
    const int ourByteOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    format.direct = trueColor && visual.red_mask == 0xFF0000 && visual.green_mask == 0x00FF00 &&
                    visual.blue_mask == 0x0000FF && bitsPerPixel == 32 && ImageByteOrder(display) == ourByteOrder;
    format.convertible = trueColor && visual.red_mask && visual.green_mask && visual.blue_mask;
    if (!format.direct)
        report(format.convertible
                   ? L"X visual (depth %ld, %ld bits per pixel) differs from the surface's; pixels are "
                     L"converted"
                   : L"X visual (depth %ld, %ld bits per pixel) is not TrueColor; windows stay unpainted",
               format.depth, bitsPerPixel);
    format.shm = format.direct && XShmQueryExtension(display);
    if (format.shm)
        format.completionType = XShmGetEventBase(display) + ShmCompletion;
    return format;
}

WindowSurface::~WindowSurface()
{
    // Release has given back the server's side; what is left is our memory.
    dropBuffer(nullptr, false, m_buffer);
}

std::shared_ptr<Bitmap> WindowSurface::Acquire(Display* display, PresentationFormat& format, std::int32_t width,
                                               std::int32_t height)
{
    waitForCompletion(display, format, m_buffer);
    const std::shared_ptr<Bitmap>& current = m_buffer.bitmap;
    if (!current || current->Width() != width || current->Height() != height)
    {
        dropBuffer(display, true, m_buffer);
        if (!createBuffer(display, format, width, height))
            return nullptr;
    }
    return m_buffer.bitmap;
}

bool WindowSurface::createBuffer(Display* display, PresentationFormat& format, std::int32_t width, std::int32_t height)
{
    if (width <= 0 || height <= 0)
        return false;
    std::size_t bytes = 0;
    if (!CheckedBitmapBytes(width, height, &bytes))
    {
        if (width != m_refusedWidth || height != m_refusedHeight)
            report(L"Window surface of %ld x %ld pixels refused: larger than a bitmap may be", width, height);
        m_refusedWidth = width, m_refusedHeight = height;
        return false;
    }
    Buffer& buffer = m_buffer;
    if (format.shm && createShared(display, format, buffer, width, height))
        return true;
    buffer.bitmap = Bitmap::Create(width, height);
    if (!buffer.bitmap)
    {
        report(L"Window surface of %ld x %ld pixels: out of memory", width, height);
        return false;
    }
    if (format.direct)
    {
        buffer.image = XCreateImage(display, format.visual, unsigned(format.depth), ZPixmap, 0,
                                    reinterpret_cast<char*>(buffer.bitmap->Pixels()), unsigned(width), unsigned(height),
                                    32, int(buffer.bitmap->Stride()));
        if (!buffer.image)
            buffer.bitmap.reset();
    }
    return buffer.bitmap != nullptr;
}

bool WindowSurface::createShared(Display* display, PresentationFormat& format, Buffer& buffer, std::int32_t width,
                                 std::int32_t height)
{
    std::size_t bytes = 0;
    if (!CheckedBitmapBytes(width, height, &bytes))
        return false;
    auto segment = std::make_shared<SharedSegment>();
    segment->id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment->id < 0)
        return false;
    void* address = shmat(segment->id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1))
    {
        shmctl(segment->id, IPC_RMID, nullptr);
        return false;
    }
    segment->address = address;
    // The pages are made and mapped writable now, in one go: left to the first paint, each would
    // be taken by a fault of its own (two where the kernel maps a page read-only first, the second
    // flushing the page from every processor that runs one of our threads), which cost more than
    // the paint. A kernel without the advice leaves that to the first paint.
#if defined(MADV_POPULATE_WRITE)
    madvise(address, bytes, MADV_POPULATE_WRITE);
#endif
    buffer.segmentInfo = XShmSegmentInfo{};
    buffer.segmentInfo.shmid = segment->id;
    buffer.segmentInfo.shmaddr = static_cast<char*>(address);
    buffer.segmentInfo.readOnly = True;
    XImage* image = XShmCreateImage(display, format.visual, unsigned(format.depth), ZPixmap, buffer.segmentInfo.shmaddr,
                                    &buffer.segmentInfo, unsigned(width), unsigned(height));
    bool attached = false;
    if (image && image->bytes_per_line == width * 4)
    {
        // A server on another machine cannot map our memory and answers with an error, which
        // must not end up as a failure report of its own.
        XErrorTrap trap;
        XShmAttach(display, &buffer.segmentInfo);
        XSync(display, False);
        attached = !trap.Caught();
    }
    // Marked for removal now, so the segment goes with the last detach, even if we crash.
    shmctl(segment->id, IPC_RMID, nullptr);
    if (!attached)
    {
        if (image)
            XDestroyImage(image);
        format.shm = false;
        ReportPlatformError(L"X server cannot attach shared memory; windows are presented through XPutImage");
        return false;
    }
    buffer.image = image;
    buffer.segment = segment;
    buffer.bitmap =
        Bitmap::Wrap(reinterpret_cast<std::uint32_t*>(address), width, height, image->bytes_per_line, [segment] {});
    if (!buffer.bitmap)
        dropBuffer(display, true, buffer);
    return buffer.bitmap != nullptr;
}

void WindowSurface::Present(Display* display, ::Window window, const PresentationFormat& format, const Rect& area)
{
    Buffer& buffer = m_buffer;
    if (!buffer.bitmap)
        return;
    const Rect shown = IntersectRect(area, Rect{0, 0, buffer.bitmap->Width(), buffer.bitmap->Height()});
    if (IsRectEmpty(shown))
        return;
    if (!m_gc)
    {
        XGCValues values{};
        values.graphics_exposures = False;
        m_gc = XCreateGC(display, window, GCGraphicsExposures, &values);
    }
    const unsigned width = unsigned(shown.right - shown.left), height = unsigned(shown.bottom - shown.top);
    if (buffer.segment)
    {
        XShmPutImage(display, window, m_gc, buffer.image, shown.left, shown.top, shown.left, shown.top, width, height,
                     True);
        buffer.pending = true;
    }
    else if (buffer.image)
    {
        XPutImage(display, window, m_gc, buffer.image, shown.left, shown.top, shown.left, shown.top, width, height);
    }
    else if (format.convertible)
    {
        presentConverted(display, window, format, shown);
    }
    XFlush(display);
}

void WindowSurface::presentConverted(Display* display, ::Window window, const PresentationFormat& format,
                                     const Rect& area)
{
    const Bitmap& bitmap = *m_buffer.bitmap;
    const unsigned width = unsigned(area.right - area.left), height = unsigned(area.bottom - area.top);
    XImage* image =
        XCreateImage(display, format.visual, unsigned(format.depth), ZPixmap, 0, nullptr, width, height, 32, 0);
    if (!image)
        return;
    image->data = static_cast<char*>(std::malloc(std::size_t(image->bytes_per_line) * height));
    if (!image->data)
    {
        XDestroyImage(image);
        return;
    }
    const Visual& visual = *format.visual;
    for (unsigned y = 0; y < height; ++y)
    {
        const std::uint32_t* row = bitmap.Row(area.top + std::int32_t(y)) + area.left;
        for (unsigned x = 0; x < width; ++x)
        {
            const std::uint32_t p = row[x];
            XPutPixel(image, int(x), int(y),
                      toChannel((p >> 16) & 0xFF, visual.red_mask) | toChannel((p >> 8) & 0xFF, visual.green_mask) |
                          toChannel(p & 0xFF, visual.blue_mask));
        }
    }
    XPutImage(display, window, m_gc, image, 0, 0, area.left, area.top, width, height);
    XDestroyImage(image); // frees the pixels too
}

bool WindowSurface::NoteCompletion(const XEvent& event, const PresentationFormat& format)
{
    if (event.type != format.completionType || !m_buffer.pending || !m_buffer.segment ||
        reinterpret_cast<const XShmCompletionEvent&>(event).shmseg != m_buffer.segmentInfo.shmseg)
        return false;
    m_buffer.pending = false;
    return true;
}

// The completion is usually in the queue already (the message loop read it) or arrives within a
// round trip: the server sends it while it handles the request, so once XSync returns it has come
// unless the request failed (the window went away), and then the server no longer reads the
// segment either.
void WindowSurface::waitForCompletion(Display* display, const PresentationFormat& format, Buffer& buffer)
{
    if (!buffer.pending)
        return;
    buffer.pending = false;
    if (!display)
        return;
    CompletionMatch match{format.completionType, buffer.segmentInfo.shmseg};
    XEvent event;
    if (XCheckIfEvent(display, &event, isCompletion, reinterpret_cast<XPointer>(&match)))
        return;
    XSync(display, False);
    XCheckIfEvent(display, &event, isCompletion, reinterpret_cast<XPointer>(&match));
}

void WindowSurface::dropBuffer(Display* display, bool usable, Buffer& buffer)
{
    if (buffer.segment && display && usable)
        XShmDetach(display, &buffer.segmentInfo);
    if (buffer.image)
    {
        buffer.image->data = nullptr;
        XDestroyImage(buffer.image);
        buffer.image = nullptr;
    }
    buffer.segment.reset();
    buffer.bitmap.reset();
    buffer.pending = false;
}

void WindowSurface::Release(Display* display, bool usable)
{
    dropBuffer(display, usable, m_buffer);
    if (m_gc && display && usable)
        XFreeGC(display, m_gc);
    m_gc = nullptr;
}

} // namespace Platform::Detail
