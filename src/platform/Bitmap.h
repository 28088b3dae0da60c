#pragma once
// A 32-bit memory bitmap: top-down rows of 0xAARRGGBB words (bytes B, G, R, A in memory), the
// layout of a 32-bit top-down DIB section and of pixman's a8r8g8b8. Where a pixel's alpha is used
// (decoded images, blending with per-pixel alpha) its colour channels are premultiplied by it.
// Every bitmap the program makes goes through Create, whose size check is the one place that
// bounds what outside sizes can allocate.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace Platform
{

inline constexpr std::int32_t kMaxBitmapSide = 16384;
inline constexpr std::int64_t kMaxBitmapPixels = std::int64_t(64) * 1024 * 1024;

// The bytes of a width × height bitmap, computed in 64 bits; false when a side is not positive,
// a side is above kMaxBitmapSide or the pixel count above kMaxBitmapPixels.
bool CheckedBitmapBytes(std::int64_t width, std::int64_t height, std::size_t* bytes);

class Bitmap
{
public:
    // A bitmap with every pixel 0; null when the size check refuses it or memory is short.
    static std::shared_ptr<Bitmap> Create(std::int32_t width, std::int32_t height);
    // The same without clearing the pixels: only for a caller that writes every pixel before the
    // bitmap is read (a decoder filling a whole picture), where clearing would be wasted work.
    static std::shared_ptr<Bitmap> CreateForOverwrite(std::int32_t width, std::int32_t height);
    // A bitmap with every pixel 0 in memory mapped for it alone, which goes back to the system the
    // moment the bitmap goes. For large bitmaps made and let go often under a budget: the allocator
    // keeps memory given back to it for reuse, which the process would go on holding meanwhile.
    // Null when the size check refuses it or memory is short.
    static std::shared_ptr<Bitmap> CreateMapped(std::int32_t width, std::int32_t height);
    // Pixels held elsewhere (a shared-memory segment, say); release runs when the bitmap goes.
    // Null when the size check refuses the size or the stride is below width × 4.
    static std::shared_ptr<Bitmap> Wrap(std::uint32_t* pixels, std::int32_t width, std::int32_t height,
                                        std::ptrdiff_t strideBytes, std::function<void()> release);

    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    ~Bitmap();

    std::int32_t Width() const { return m_width; }
    std::int32_t Height() const { return m_height; }
    std::ptrdiff_t Stride() const { return m_stride; } // bytes from one row to the next
    std::uint32_t* Pixels() { return m_pixels; }
    const std::uint32_t* Pixels() const { return m_pixels; }
    std::uint32_t* Row(std::int32_t y)
    {
        return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(m_pixels) + y * m_stride);
    }
    const std::uint32_t* Row(std::int32_t y) const
    {
        return reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const std::uint8_t*>(m_pixels) + y * m_stride);
    }

private:
    static std::shared_ptr<Bitmap> Allocate(std::int32_t width, std::int32_t height, bool clear);
    static std::shared_ptr<Bitmap> Adopt(Bitmap* bitmap, const std::function<void()>& releaseWithoutBitmap);
    Bitmap(std::uint32_t* pixels, std::int32_t width, std::int32_t height, std::ptrdiff_t stride,
           std::function<void()> release);

    std::uint32_t* m_pixels;
    std::int32_t m_width;
    std::int32_t m_height;
    std::ptrdiff_t m_stride;
    std::function<void()> m_release;
};

} // namespace Platform
