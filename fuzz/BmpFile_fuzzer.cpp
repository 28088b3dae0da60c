// Arbitrary bytes as a BMP file for the DIB section's reader. A section that reads back is
// written out again and read once more, and its pixels are walked through the pixel access.
#include "FuzzCheck.h"

#include "common/ByteBuffer.h"
#include "window/DibSection.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    DibHandle bitmap = CDIBSection::FromBMPFileBytes(data, std::int64_t(size), nullptr);
    if (!bitmap)
        return 0;
    CDIBSection section;
    check(section.CreateFromBitmap(bitmap));
    std::unique_ptr<CByteBuffer> file(section.ToBMPFileBytes());
    check(file != nullptr);
    DibHandle again = CDIBSection::FromBMPFileBytes(file->GetData(), file->GetLength(), nullptr);
    check(again != nullptr && again->ImageSize() == bitmap->ImageSize());
    for (std::int32_t y = -1; y <= section.GetHeight() && y < 64; ++y)
        for (std::int32_t x = -1; x <= section.GetWidth() && x < 64; ++x)
        {
            const std::int32_t pixel = section.GetPixel(x, y);
            section.SetPixel(x, y, std::uint32_t(pixel));
            section.GetRGBQuad(x, y);
            check(section.IsInside(x, y) || pixel == -1);
        }
    return 0;
}
