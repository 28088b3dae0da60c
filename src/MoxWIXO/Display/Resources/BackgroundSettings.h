#pragma once
// How an area is filled: nothing, a solid colour, a horizontal or vertical gradient over colour
// stops, or an image from the image cache. The fields mirror the protocol's BackgroundSettings
// message one for one; the regions and the background painting interpret them.

#include "window/Color.h"

#include <cstdint>
#include <string>
#include <vector>

namespace MoxWixo
{

class CBackgroundSettings
{
public:
    // Kinds, the values of the message's style enumeration.
    static constexpr std::int32_t kNone = 0;
    static constexpr std::int32_t kSolid = 1;
    static constexpr std::int32_t kHorizontalGradient = 2;
    static constexpr std::int32_t kVerticalGradient = 3;
    static constexpr std::int32_t kImage = 4;
    // Image modes, the message's image display style.
    static constexpr std::int32_t kImageModeNone = 0;
    static constexpr std::int32_t kImageModeCenter = 1;
    static constexpr std::int32_t kImageModeStretch = 2;

    CBackgroundSettings() = default;
    // A solid fill of one colour at alpha 96: the veil of the offline indicator is its one user.
    explicit CBackgroundSettings(const CColor& solid) : kind(kSolid), alpha(96), colors{solid} {}
    CBackgroundSettings(const std::wstring& image, std::int32_t alpha, std::int32_t mode)
        : kind(kImage), alpha(alpha), imageName(image), imageMode(mode)
    {}
    virtual ~CBackgroundSettings() = default;
    CBackgroundSettings(const CBackgroundSettings&) = default;
    CBackgroundSettings& operator=(const CBackgroundSettings&) = default;
    CBackgroundSettings(CBackgroundSettings&&) = default;
    CBackgroundSettings& operator=(CBackgroundSettings&&) = default;

    // A null source leaves this one unchanged.
    void Copy(const CBackgroundSettings* source)
    {
        if (source)
            *this = *source;
    }

    friend bool operator==(const CBackgroundSettings& a, const CBackgroundSettings& b)
    {
        return a.kind == b.kind && a.alpha == b.alpha && a.imageName == b.imageName && a.imageMode == b.imageMode &&
               a.colors == b.colors;
    }

    std::int32_t kind = kNone;
    std::int32_t alpha = 255; // opacity of the whole fill, 0..255
    std::wstring imageName;   // the image cache's key, for kImage
    std::int32_t imageMode = kImageModeNone;
    std::vector<CColor> colors; // the stops: kSolid uses the first, gradients all of them in order
};

} // namespace MoxWixo
