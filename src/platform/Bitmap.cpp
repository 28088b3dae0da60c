#include "platform/Bitmap.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Platform
{

bool CheckedBitmapBytes(std::int64_t width, std::int64_t height, std::size_t* bytes)
{
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide)
        return false;
    const std::int64_t pixels = width * height;  // at most 2^28: no overflow
    if (pixels > kMaxBitmapPixels)
        return false;
    *bytes = std::size_t(pixels) * 4;
    return true;
}

// Hands a new bitmap to a shared pointer; when either allocation fails the pixels are released
// (by the bitmap's destructor once it exists) and the answer is null.
std::shared_ptr<Bitmap> Bitmap::Adopt(Bitmap* bitmap, const std::function<void()>& releaseWithoutBitmap)
{
    if (!bitmap)
    {
        if (releaseWithoutBitmap)
            releaseWithoutBitmap();
        return nullptr;
    }
    try
    {
        return std::shared_ptr<Bitmap>(bitmap);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;  // shared_ptr deleted the bitmap
    }
}

std::shared_ptr<Bitmap> Bitmap::Create(std::int32_t width, std::int32_t height)
{
    return Allocate(width, height, true);
}

std::shared_ptr<Bitmap> Bitmap::CreateForOverwrite(std::int32_t width, std::int32_t height)
{
    return Allocate(width, height, false);
}

std::shared_ptr<Bitmap> Bitmap::Allocate(std::int32_t width, std::int32_t height, bool clear)
{
    std::size_t bytes = 0;
    if (!CheckedBitmapBytes(width, height, &bytes))
        return nullptr;
    // 64-byte alignment lets the blitters use their widest steps on every row.
    void* memory = std::aligned_alloc(64, (bytes + 63) & ~std::size_t(63));
    if (!memory)
        return nullptr;
    if (clear)
        std::memset(memory, 0, bytes);
    auto* pixels = static_cast<std::uint32_t*>(memory);
    return Adopt(new (std::nothrow) Bitmap(pixels, width, height, std::ptrdiff_t(width) * 4,
                                           [memory] { std::free(memory); }),
                 [memory] { std::free(memory); });
}

std::shared_ptr<Bitmap> Bitmap::Wrap(std::uint32_t* pixels, std::int32_t width, std::int32_t height,
                                     std::ptrdiff_t strideBytes, std::function<void()> release)
{
    std::size_t bytes = 0;
    if (!pixels || !CheckedBitmapBytes(width, height, &bytes) || strideBytes < std::ptrdiff_t(width) * 4)
        return nullptr;
    auto onFailure = release;
    return Adopt(new (std::nothrow) Bitmap(pixels, width, height, strideBytes, std::move(release)), onFailure);
}

Bitmap::Bitmap(std::uint32_t* pixels, std::int32_t width, std::int32_t height, std::ptrdiff_t stride,
               std::function<void()> release)
    : m_pixels(pixels), m_width(width), m_height(height), m_stride(stride), m_release(std::move(release))
{
}

Bitmap::~Bitmap()
{
    if (m_release)
        m_release();
}

} // namespace Platform
