// Arbitrary bytes as an image file: the format check, the header checks and the decoders of every
// accepted format. A picture that decodes has a size the bitmap check accepts and pixels whose
// colour channels never exceed their alpha (premultiplied).
#include "FuzzCheck.h"

#include "platform/Bitmap.h"
#include "window/GraphicImage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto image = CGraphicImage::FromBytes(data, std::int64_t(size));
    if (!image)
        return 0;
    const Platform::Bitmap& bitmap = *image->GetBitmap();
    std::size_t bytes = 0;
    check(Platform::CheckedBitmapBytes(bitmap.Width(), bitmap.Height(), &bytes));
    check(bitmap.Width() == image->GetWidth() && bitmap.Height() == image->GetHeight());
    for (std::int32_t y = 0; y < bitmap.Height(); ++y)
        for (std::int32_t x = 0; x < bitmap.Width(); ++x)
        {
            const std::uint32_t pixel = bitmap.Row(y)[x], alpha = pixel >> 24;
            check(((pixel >> 16) & 0xFF) <= alpha && ((pixel >> 8) & 0xFF) <= alpha && (pixel & 0xFF) <= alpha);
        }
    return 0;
}
