#pragma once
// A set of pixels kept as rectangles that do not overlap (pixman's banded regions, as GDI keeps a
// region): what opaque drawing covers, what is left to paint. Copying copies the rectangles.
// Sides beyond ±2^29 are taken as ±2^29 (pixman keeps spans in an int), far beyond any bitmap.

#include "platform/Window.h"

#include <cstddef>
#include <cstdint>

namespace Platform
{

class PixelRegion
{
public:
    PixelRegion();
    explicit PixelRegion(const Rect& rect);
    PixelRegion(const PixelRegion& other);
    PixelRegion& operator=(const PixelRegion& other);
    PixelRegion(PixelRegion&& other) noexcept;
    PixelRegion& operator=(PixelRegion&& other) noexcept;
    ~PixelRegion();

    bool IsEmpty() const;
    // The smallest rectangle holding every pixel; empty for an empty set.
    Rect Extents() const;
    // How much of the rectangle the set holds.
    enum class Overlap
    {
        None,
        Part,
        All,
    };
    Overlap Meets(const Rect& rect) const;

    void Clear();
    void Add(const Rect& rect);
    void Add(const PixelRegion& other);
    void Subtract(const PixelRegion& other);
    void Intersect(const Rect& rect);
    void Intersect(const PixelRegion& other);

    // The rectangles, top to bottom and left to right within a band.
    std::size_t Count() const;
    Rect At(std::size_t index) const;

private:
    // pixman_region32_t, kept opaque so that only the platform layer sees pixman.
    alignas(8) unsigned char m_storage[24];
};

} // namespace Platform
