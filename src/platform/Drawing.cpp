#include "platform/Drawing.h"

#include "platform/Bitmap.h"
#include "platform/PixelMath.h"
#include "platform/PlatformErrors.h"

#include <pixman.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <memory>

namespace Platform
{
namespace
{

struct ImageRelease
{
    void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using Image = std::unique_ptr<pixman_image_t, ImageRelease>;

// pixman reads and writes the bitmap's own memory; a source is only read, whatever the pointer's
// constness. Null for a stride pixman cannot step by (not whole pixels or beyond int).
Image wrap(const Bitmap& bitmap, pixman_format_code_t format)
{
    if (bitmap.Stride() % 4 != 0 || bitmap.Stride() > INT_MAX)
        return nullptr;
    return Image(pixman_image_create_bits_no_clear(format, bitmap.Width(), bitmap.Height(),
                                                   const_cast<std::uint32_t*>(bitmap.Pixels()), int(bitmap.Stride())));
}

pixman_fixed_t toFixed(double value)
{
    return pixman_fixed_t(std::lround(value * 65536.0));
}

bool fail(std::uint32_t error)
{
    SetLastError(error);
    return false;
}

// The destination's bitmap with what drawing may change; null (and the last error) without one.
Bitmap* target(DeviceContext& dc, Rect* area)
{
    Bitmap* bitmap = dc.GetBitmap().get();
    if (!bitmap)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    *area = DrawableArea(dc);
    return bitmap;
}

// A rectangle from a position and a size that may reach beyond 32 bits; sides saturate.
Rect spanRect(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height)
{
    auto clamp = [](std::int64_t v) { return std::int32_t(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); };
    return Rect{clamp(x), clamp(y), clamp(x + width), clamp(y + height)};
}

// Row by row with the C library's fill of 32-bit units (wchar_t is 32 bits here), which picks the
// widest stores the processor has; pixman's fill stores 16 bytes at a time and starts each row
// more slowly, which the narrow rows of boxes feel.
void fillArea(Bitmap& bitmap, const Rect& area, std::uint32_t pixel)
{
    static_assert(sizeof(wchar_t) == sizeof(std::uint32_t));
    const std::size_t width = std::size_t(area.right - area.left);
    for (std::int32_t y = area.top; y < area.bottom; ++y)
        std::wmemset(reinterpret_cast<wchar_t*>(bitmap.Row(y) + area.left), wchar_t(pixel), width);
}

// A solid premultiplied pixel laid OVER the area, in pixman's arithmetic (its OVER of a solid
// source): each channel s + d × (255 − source alpha) ÷ 255, the product rounded to the nearest,
// the sum saturated. Done here rather than through pixman, whose set-up for each call (a solid
// image, the destination wrapped, the fast path looked up) costs more than the blend of the small
// rectangles that most calls bring; the pixels are the same.
void blendSolidOverRow(std::uint32_t* pixel, std::int32_t count, std::uint32_t solid, std::uint32_t inverse)
{
    for (std::int32_t x = 0; x < count; ++x, ++pixel)
    {
        std::uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8)
            out |= std::min<std::uint32_t>(255, ((solid >> shift) & 0xFF) +
                                                    Detail::MulDiv255((*pixel >> shift) & 0xFF, inverse))
                   << shift;
        *pixel = out;
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i blendSolidOverEight(__m256i under, __m256i solid, __m256i inverse)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = Detail::MulDiv255Lanes(_mm256_unpacklo_epi8(under, zero), inverse);
    const __m256i high = Detail::MulDiv255Lanes(_mm256_unpackhi_epi8(under, zero), inverse);
    return _mm256_adds_epu8(_mm256_packus_epi16(low, high), solid);
}

// Eight pixels at a time; the last one to seven of a row through a mask, read and written only
// where the mask is set.
__attribute__((target("avx2"))) void blendSolidOverAvx2(Bitmap& bitmap, const Rect& area, std::uint32_t solid,
                                                        std::uint32_t inverse)
{
    const __m256i solidLanes = _mm256_set1_epi32(int(solid));
    const __m256i inverseLanes = _mm256_set1_epi16(std::int16_t(inverse));
    const std::int32_t rest = (area.right - area.left) % 8;
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    for (std::int32_t y = area.top; y < area.bottom; ++y)
    {
        std::uint32_t* pixel = bitmap.Row(y) + area.left;
        for (std::int32_t x = area.left; area.right - x >= 8; x += 8, pixel += 8)
        {
            const __m256i under = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixel));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixel),
                                blendSolidOverEight(under, solidLanes, inverseLanes));
        }
        if (rest != 0)
        {
            int* at = reinterpret_cast<int*>(pixel);
            _mm256_maskstore_epi32(at, mask,
                                   blendSolidOverEight(_mm256_maskload_epi32(at, mask), solidLanes, inverseLanes));
        }
    }
}

