// Arbitrary bytes as an image file: the format check, the header checks and the decoders of every
// accepted format. A picture that decodes has a size the bitmap check accepts and pixels whose
// colour channels never exceed their alpha (premultiplied). The bounded decode, told to stop at a
// check the input's last byte chooses, leaves nothing behind when it stops, and otherwise answers
// as the decode without limits does, with the same pixels. It decodes with the thresholds of its
// paths lowered, so that small inputs take the paths of the largest pictures (a TIFF's strips and
// tiles read a band of rows at a time or decoded whole and put in bands, libtiff's buffer made
// for the largest, a strip's bytes read in steps, pages given back as a picture is converted),
// which the decode without limits, at the thresholds as they are, does not.
#include "FuzzCheck.h"

#include "platform/Bitmap.h"
#include "window/GraphicImage.h"
#include "window/ImageDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto image = CGraphicImage::FromBytes(data, std::int64_t(size));

    const int stopAt = size > 0 ? data[size - 1] % 8 : 0; // 0: never
    int checks = 0;
    DecodeLimits limits;
    limits.stopRequested = [&checks, stopAt] { return stopAt > 0 && ++checks >= stopAt; };
    limits.thresholds.bandPixels = 16;
    limits.thresholds.releaseConvertedFrom = 256;
    limits.thresholds.tiffInRowsFrom = 16;
    limits.thresholds.tiffReadBufferFrom = 64;
    limits.thresholds.tiffReadStep = 64;
    DecodedImage bounded;
    const DecodeOutcome outcome = DecodeImage(data, size, &bounded, limits);
    check(outcome != DecodeOutcome::OverCost);
    check((outcome == DecodeOutcome::Decoded) == (bounded.bitmap != nullptr));
    if (outcome == DecodeOutcome::Stopped)
        check(checks == stopAt);
    else
        check((outcome == DecodeOutcome::Decoded) == (image != nullptr));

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
    if (outcome == DecodeOutcome::Decoded)
    {
        check(bounded.bitmap->Width() == bitmap.Width() && bounded.bitmap->Height() == bitmap.Height());
        for (std::int32_t y = 0; y < bitmap.Height(); ++y)
            check(std::memcmp(bounded.bitmap->Row(y), bitmap.Row(y), std::size_t(bitmap.Width()) * 4) == 0);
    }
    return 0;
}
