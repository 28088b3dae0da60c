#include "MoxWIXO/Display/Regions/WixoImageBlend.h"

#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/Drawing.h"
#include "window/GraphicImage.h"

#include <algorithm>
#include <memory>

namespace MoxWixo
{

bool AlphaBlendImage(Platform::DeviceContext* destination, const CRectangle& destinationRect,
                     const CGraphicImage* image, const CRectangle& sourceRect, std::int32_t alpha)
{
    if (!image)
        return true;
    alpha = std::clamp(alpha, 0, 255);
    if (alpha == 255)
        return image->DrawRect(destination, destinationRect, sourceRect);
    if (alpha == 0 || destinationRect.GetWidth() <= 0 || destinationRect.GetHeight() <= 0 ||
        sourceRect.GetWidth() <= 0 || sourceRect.GetHeight() <= 0)
        return true;
    if (!destination || !image->GetBitmap())
        return false;
    // The premultiplied picture itself is the source (selected into a context that is only read
    // from); the constant alpha is the blend's mask. No copy of the picture is made.
    Platform::DeviceContext pictureContext;
    pictureContext.SelectBitmap(std::const_pointer_cast<Platform::Bitmap>(image->GetBitmap()));
    Platform::BlendFunction blend;
    blend.constantAlpha = std::uint8_t(alpha);
    blend.alphaFormat = Platform::kAcSrcAlpha;
    return Platform::AlphaBlend(*destination, destinationRect.left, destinationRect.top, destinationRect.GetWidth(),
                                destinationRect.GetHeight(), pictureContext, sourceRect.left, sourceRect.top,
                                sourceRect.GetWidth(), sourceRect.GetHeight(), blend);
}

} // namespace MoxWixo