void blendSolidOverSse2(Bitmap& bitmap, const Rect& area, std::uint32_t solid, std::uint32_t inverse)
{
    const __m128i solidLanes = _mm_set1_epi32(int(solid));
    const __m128i inverseLanes = _mm_set1_epi16(std::int16_t(inverse));
    const __m128i zero = _mm_setzero_si128();
    for (std::int32_t y = area.top; y < area.bottom; ++y)
    {
        std::uint32_t* pixel = bitmap.Row(y) + area.left;
        std::int32_t x = area.left;
        for (; area.right - x >= 4; x += 4, pixel += 4)
        {
            const __m128i under = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel));
            const __m128i low = Detail::MulDiv255Lanes(_mm_unpacklo_epi8(under, zero), inverseLanes);
            const __m128i high = Detail::MulDiv255Lanes(_mm_unpackhi_epi8(under, zero), inverseLanes);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel), _mm_adds_epu8(_mm_packus_epi16(low, high), solidLanes));
        }
        blendSolidOverRow(pixel, area.right - x, solid, inverse);
    }
}
#endif

// A solid premultiplied pixel laid OVER the area, in pixman's arithmetic (its OVER of a solid
// source): each channel s + d × (255 − source alpha) ÷ 255, the product rounded to the nearest,
// the sum saturated. Done here rather than through pixman, whose set-up for each call (a solid
// image, the destination wrapped, the fast path looked up) costs more than the blend of the small
// rectangles most calls bring, and whose SSE2 loop takes four pixels where AVX2 takes eight; the
// pixels are the same.
void blendSolidOver(Bitmap& bitmap, const Rect& area, std::uint32_t solid)
{
    if (solid == 0)
        return;
    const std::uint32_t inverse = 255 - (solid >> 24);
    if (inverse == 0)
    {
        fillArea(bitmap, area, solid);
        return;
    }
#if defined(__x86_64__)
    if (Detail::HasAvx2())
        blendSolidOverAvx2(bitmap, area, solid, inverse);
    else
        blendSolidOverSse2(bitmap, area, solid, inverse);
#else
    for (std::int32_t y = area.top; y < area.bottom; ++y)
        blendSolidOverRow(bitmap.Row(y) + area.left, area.right - area.left, solid, inverse);
#endif
}

// Copies of a bitmap, for a copy within one bitmap whose rectangles overlap: pixman reads and
// writes in one pass and would read pixels it has already written.
std::shared_ptr<Bitmap> copyOf(const Bitmap& bitmap)
{
    std::shared_ptr<Bitmap> copy = Bitmap::Create(bitmap.Width(), bitmap.Height());
    if (!copy)
        return nullptr;
    for (std::int32_t y = 0; y < bitmap.Height(); ++y)
        std::memcpy(copy->Row(y), bitmap.Row(y), std::size_t(bitmap.Width()) * 4);
    return copy;
}

// Points a source that is the destination itself at a copy of it (held by copy); false (and the
// last error) when memory for the copy is short.
bool readApart(const Bitmap*& from, const Bitmap* destination, std::shared_ptr<Bitmap>& copy)
{
    if (from != destination)
        return true;
    if (!(copy = copyOf(*from)))
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    from = copy.get();
    return true;
}

