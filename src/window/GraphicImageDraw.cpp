// Drawing a graphic image into a device context: the whole picture with a cubic filter (Draw), or
// a part of it by the nearest pixel (DrawRect). Pictures are premultiplied, so both composite
// OVER straight from the decoded bitmap.
#include "window/GraphicImage.h"

#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/Drawing.h"
#include "window/Rectangle.h"

#include <pixman.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{

struct ImageRelease
{
    void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, ImageRelease>;

// pixman reads a source without writing it, whatever the pointer's constness.
PixmanImage Wrap(const Platform::Bitmap& bitmap)
{
    if (bitmap.Stride() % 4 != 0 || bitmap.Stride() > INT_MAX)
        return nullptr;
    return PixmanImage(pixman_image_create_bits_no_clear(PIXMAN_a8r8g8b8, bitmap.Width(), bitmap.Height(),
                                                         const_cast<std::uint32_t*>(bitmap.Pixels()),
                                                         int(bitmap.Stride())));
}

// The filter's reach grows with the shrinking (each destination pixel averages the source pixels
// it covers); past this factor it stops growing, so that the work per pixel stays bounded.
constexpr double kMaxFilterScale = 16.0;

// One axis of the cubic filter: enlarging interpolates between neighbouring pixels with the cubic
// kernel; shrinking by s spreads the kernel over s source pixels. The filter is kept for 2^bits
// positions between two pixels and a sample takes the middle of the span it falls in; enlarging
// keeps 256 (its filter is short), so that the centres of an enlarged picture, which fall on
// simple fractions, are not all moved the same way by up to half a span.
void AxisKernels(double scale, pixman_kernel_t* reconstruct, pixman_kernel_t* sample, int* bits)
{
    if (scale <= 1.0)
    {
        *reconstruct = PIXMAN_KERNEL_CUBIC;
        *sample = PIXMAN_KERNEL_IMPULSE;
        *bits = 8;
    }
    else
    {
        *reconstruct = PIXMAN_KERNEL_IMPULSE;
        *sample = PIXMAN_KERNEL_CUBIC;
        *bits = 4;
    }
}

bool SetCubicFilter(pixman_image_t* image, double scaleX, double scaleY)
{
    pixman_kernel_t reconstructX, sampleX, reconstructY, sampleY;
    int bitsX = 0, bitsY = 0;
    AxisKernels(scaleX, &reconstructX, &sampleX, &bitsX);
    AxisKernels(scaleY, &reconstructY, &sampleY, &bitsY);
    int count = 0;
    pixman_fixed_t* parameters = pixman_filter_create_separable_convolution(
        &count, pixman_double_to_fixed(std::clamp(scaleX, 1.0, kMaxFilterScale)),
        pixman_double_to_fixed(std::clamp(scaleY, 1.0, kMaxFilterScale)), reconstructX, reconstructY, sampleX, sampleY,
        bitsX, bitsY);
    if (!parameters)
        return false;
    const bool set = pixman_image_set_filter(image, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, parameters, count);
    std::free(parameters);
    return set;
}

} // namespace

bool CGraphicImage::Draw(Platform::DeviceContext* dc, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t height) const
{
    if (!m_bitmap || !dc || !dc->GetBitmap() || width < 0 || height < 0)
        return false;
    const CRectangle target = CRectangle(x, y, width, height);
    const Platform::Rect drawn = Platform::IntersectRect(target.ToRect(), Platform::DrawableArea(*dc));
    if (Platform::IsRectEmpty(drawn))
        return true;
    PixmanImage source = Wrap(*m_bitmap);
    PixmanImage destination = Wrap(*dc->GetBitmap());
    if (!source || !destination)
        return false;

    // Destination pixel centres map onto the picture: source = (d − x + ½) × scale, so the
    // rectangle's edges meet the picture's edges. The part clipped away before the drawn area is
    // folded into the translation, which therefore stays within the picture, where pixman's
    // 16.16 fixed point reaches. It is the fixed-point scale times the pixels clipped away, so
    // each pixel samples exactly where a drawing of the whole rectangle samples it (pixman steps
    // from pixel to pixel by that scale): whatever part of the rectangle a paint redraws, it gets
    // the same pixels.
    const double scaleX = double(m_width) / double(target.GetWidth());
    const double scaleY = double(m_height) / double(target.GetHeight());
    pixman_transform_t transform;
    pixman_transform_init_identity(&transform);
    transform.matrix[0][0] = std::max<pixman_fixed_t>(1, pixman_double_to_fixed(scaleX));
    transform.matrix[1][1] = std::max<pixman_fixed_t>(1, pixman_double_to_fixed(scaleY));
    auto clippedAway = [](pixman_fixed_t scale, std::int32_t drawnFrom, std::int32_t targetFrom) {
        return pixman_fixed_t(std::clamp<std::int64_t>(std::int64_t(scale) * (std::int64_t(drawnFrom) - targetFrom),
                                                       INT32_MIN, INT32_MAX));
    };
    transform.matrix[0][2] = clippedAway(transform.matrix[0][0], drawn.left, target.left);
    transform.matrix[1][2] = clippedAway(transform.matrix[1][1], drawn.top, target.top);
    pixman_image_set_transform(source.get(), &transform);
    if (m_width == target.GetWidth() && m_height == target.GetHeight())
        pixman_image_set_filter(source.get(), PIXMAN_FILTER_NEAREST, nullptr, 0); // a copy
    else if (!SetCubicFilter(source.get(), scaleX, scaleY))
        return false;
    pixman_image_set_repeat(source.get(), PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_OVER, source.get(), nullptr, destination.get(), 0, 0, 0, 0, drawn.left,
                             drawn.top, drawn.right - drawn.left, drawn.bottom - drawn.top);
    dc->NoteDrawn(drawn);
    return true;
}

bool CGraphicImage::DrawRect(Platform::DeviceContext* dc, const CRectangle& destination, const CRectangle& source) const
{
    if (!m_bitmap || !dc || !dc->GetBitmap() || destination.GetWidth() < 0 || destination.GetHeight() < 0)
        return false;
    if (source.left < 0 || source.top < 0 || source.right > m_width || source.bottom > m_height ||
        source.GetWidth() <= 0 || source.GetHeight() <= 0)
        return false;
    if (destination.GetWidth() == 0 || destination.GetHeight() == 0)
        return true;
    // The platform's blend with the source's own alpha: OVER, nearest pixel at pixel centres. The
    // picture is selected into a context that is only read from.
    Platform::DeviceContext pictureContext;
    pictureContext.SelectBitmap(std::const_pointer_cast<Platform::Bitmap>(m_bitmap));
    Platform::BlendFunction blend;
    blend.alphaFormat = Platform::kAcSrcAlpha;
    return Platform::AlphaBlend(*dc, destination.left, destination.top, destination.GetWidth(), destination.GetHeight(),
                                pictureContext, source.left, source.top, source.GetWidth(), source.GetHeight(), blend);
}
