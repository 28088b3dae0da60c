// Arbitrary bytes as an image file: the format check, the header checks and the decoders of every
// accepted format. A picture that decodes has a size the bitmap check accepts and pixels whose
// colour channels never exceed their alpha (premultiplied).
//
// The decodes here also run with the thresholds of their paths lowered, so that small inputs take
// the paths of the largest pictures (a TIFF's strips and tiles read a band of rows at a time or
// decoded whole and put in bands, libtiff's buffer made for the largest, a strip's bytes read in
// steps, run-length BMPs in bands, pages given back as a picture is converted, a PNG's every chunk
// but IDAT that runs past a piece given to libpng whole). Told to stop at a check the input's last
// byte chooses, such a decode leaves nothing behind when it stops, and otherwise answers as the
// same decode without limits does, with the same pixels. Where a picture decodes at the thresholds
// as they are and lowered, its pixels are the same (a PNG decodes, and is whole, at both or
// neither); whether it decodes at all may differ where libtiff decodes a damaged deflated strip by
// rows with zlib and at once with libdeflate, which disagree on some damaged streams.
#include "FuzzCheck.h"

#include "platform/Bitmap.h"
#include "window/GraphicImage.h"
#include "window/ImageDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{

void CheckPicture(const Platform::Bitmap& bitmap)
{
    std::size_t bytes = 0;
    check(Platform::CheckedBitmapBytes(bitmap.Width(), bitmap.Height(), &bytes));
    for (std::int32_t y = 0; y < bitmap.Height(); ++y)
        for (std::int32_t x = 0; x < bitmap.Width(); ++x)
        {
            const std::uint32_t pixel = bitmap.Row(y)[x], alpha = pixel >> 24;
            check(((pixel >> 16) & 0xFF) <= alpha && ((pixel >> 8) & 0xFF) <= alpha && (pixel & 0xFF) <= alpha);
        }
}

bool SamePixels(const Platform::Bitmap& a, const Platform::Bitmap& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (std::int32_t y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.Row(y), b.Row(y), std::size_t(a.Width()) * 4) != 0)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto image = CGraphicImage::FromBytes(data, std::int64_t(size));
    if (image)
    {
        check(image->GetBitmap()->Width() == image->GetWidth() && image->GetBitmap()->Height() == image->GetHeight());
        CheckPicture(*image->GetBitmap());
    }

    DecodeLimits lowered;
    lowered.thresholds.bandPixels = 16;
    lowered.thresholds.releaseConvertedFrom = 256;
    lowered.thresholds.tiffInRowsFrom = 16;
    lowered.thresholds.tiffReadBufferFrom = 64;
    lowered.thresholds.tiffReadStep = 64;
    lowered.thresholds.pngWholeChunkFrom = 0;
    DecodedImage unbounded;
    const DecodeOutcome plain = DecodeImage(data, size, &unbounded, lowered);
    check(plain == DecodeOutcome::Decoded || plain == DecodeOutcome::NotDecodable);
    check((plain == DecodeOutcome::Decoded) == (unbounded.bitmap != nullptr));
    if (unbounded.bitmap)
    {
        CheckPicture(*unbounded.bitmap);
        if (image)
            check(SamePixels(*unbounded.bitmap, *image->GetBitmap()));
    }

    // A PNG's thresholds decide only how its bytes are given to libpng and its rows written: it
    // decodes or not, whole or not, alike.
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0)
    {
        DecodedImage asIs;
        check(DecodeImage(data, size, &asIs, DecodeLimits{}) == plain);
        if (plain == DecodeOutcome::Decoded)
            check(asIs.whole == unbounded.whole && SamePixels(*asIs.bitmap, *unbounded.bitmap));
    }

    const int stopAt = size > 0 ? data[size - 1] % 8 : 0; // 0: never
    int checks = 0;
    DecodeLimits limits = lowered;
    limits.stopRequested = [&checks, stopAt] { return stopAt > 0 && ++checks >= stopAt; };
    DecodedImage bounded;
    const DecodeOutcome outcome = DecodeImage(data, size, &bounded, limits);
    check(outcome != DecodeOutcome::OverCost);
    check((outcome == DecodeOutcome::Decoded) == (bounded.bitmap != nullptr));
    if (outcome == DecodeOutcome::Stopped)
        check(checks == stopAt);
    else
        check(outcome == plain);
    if (outcome == DecodeOutcome::Decoded)
        check(SamePixels(*bounded.bitmap, *unbounded.bitmap));
    return 0;
}