// Scaled drawing: each destination pixel of the rectangle (x, y, width, height) takes the source
// pixel under its centre; pixman's nearest filter picks the pixel that holds the sample point, a
// sample on a pixel edge going to the left or upper one. The transform maps destination pixels,
// counted from the rectangle's own corner, to the source, so that a pixel samples the same source
// pixel whichever part of the rectangle is drawn (a window repaints any part of it); only a
// rectangle reaching beyond pixman's 16.16 fixed point is counted from the clipped area's corner.
bool compositeScaled(pixman_op_t op, pixman_image_t* sourceImage, pixman_image_t* mask, pixman_image_t* destImage,
                     const Rect& clipped, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                     std::int64_t sourceX, std::int64_t sourceY, std::int64_t sourceWidth, std::int64_t sourceHeight)
{
    constexpr double kLimit = 30000.0;
    const double scaleX = double(sourceWidth) / double(width);
    const double scaleY = double(sourceHeight) / double(height);
    std::int64_t offsetX = clipped.left - x;
    std::int64_t offsetY = clipped.top - y;
    double originX = double(sourceX);
    double originY = double(sourceY);
    if (double(offsetX) > kLimit)
    {
        originX += double(offsetX) * scaleX;
        offsetX = 0;
    }
    if (double(offsetY) > kLimit)
    {
        originY += double(offsetY) * scaleY;
        offsetY = 0;
    }
    // A source rectangle that far out cannot be sampled either (the bitmaps are at most 16384
    // pixels a side, so no real drawing comes near it).
    if (std::abs(originX) > kLimit || std::abs(originY) > kLimit || scaleX > kLimit || scaleY > kLimit ||
        std::abs(double(sourceX + sourceWidth)) > kLimit || std::abs(double(sourceY + sourceHeight)) > kLimit)
        return fail(ERROR_INVALID_PARAMETER);
    pixman_transform_t transform;
    pixman_transform_init_identity(&transform);
    transform.matrix[0][0] = toFixed(scaleX);
    transform.matrix[0][2] = toFixed(originX);
    transform.matrix[1][1] = toFixed(scaleY);
    transform.matrix[1][2] = toFixed(originY);
    pixman_image_set_transform(sourceImage, &transform);
    pixman_image_set_filter(sourceImage, PIXMAN_FILTER_NEAREST, nullptr, 0);
    pixman_image_set_repeat(sourceImage, PIXMAN_REPEAT_PAD);
    pixman_image_composite32(op, sourceImage, mask, destImage, std::int32_t(offsetX), std::int32_t(offsetY), 0, 0,
                             clipped.left, clipped.top, clipped.right - clipped.left, clipped.bottom - clipped.top);
    return true;
}

pixman_color_t gradientColor(const TriVertex& from, const TriVertex& to, std::int64_t at, std::int64_t start,
                             std::int64_t end)
{
    const double t = double(at - start) / double(end - start);
    auto channel = [t](std::uint16_t a, std::uint16_t b) {
        return std::uint16_t(std::clamp(std::lround(a + (double(b) - a) * t), 0L, 65535L));
    };
    return pixman_color_t{channel(from.red, to.red), channel(from.green, to.green), channel(from.blue, to.blue),
                          0xFFFF};
}

} // namespace

Rect IntersectRect(const Rect& a, const Rect& b)
{
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    return IsRectEmpty(r) ? Rect{} : r;
}

Rect DrawableArea(const DeviceContext& dc)
{
    const Bitmap* bitmap = dc.GetBitmap().get();
    if (!bitmap)
        return Rect{};
    Rect area{0, 0, bitmap->Width(), bitmap->Height()};
    if (dc.GetClipRect())
        area = IntersectRect(area, *dc.GetClipRect());
    return area;
}

bool FillRect(DeviceContext& dc, const Rect& rect, const Brush& brush)
{
    Rect area;
    Bitmap* bitmap = target(dc, &area);
    if (!bitmap)
        return false;
    Rect filled = IntersectRect(rect, area);
    if (IsRectEmpty(filled))
        return true;
    fillArea(*bitmap, filled, OpaquePixel(brush.color));
    dc.NoteDrawn(filled);
    return true;
}

bool FillPixels(DeviceContext& dc, const Rect& rect, std::uint32_t pixel)
{
    Rect area;
    Bitmap* bitmap = target(dc, &area);
    if (!bitmap)
        return false;
    const Rect filled = IntersectRect(rect, area);
    if (IsRectEmpty(filled))
        return true;
    fillArea(*bitmap, filled, pixel);
    dc.NoteDrawn(filled);
    return true;
}

bool FrameRect(DeviceContext& dc, const Rect& rect, const Brush& brush)
{
    if (!dc.GetBitmap())
        return fail(ERROR_INVALID_HANDLE);
    if (IsRectEmpty(rect))
        return true;
    const std::int32_t innerTop = rect.top + 1, innerBottom = rect.bottom - 1;
    FillRect(dc, Rect{rect.left, rect.top, rect.right, innerTop}, brush);
    FillRect(dc, Rect{rect.left, std::max(innerTop, innerBottom), rect.right, rect.bottom}, brush);
    FillRect(dc, Rect{rect.left, innerTop, rect.left + 1, innerBottom}, brush);
    FillRect(dc, Rect{std::max(rect.left + 1, rect.right - 1), innerTop, rect.right, innerBottom}, brush);
    return true;
}

