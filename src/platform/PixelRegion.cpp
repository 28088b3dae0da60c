/*
 * Implements PixelRegion over a pixman_region32_t that is built by placement new in the object's
 * own 24 aligned bytes and reached through MOX_REGION. Every incoming rectangle first passes
 * through bounded, which clamps each side to ±2^29. Empty or inverted rectangles are turned away
 * before pixman sees them, so pixman only ever gets positive widths and heights that fit its int.
 * Each constructor initialises the region and the destructor finalises it. Moves hand the bytes
 * over and re-initialise the source as an empty region.
 */
#include "platform/PixelRegion.h"

#include <pixman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace Platform
{
namespace
{

// The build fails here if pixman's region outgrows the 24 bytes or the 8-byte alignment the header
// reserves, instead of overrunning m_storage.
static_assert(sizeof(pixman_region32_t) <= 24 && alignof(pixman_region32_t) <= 8);

// pixman keeps widths in an int: sides are held to a range whose spans fit in one, far beyond any
// bitmap.
constexpr std::int32_t kReach = 1 << 29;

// Each side is clamped on its own: INT_MAX becomes 2^29 and INT_MIN becomes -2^29, so the widest
// span, 2^30, still fits an int.
Rect bounded(const Rect& rect)
{
    auto hold = [](std::int32_t v) { return std::clamp(v, -kReach, kReach); };
    return Rect{hold(rect.left), hold(rect.top), hold(rect.right), hold(rect.bottom)};
}

pixman_box32_t toBox(const Rect& rect)
{
    const Rect r = bounded(rect);
    return pixman_box32_t{r.left, r.top, r.right, r.bottom};
}

// Zero-width and inverted rectangles both count as empty; for example {5, 5, 5, 9} has right equal
// to left.
bool isEmpty(const Rect& rect)
{
    return rect.right <= rect.left || rect.bottom <= rect.top;
}

} // namespace

// std::launder is needed because the bytes hold an object made by placement new, not a
// pixman_region32_t declared as such.
#define MOX_REGION(storage) (std::launder(reinterpret_cast<pixman_region32_t*>(storage)))

PixelRegion::PixelRegion()
{
    pixman_region32_init(new (m_storage) pixman_region32_t);
}

PixelRegion::PixelRegion(const Rect& area)
{
    pixman_region32_t* region = new (m_storage) pixman_region32_t;
    const Rect rect = bounded(area);
    // Clamping comes before the emptiness test: {2^30, 0, INT_MAX, 10} clamps to left = right =
    // 2^29 and becomes the empty region. A non-empty result makes the unsigned widths positive.
    if (isEmpty(rect))
        pixman_region32_init(region);
    else
        pixman_region32_init_rect(region, rect.left, rect.top, unsigned(rect.right - rect.left),
                                  unsigned(rect.bottom - rect.top));
}

PixelRegion::PixelRegion(const PixelRegion& other)
{
    pixman_region32_t* region = new (m_storage) pixman_region32_t;
    // pixman_region32_copy writes into a region that is already initialised, so the empty init
    // must come first.
    pixman_region32_init(region);
    pixman_region32_copy(region, MOX_REGION(const_cast<unsigned char*>(other.m_storage)));
}

PixelRegion& PixelRegion::operator=(const PixelRegion& other)
{
    if (this != &other)
        pixman_region32_copy(MOX_REGION(m_storage), MOX_REGION(const_cast<unsigned char*>(other.m_storage)));
    return *this;
}

// pixman's region is its extents and a pointer to its rectangles, nothing that points back into
// it: moving is taking the bytes and leaving the other empty.
PixelRegion::PixelRegion(PixelRegion&& other) noexcept
{
    std::memcpy(m_storage, other.m_storage, sizeof(m_storage));
    // The source is re-initialised over its old bytes without fini, because its rectangles now
    // belong to this object; it stays usable and empty.
    pixman_region32_init(new (other.m_storage) pixman_region32_t);
}

PixelRegion& PixelRegion::operator=(PixelRegion&& other) noexcept
{
    if (this != &other)
    {
        // This region's own rectangles are freed before its bytes are overwritten by the other's.
        pixman_region32_fini(MOX_REGION(m_storage));
        std::memcpy(m_storage, other.m_storage, sizeof(m_storage));
        pixman_region32_init(new (other.m_storage) pixman_region32_t);
    }
    return *this;
}

PixelRegion::~PixelRegion()
{
    pixman_region32_fini(MOX_REGION(m_storage));
}

bool PixelRegion::IsEmpty() const
{
    return !pixman_region32_not_empty(MOX_REGION(const_cast<unsigned char*>(m_storage)));
}

Rect PixelRegion::Extents() const
{
    // An empty set always gives the all-zero Rect, whatever extents pixman holds.
    if (IsEmpty())
        return Rect{};
    const pixman_box32_t* box = pixman_region32_extents(MOX_REGION(const_cast<unsigned char*>(m_storage)));
    return Rect{box->x1, box->y1, box->x2, box->y2};
}

PixelRegion::Overlap PixelRegion::Meets(const Rect& rect) const
{
    if (isEmpty(rect))
        return Overlap::None;
    // A probe reaching beyond the range is tested as its clamped part.
    const pixman_box32_t box = toBox(rect);
    switch (pixman_region32_contains_rectangle(MOX_REGION(const_cast<unsigned char*>(m_storage)), &box))
    {
    case PIXMAN_REGION_IN:
        return Overlap::All;
    case PIXMAN_REGION_PART:
        return Overlap::Part;
    // PIXMAN_REGION_OUT and any other answer map to None.
    default:
        return Overlap::None;
    }
}

void PixelRegion::Clear()
{
    pixman_region32_clear(MOX_REGION(m_storage));
}

void PixelRegion::Add(const Rect& area)
{
    const Rect rect = bounded(area);
    if (isEmpty(rect))
        return;
    pixman_region32_t* region = MOX_REGION(m_storage);
    pixman_region32_union_rect(region, region, rect.left, rect.top, unsigned(rect.right - rect.left),
                               unsigned(rect.bottom - rect.top));
}

void PixelRegion::Add(const PixelRegion& other)
{
    pixman_region32_t* region = MOX_REGION(m_storage);
    pixman_region32_union(region, region, MOX_REGION(const_cast<unsigned char*>(other.m_storage)));
}

void PixelRegion::Subtract(const PixelRegion& other)
{
    pixman_region32_t* region = MOX_REGION(m_storage);
    pixman_region32_subtract(region, region, MOX_REGION(const_cast<unsigned char*>(other.m_storage)));
}

void PixelRegion::Intersect(const Rect& area)
{
    pixman_region32_t* region = MOX_REGION(m_storage);
    const Rect rect = bounded(area);
    // Intersecting with an empty or inverted rectangle leaves nothing, so the set is cleared.
    if (isEmpty(rect))
    {
        pixman_region32_clear(region);
        return;
    }
    pixman_region32_intersect_rect(region, region, rect.left, rect.top, unsigned(rect.right - rect.left),
                                   unsigned(rect.bottom - rect.top));
}

void PixelRegion::Intersect(const PixelRegion& other)
{
    pixman_region32_t* region = MOX_REGION(m_storage);
    pixman_region32_intersect(region, region, MOX_REGION(const_cast<unsigned char*>(other.m_storage)));
}

std::size_t PixelRegion::Count() const
{
    return std::size_t(pixman_region32_n_rects(MOX_REGION(const_cast<unsigned char*>(m_storage))));
}

Rect PixelRegion::At(std::size_t index) const
{
    int count = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(MOX_REGION(const_cast<unsigned char*>(m_storage)), &count);
    // An index at or past Count() gives an empty Rect instead of reading past pixman's array.
    if (index >= std::size_t(count))
        return Rect{};
    const pixman_box32_t& box = boxes[index];
    return Rect{box.x1, box.y1, box.x2, box.y2};
}

#undef MOX_REGION

} // namespace Platform
