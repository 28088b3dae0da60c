#include "platform/Bitmap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Platform
{

bool CheckedBitmapBytes(std::int64_t width, std::int64_t height, std::size_t* bytes)
{
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide)
        return false;
    const std::int64_t pixels = width * height; // at most 2^28: no overflow
    if (pixels > kMaxBitmapPixels)
        return false;
    *bytes = std::size_t(pixels) * 4;
    return true;
}

namespace
{

// A transparent huge page of x86-64.
constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

// A bitmap's memory: the block the allocator gave (what is freed) and the pixels inside it.
struct PixelMemory
{
    void* block = nullptr;
    std::uint32_t* pixels = nullptr;
};

// 64-byte alignment lets the blitters use their widest steps on every row. Pixels of a huge page
// and more start on a huge page and are advised onto huge pages: the first touch of fresh memory
// for an 8 MB bitmap (a full-screen back buffer, a decoded photo) then takes four page faults
// instead of two thousand, which on a virtual machine is the difference between about 20 ms and
// 1 ms. The block is a huge page larger than the pixels' huge pages, so they fit in it wherever
// it starts; asking the allocator for an aligned block instead would make it map fresh memory for
// every such bitmap rather than reuse what an earlier one gave back.
PixelMemory AllocatePixels(std::size_t bytes)
{
    PixelMemory memory;
    if (bytes < kHugePageBytes)
    {
        memory.block = std::aligned_alloc(64, (bytes + 63) & ~std::size_t(63));
        memory.pixels = static_cast<std::uint32_t*>(memory.block);
        return memory;
    }
    const std::size_t spanned = (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    memory.block = std::aligned_alloc(64, spanned + kHugePageBytes);
    if (memory.block == nullptr)
        return memory;
    const std::uintptr_t start =
        (reinterpret_cast<std::uintptr_t>(memory.block) + kHugePageBytes - 1) & ~std::uintptr_t(kHugePageBytes - 1);
    memory.pixels = reinterpret_cast<std::uint32_t*>(start);
    madvise(memory.pixels, spanned, MADV_HUGEPAGE); // advice: without huge pages the bitmap works alike
    return memory;
}

} // namespace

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
        return nullptr; // shared_ptr deleted the bitmap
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
    const PixelMemory memory = AllocatePixels(bytes);
    if (!memory.block)
        return nullptr;
    if (clear)
        std::memset(memory.pixels, 0, bytes);
    void* block = memory.block;
    return Adopt(new (std::nothrow)
                     Bitmap(memory.pixels, width, height, std::ptrdiff_t(width) * 4, [block] { std::free(block); }),
                 [block] { std::free(block); });
}

std::shared_ptr<Bitmap> Bitmap::CreateMapped(std::int32_t width, std::int32_t height)
{
    std::size_t bytes = 0;
    if (!CheckedBitmapBytes(width, height, &bytes))
        return nullptr;
    // Fresh anonymous memory is zero already. Pixels of a huge page and more start on a huge page
    // and are advised onto huge pages, as AllocatePixels does: the room before and after the
    // aligned span is given back at once.
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t length = (bytes + page - 1) & ~(page - 1);
    const bool huge = bytes >= kHugePageBytes;
    const std::size_t mapped = huge ? length + kHugePageBytes : length;
    void* block = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
    auto* start = static_cast<std::uint8_t*>(block);
    if (huge)
    {
        auto* aligned = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(start) + kHugePageBytes - 1) &
                                                        ~std::uintptr_t(kHugePageBytes - 1));
        if (aligned > start)
            munmap(start, std::size_t(aligned - start));
        const std::size_t after = mapped - std::size_t(aligned - start) - length;
        if (after > 0)
            munmap(aligned + length, after);
        start = aligned;
        madvise(start, length, MADV_HUGEPAGE); // advice: without huge pages the bitmap works alike
    }
    const auto release = [start, length] { munmap(start, length); };
    return Adopt(new (std::nothrow)
                     Bitmap(reinterpret_cast<std::uint32_t*>(start), width, height, std::ptrdiff_t(width) * 4, release),
                 release);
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
{}

Bitmap::~Bitmap()
{
    if (m_release)
        m_release();
}

} // namespace Platform
