// A picture at a constant opacity against the OVER formula, computed here for each pixel: the
// picture's own alpha counts, so its transparent parts leave the background as it was.

#include "MoxWIXO/Display/Regions/WixoImageBlend.h"

#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "window/DibSection.h"
#include "window/GraphicImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

// A 6 × 4 bitmap filled with one colour and selected into its own context.
struct BlendCanvas
{
    explicit BlendCanvas(std::uint32_t fill)
    {
        bitmap = Platform::Bitmap::Create(6, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                bitmap->Row(y)[x] = fill;
        dc.SelectBitmap(bitmap);
    }
    std::shared_ptr<Platform::Bitmap> bitmap;
    Platform::DeviceContext dc;
};

// Three straight pixels: opaque red, half-transparent green, transparent white.
std::unique_ptr<CGraphicImage> Picture()
{
    // The values are straight ARGB; the expectations below compute OVER from these same values.
    CDIBSection section;
    section.Create(3, 1, 32);
    section.SetPixel(0, 0, 0xFFFF0000);
    section.SetPixel(1, 0, 0x8000FF00);
    section.SetPixel(2, 0, 0x00FFFFFF);
    return std::make_unique<CGraphicImage>(section);
}

// Shift 24 is alpha, 16 red, 8 green, 0 blue.
int Channel(std::uint32_t pixel, int shift)
{
    return int(pixel >> shift) & 0xFF;
}

TEST(AlphaBlendImage, ConstantAlphaOverThePicturesOwnAlpha)
{
    auto picture = Picture();
    const std::uint32_t background = 0xFF204060;
    // 0 and 255 are left out because they take the early return and the DrawRect path instead of
    // the blend.
    for (int alpha : {1, 64, 128, 200, 254})
    {
        BlendCanvas canvas(background);
        // The 3 × 1 source is stretched onto 6 × 2 (rows 1 and 2), so each source pixel covers two
        // columns and x / 2 picks it.
        ASSERT_TRUE(MoxWixo::AlphaBlendImage(&canvas.dc, CRectangle::FromSides(0, 1, 6, 3), picture.get(),
                                             CRectangle::FromSides(0, 0, 3, 1), alpha));
        const std::uint32_t straight[3] = {0xFFFF0000, 0x8000FF00, 0x00FFFFFF};
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
            {
                const std::uint32_t got = canvas.bitmap->Row(y)[x];
                // Rows outside the destination rectangle must be untouched.
                if (y == 0 || y == 3)
                {
                    ASSERT_EQ(got, background);
                    continue;
                }
                const std::uint32_t source = straight[x / 2];
                // Coverage is the picture's alpha times the constant alpha. For example, green
                // (alpha 128) at alpha 128 gives a ≈ 0.252, and its green channel is 255 · 0.252 +
                // 64 · 0.748 ≈ 112.
                const double a = (source >> 24) / 255.0 * alpha / 255.0;
                for (int shift : {16, 8, 0})
                {
                    const double expected = Channel(source, shift) * a + Channel(background, shift) * (1 - a);
                    EXPECT_NEAR(Channel(got, shift), expected, 1.0) << "alpha " << alpha << " x " << x;
                }
                // The background is opaque, so the result stays opaque whatever the coverage.
                EXPECT_EQ(Channel(got, 24), 255);
                if (x >= 4)
                {
                    // The white pixel's alpha is 0, so a is 0 and the background survives bit for
                    // bit.
                    EXPECT_EQ(got, background); // transparent stays transparent, never black
                }
            }
    }
}

TEST(AlphaBlendImage, EndsAndNothingToDraw)
{
    auto picture = Picture();
    const CRectangle all = CRectangle::FromSides(0, 0, 3, 1);
    BlendCanvas canvas(0xFF204060);
    // No picture, alpha 0, a negative alpha clamped to 0, and a zero-width destination all return
    // true without drawing anything.
    EXPECT_TRUE(MoxWixo::AlphaBlendImage(&canvas.dc, all, nullptr, all, 128));
    EXPECT_TRUE(MoxWixo::AlphaBlendImage(&canvas.dc, all, picture.get(), all, 0));
    EXPECT_TRUE(MoxWixo::AlphaBlendImage(&canvas.dc, all, picture.get(), all, -7));
    EXPECT_TRUE(MoxWixo::AlphaBlendImage(&canvas.dc, CRectangle::FromSides(2, 0, 2, 1), picture.get(), all, 128));
    EXPECT_EQ(canvas.dc.TakeDrawn(), std::nullopt);
    // The source reaches columns 1 to 4 of a picture only 3 wide.
    EXPECT_FALSE(MoxWixo::AlphaBlendImage(&canvas.dc, all, picture.get(), CRectangle::FromSides(1, 0, 4, 1), 128));
    // A default CGraphicImage has no bitmap, so the blend cannot run.
    CGraphicImage empty;
    EXPECT_FALSE(MoxWixo::AlphaBlendImage(&canvas.dc, all, &empty, all, 128));

    // Above 255 is 255: the picture's own drawing, opaque red copied exactly.
    ASSERT_TRUE(MoxWixo::AlphaBlendImage(&canvas.dc, all, picture.get(), all, 999));
    // 999 is clamped to 255 and goes through DrawRect: red is copied exactly, and the transparent
    // white pixel leaves the background.
    EXPECT_EQ(canvas.bitmap->Row(0)[0], 0xFFFF0000u);
    EXPECT_EQ(canvas.bitmap->Row(0)[2], 0xFF204060u);
}

} // namespace
