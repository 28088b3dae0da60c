#pragma once
// Inside the window layer: a window's pixels on our side. Painting draws into a 32-bit bitmap of
// the window's client size, and the painted rectangle is then shown with XShmPutImage from shared
// memory; the bitmap is not handed out for drawing again before the server reports (ShmCompletion)
// that it has read it. (One bitmap, not two taking turns: copying a frame is bound by memory
// bandwidth, and drawing the next frame while the server copies the last only slowed both down
// in measurements, on top of the second bitmap's memory.) Without the MIT-SHM extension, or when
// the server cannot attach our
// segment (a remote server), XPutImage sends the pixels over the connection instead. Pixels go to
// the server as they are only when its visual has our layout (TrueColor, red 0xFF0000, green
// 0xFF00, blue 0xFF, 32 bits per pixel in our byte order); otherwise each presented pixel is
// converted for the visual's channel masks.

#include "platform/Bitmap.h"
#include "platform/Window.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>

namespace Platform::Detail
{

// What a connection's screen takes, found once per connection.
struct PresentationFormat
{
    Visual* visual = nullptr;
    int depth = 0;
    bool direct = false;      // our pixels are the server's
    bool convertible = false; // TrueColor with masks we can convert to
    bool shm = false;         // MIT-SHM is there and has not failed us
    int completionType = -1;  // the ShmCompletion event's type
};
PresentationFormat DescribeScreen(Display* display);

struct SharedSegment;

class WindowSurface
{
public:
    WindowSurface() = default;
    ~WindowSurface();
    WindowSurface(const WindowSurface&) = delete;
    WindowSurface& operator=(const WindowSurface&) = delete;

    // The bitmap to draw into at the window's size, once the server has finished reading it.
    // Null when the size is empty or refused (a refused size is reported once).
    std::shared_ptr<Bitmap> Acquire(Display* display, PresentationFormat& format, std::int32_t width,
                                    std::int32_t height);
    // Shows the area of the current bitmap (client coordinates) in the window.
    void Present(Display* display, ::Window window, const PresentationFormat& format, const Rect& area);
    // An event read from the connection: true when it is the completion of this surface's last
    // presentation, which frees the bitmap for drawing.
    bool NoteCompletion(const XEvent& event, const PresentationFormat& format);
    // Gives back what the server holds for the surface; usable = false when the connection is lost.
    void Release(Display* display, bool usable);

    const std::shared_ptr<Bitmap>& Current() const { return m_buffer.bitmap; }

private:
    struct Buffer
    {
        std::shared_ptr<Bitmap> bitmap;
        std::shared_ptr<SharedSegment> segment; // when the bitmap lives in shared memory
        XShmSegmentInfo segmentInfo{};
        XImage* image = nullptr; // the bitmap as Xlib sees it (direct formats)
        bool pending = false;    // a presentation the server may still be reading
    };

    void waitForCompletion(Display* display, const PresentationFormat& format, Buffer& buffer);
    bool createShared(Display* display, PresentationFormat& format, Buffer& buffer, std::int32_t width,
                      std::int32_t height);
    bool createBuffer(Display* display, PresentationFormat& format, std::int32_t width, std::int32_t height);
    void dropBuffer(Display* display, bool usable, Buffer& buffer);
    void presentConverted(Display* display, ::Window window, const PresentationFormat& format, const Rect& area);

    Buffer m_buffer;
    GC m_gc = nullptr;
    std::int32_t m_refusedWidth = -1, m_refusedHeight = -1;
};

} // namespace Platform::Detail