bool BitBlt(DeviceContext& destination, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
            const DeviceContext& source, std::int32_t sourceX, std::int32_t sourceY, std::uint32_t rasterOperation)
{
    if (rasterOperation != kSrcCopy)
        return fail(ERROR_INVALID_PARAMETER);
    Rect area;
    Bitmap* bitmap = target(destination, &area);
    const Bitmap* from = source.GetBitmap().get();
    if (!bitmap || !from)
        return fail(ERROR_INVALID_HANDLE);
    if (width <= 0 || height <= 0)
        return true;
    // Clip in source space against the source bitmap, then in destination space; both in 64 bits.
    const std::int64_t dx = std::int64_t(x) - sourceX, dy = std::int64_t(y) - sourceY;
    Rect sourceRect =
        IntersectRect(spanRect(sourceX, sourceY, width, height), Rect{0, 0, from->Width(), from->Height()});
    if (IsRectEmpty(sourceRect))
        return true;
    Rect copied = IntersectRect(spanRect(sourceRect.left + dx, sourceRect.top + dy, sourceRect.right - sourceRect.left,
                                         sourceRect.bottom - sourceRect.top),
                                area);
    if (IsRectEmpty(copied))
        return true;
    const std::int32_t fromX = std::int32_t(copied.left - dx), fromY = std::int32_t(copied.top - dy);

    std::shared_ptr<Bitmap> copy;
    if (!readApart(from, bitmap, copy))
        return false;
    Image sourceImage = wrap(*from, PIXMAN_a8r8g8b8);
    Image destImage = wrap(*bitmap, PIXMAN_a8r8g8b8);
    if (!sourceImage || !destImage)
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    pixman_image_composite32(PIXMAN_OP_SRC, sourceImage.get(), nullptr, destImage.get(), fromX, fromY, 0, 0,
                             copied.left, copied.top, copied.right - copied.left, copied.bottom - copied.top);
    destination.NoteDrawn(copied);
    return true;
}

bool StretchBlt(DeviceContext& destination, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                const DeviceContext& source, std::int32_t sourceX, std::int32_t sourceY, std::int32_t sourceWidth,
                std::int32_t sourceHeight, std::uint32_t rasterOperation)
{
    if (rasterOperation != kSrcCopy)
        return fail(ERROR_INVALID_PARAMETER);
    Rect area;
    Bitmap* bitmap = target(destination, &area);
    const Bitmap* from = source.GetBitmap().get();
    if (!bitmap || !from)
        return fail(ERROR_INVALID_HANDLE);
    if (width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0)
        return fail(ERROR_INVALID_PARAMETER);
    // Unscaled and within the source: a plain copy.
    if (width == sourceWidth && height == sourceHeight && sourceX >= 0 && sourceY >= 0 &&
        std::int64_t(sourceX) + sourceWidth <= from->Width() && std::int64_t(sourceY) + sourceHeight <= from->Height())
        return BitBlt(destination, x, y, width, height, source, sourceX, sourceY, rasterOperation);
    Rect drawn = IntersectRect(spanRect(x, y, width, height), area);
    if (IsRectEmpty(drawn))
        return true;
    // One source pixel (the nearest edge pixel for a source outside the bitmap) stretched over the
    // whole rectangle: a fill, the same pixels whatever part of the rectangle is drawn.
    if (sourceWidth == 1 && sourceHeight == 1)
    {
        fillArea(*bitmap, drawn,
                 from->Row(std::clamp(sourceY, 0, from->Height() - 1))[std::clamp(sourceX, 0, from->Width() - 1)]);
        destination.NoteDrawn(drawn);
        return true;
    }
    std::shared_ptr<Bitmap> copy;
    if (!readApart(from, bitmap, copy))
        return false;
    Image sourceImage = wrap(*from, PIXMAN_a8r8g8b8);
    Image destImage = wrap(*bitmap, PIXMAN_a8r8g8b8);
    if (!sourceImage || !destImage)
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    if (!compositeScaled(PIXMAN_OP_SRC, sourceImage.get(), nullptr, destImage.get(), drawn, x, y, width, height,
                         sourceX, sourceY, sourceWidth, sourceHeight))
        return false;
    destination.NoteDrawn(drawn);
    return true;
}

