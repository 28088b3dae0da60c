// Background painting's pictures: a picture from the image cache stretched over a rectangle by the
// picture's cubic drawing; shown smaller than it is, from the cache's copy at that size, which must
// give the very pixels of the picture's own drawing. Fills and gradients are checked against
// references in tests/BackgroundPaintingPeer_test.cpp.

#include "MoxWIXO/Display/Regions/BackgroundPainting.h"

#include "MoxWIXO/Display/Resources/WixoImageCache.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "window/DibSection.h"
#include "window/GraphicImage.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace
{

using MoxWixo::CWixoImageCache;

struct Canvas
{
    Canvas()
    {
        bitmap = Platform::Bitmap::Create(64, 48);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                bitmap->Row(y)[x] = 0xFF000000u | std::uint32_t(x * 4) << 16 | std::uint32_t(y * 5) << 8 | 0x40;
        dc.SelectBitmap(bitmap);
    }
    std::uint32_t At(int x, int y) const { return bitmap->Row(y)[x]; }
    std::shared_ptr<Platform::Bitmap> bitmap;
    Platform::DeviceContext dc;
};

TEST(BackgroundPainting, CachedPicturesGiveThePicturesOwnPixels)
{
    CDIBSection section;
    ASSERT_TRUE(section.Create(211, 143, 32));
    for (int y = 0; y < 143; ++y)
        for (int x = 0; x < 211; ++x)
            section.SetPixel(x, y,
                             std::uint32_t((x + y) % 7 == 0 ? 0x80 : 0xFF) << 24 |
                                 std::uint32_t(x * 37 + y) % 251 << 16 | std::uint32_t(y * 11 + x * 3) % 253 << 8 |
                                 (std::uint32_t(x ^ y) & 0xFF));
    std::string png;
    ASSERT_TRUE(CGraphicImage(section).SaveToString(CGraphicImage::kFormatPng, png));
    const std::unique_ptr<CGraphicImage> picture = CGraphicImage::FromBytes(png.data(), std::int64_t(png.size()));
    ASSERT_NE(picture, nullptr);
    CWixoImageCache::CreateInstance();
    CWixoImageCache& cache = *CWixoImageCache::GetInstance();
    ASSERT_EQ(cache.AddImageFile(L"/back.png", std::make_shared<const std::string>(png)),
              CWixoImageCache::EFileAdd::Added);

    const CRectangle rects[] = {CRectangle(3, 4, 50, 30), CRectangle(-20, -10, 120, 90),    CRectangle(10, 5, 37, 41),
                                CRectangle(0, 0, 64, 48), CRectangle(-300, -200, 700, 500), CRectangle(1, 2, 3, 4)};
    const std::array<std::optional<Platform::Rect>, 3> clips = {std::nullopt, Platform::Rect{7, 5, 40, 33},
                                                                Platform::Rect{30, 0, 64, 20}};
    for (const CRectangle& rect : rects)
        for (const std::optional<Platform::Rect>& clip : clips)
        {
            SCOPED_TRACE(::testing::Message() << rect.left << "," << rect.top << " " << rect.GetWidth() << "x"
                                              << rect.GetHeight() << (clip ? " clipped" : ""));
            Canvas drawn, expected;
            drawn.dc.SetClipRect(clip);
            expected.dc.SetClipRect(clip);
            MoxWixo::DrawCachedImage(&drawn.dc, rect, L"/back.png");
            ASSERT_TRUE(picture->Draw(&expected.dc, rect.left, rect.top, rect.GetWidth(), rect.GetHeight()));
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x)
                    ASSERT_EQ(drawn.At(x, y), expected.At(x, y)) << x << "," << y;
        }
    // Drawn from the decoded picture, which the cache keeps within its budget.
    EXPECT_EQ(cache.GetCopyCount(), 0u);
    EXPECT_TRUE(cache.IsDecoded(L"/back.png"));

    // A picture the cache does not hold fills black, as it always has.
    Canvas missing;
    MoxWixo::DrawCachedImage(&missing.dc, CRectangle(2, 2, 5, 5), L"/missing.png");
    EXPECT_EQ(missing.At(3, 3), 0xFF000000u);
    CWixoImageCache::DestroyInstance();
}

} // namespace
