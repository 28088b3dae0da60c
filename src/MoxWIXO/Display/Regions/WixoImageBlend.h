#pragma once
// A picture from the image cache drawn at a constant opacity: the drawing helper that works on
// graphic images (the other drawing helpers work on device contexts and bitmaps).

#include "window/Rectangle.h"

#include <cstdint>

class CGraphicImage;
namespace Platform
{
class DeviceContext;
}

namespace MoxWixo
{

// The picture's source rectangle onto the destination rectangle, each destination pixel taking
// the source pixel under its centre, composited OVER at the constant alpha (0 to 255; values
// outside are taken as the nearest end) in one step: the picture's own alpha is honoured, so its
// transparent parts leave the destination as it was. True at once for no picture, an empty
// rectangle or alpha 0; alpha 255 is the picture's DrawRect. False when the picture has nothing
// loaded, the source reaches outside it or the context has no bitmap.
bool AlphaBlendImage(Platform::DeviceContext* destination, const CRectangle& destinationRect,
                     const CGraphicImage* image, const CRectangle& sourceRect, std::int32_t alpha);

} // namespace MoxWixo