namespace
{

// AlphaBlend from a source of which the bitmap `from` holds the part that starts at (partX, partY):
// source coordinates are those of the whole, and every sample is taken as drawing the whole would
// take it. Sizes are positive; the caller has checked the operation and the format.
bool blendFromPart(DeviceContext& destination, Bitmap* bitmap, const Rect& area, std::int32_t x, std::int32_t y,
                   std::int32_t width, std::int32_t height, const Bitmap* from, std::int32_t sourceX,
                   std::int32_t sourceY, std::int32_t sourceWidth, std::int32_t sourceHeight, std::int32_t partX,
                   std::int32_t partY, BlendFunction blend)
{
    Rect drawn = IntersectRect(spanRect(x, y, width, height), area);
    if (IsRectEmpty(drawn))
        return true;
    // One source pixel over any rectangle blends as a solid colour: no scaling, and the same
    // pixels whatever part of the rectangle is drawn (pixman picks its paths for scaled sources
    // by where the samples fall, and the paths round differently).
    if (sourceWidth == 1 && sourceHeight == 1)
    {
        const std::uint32_t pixel = from->Row(
            std::clamp(std::int64_t(sourceY) - partY, std::int64_t(0), std::int64_t(from->Height() - 1)))[std::clamp(
            std::int64_t(sourceX) - partX, std::int64_t(0), std::int64_t(from->Width() - 1))];
        const bool sourceAlpha = (blend.alphaFormat & kAcSrcAlpha) != 0;
        // The constant alpha is multiplied into the colour here, rounded as pixman rounds a
        // solid mask (x × a / 255 to nearest): a solid premultiplied pixel, laid OVER.
        const auto times = [a = std::uint32_t(blend.constantAlpha)](std::uint32_t x) {
            return Detail::MulDiv255(x, a);
        };
        const std::uint32_t solid = times(sourceAlpha ? pixel >> 24 : 0xFF) << 24 | times((pixel >> 16) & 0xFF) << 16 |
                                    times((pixel >> 8) & 0xFF) << 8 | times(pixel & 0xFF);
        blendSolidOver(*bitmap, drawn, solid);
        destination.NoteDrawn(drawn);
        return true;
    }
    std::shared_ptr<Bitmap> copy;
    if (!readApart(from, bitmap, copy))
        return false;
    // Without the source-alpha format the source reads as opaque (x8r8g8b8), so OVER with the
    // constant alpha as a solid mask gives source × a + destination × (1 − a).
    Image sourceImage = wrap(*from, (blend.alphaFormat & kAcSrcAlpha) ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8);
    Image destImage = wrap(*bitmap, PIXMAN_a8r8g8b8);
    const pixman_color_t maskColor{0, 0, 0, std::uint16_t(blend.constantAlpha * 257)};
    Image mask(blend.constantAlpha == 255 ? nullptr : pixman_image_create_solid_fill(&maskColor));
    if (!sourceImage || !destImage || (blend.constantAlpha != 255 && !mask))
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    const std::int64_t partSourceX = std::int64_t(sourceX) - partX, partSourceY = std::int64_t(sourceY) - partY;
    if (width == sourceWidth && height == sourceHeight)
    {
        pixman_image_composite32(PIXMAN_OP_OVER, sourceImage.get(), mask.get(), destImage.get(),
                                 std::int32_t(partSourceX + (std::int64_t(drawn.left) - x)),
                                 std::int32_t(partSourceY + (std::int64_t(drawn.top) - y)), 0, 0, drawn.left, drawn.top,
                                 drawn.right - drawn.left, drawn.bottom - drawn.top);
    }
    else if (!compositeScaled(PIXMAN_OP_OVER, sourceImage.get(), mask.get(), destImage.get(), drawn, x, y, width,
                              height, partSourceX, partSourceY, sourceWidth, sourceHeight))
    {
        return false;
    }
    destination.NoteDrawn(drawn);
    return true;
}

} // namespace

