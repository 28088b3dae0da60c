/*
 * Decodes the executable's embedded PNG into an icon once, in a function-local static on the first
 * call, and returns that same pointer to every caller, or null when decoding fails.
 */
#include "MoxDisplayClient/MainWindowIcon.h"

#include "platform/Bitmap.h"
#include "window/GraphicImage.h"

#include <memory>
#include <vector>

const Platform::Icon* LoadMainWindowIcon()
{
    static const Platform::Icon* const icon = [] {
        std::size_t size = 0;
        const std::uint8_t* bytes = GetMainWindowIconBytes(size);
        const std::unique_ptr<CGraphicImage> image = CGraphicImage::FromBytes(bytes, std::int64_t(size));
        if (!image || !image->GetBitmap())
            return static_cast<const Platform::Icon*>(nullptr);
        return Platform::CreateIcon({image->GetBitmap()});
    }();
    return icon;
}