bool AlphaBlend(DeviceContext& destination, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                const DeviceContext& source, std::int32_t sourceX, std::int32_t sourceY, std::int32_t sourceWidth,
                std::int32_t sourceHeight, BlendFunction blend)
{
    if (blend.operation != kAcSrcOver || (blend.alphaFormat & ~kAcSrcAlpha) != 0)
        return fail(ERROR_INVALID_PARAMETER);
    Rect area;
    Bitmap* bitmap = target(destination, &area);
    const Bitmap* from = source.GetBitmap().get();
    if (!bitmap || !from)
        return fail(ERROR_INVALID_HANDLE);
    if (width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0 || sourceX < 0 || sourceY < 0 ||
        std::int64_t(sourceX) + sourceWidth > from->Width() || std::int64_t(sourceY) + sourceHeight > from->Height())
        return fail(ERROR_INVALID_PARAMETER);
    return blendFromPart(destination, bitmap, area, x, y, width, height, from, sourceX, sourceY, sourceWidth,
                         sourceHeight, 0, 0, blend);
}

bool AlphaBlendPart(DeviceContext& destination, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                    const DeviceContext& source, std::int32_t sourceX, std::int32_t sourceY, std::int32_t sourceWidth,
                    std::int32_t sourceHeight, std::int32_t partX, std::int32_t partY, BlendFunction blend)
{
    if (blend.operation != kAcSrcOver || (blend.alphaFormat & ~kAcSrcAlpha) != 0)
        return fail(ERROR_INVALID_PARAMETER);
    Rect area;
    Bitmap* bitmap = target(destination, &area);
    const Bitmap* from = source.GetBitmap().get();
    if (!bitmap || !from)
        return fail(ERROR_INVALID_HANDLE);
    if (width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0)
        return fail(ERROR_INVALID_PARAMETER);
    return blendFromPart(destination, bitmap, area, x, y, width, height, from, sourceX, sourceY, sourceWidth,
                         sourceHeight, partX, partY, blend);
}

bool GradientFill(DeviceContext& dc, const TriVertex* vertices, std::size_t vertexCount, const GradientRect* rects,
                  std::size_t rectCount, std::uint32_t mode)
{
    if (mode != kGradientFillRectH && mode != kGradientFillRectV)
        return fail(ERROR_INVALID_PARAMETER);
    for (std::size_t i = 0; i < rectCount; ++i)
        if (rects[i].upperLeft >= vertexCount || rects[i].lowerRight >= vertexCount)
            return fail(ERROR_INVALID_PARAMETER);
    Rect area;
    Bitmap* bitmap = target(dc, &area);
    if (!bitmap)
        return false;
    Image destImage = wrap(*bitmap, PIXMAN_a8r8g8b8);
    if (!destImage)
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    const bool horizontal = mode == kGradientFillRectH;
    for (std::size_t i = 0; i < rectCount; ++i)
    {
        const TriVertex& first = vertices[rects[i].upperLeft];
        const TriVertex& second = vertices[rects[i].lowerRight];
        Rect rect{std::min(first.x, second.x), std::min(first.y, second.y), std::max(first.x, second.x),
                  std::max(first.y, second.y)};
        Rect drawn = IntersectRect(rect, area);
        if (IsRectEmpty(drawn))
            continue;
        // The gradient is laid out over the drawn part only, from the colour at its first pixel to
        // the colour one pixel past its last (the formula is linear, so this is the same ramp);
        // pixman samples pixel centres, so both ends sit half a pixel in. Its coordinates then
        // stay within the bitmap, where 16.16 fixed point reaches.
        const std::int64_t start = horizontal ? first.x : first.y;
        const std::int64_t end = horizontal ? second.x : second.y;
        const std::int32_t length = horizontal ? drawn.right - drawn.left : drawn.bottom - drawn.top;
        const std::int32_t from = horizontal ? drawn.left : drawn.top;
        pixman_gradient_stop_t stops[2] = {
            {0, gradientColor(first, second, from, start, end)},
            {pixman_fixed_1, gradientColor(first, second, std::int64_t(from) + length, start, end)},
        };
        pixman_point_fixed_t p1{pixman_fixed_1 / 2, pixman_fixed_1 / 2};
        pixman_point_fixed_t p2 = p1;
        (horizontal ? p2.x : p2.y) += pixman_int_to_fixed(length);
        Image gradient(pixman_image_create_linear_gradient(&p1, &p2, stops, 2));
        if (!gradient)
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        pixman_image_set_repeat(gradient.get(), PIXMAN_REPEAT_PAD);
        pixman_image_composite32(PIXMAN_OP_SRC, gradient.get(), nullptr, destImage.get(), 0, 0, 0, 0, drawn.left,
                                 drawn.top, drawn.right - drawn.left, drawn.bottom - drawn.top);
        dc.NoteDrawn(drawn);
    }
    return true;
}

} // namespace Platform
