#include "MoxWIXO/Display/Resources/WixoImageCache.h"

#include "platform/Bitmap.h"
#include "window/DibSection.h"
#include "window/GraphicImage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

using MoxWixo::CWixoImageCache;

// A picture of one opaque colour.
std::unique_ptr<CGraphicImage> Picture(std::uint32_t rgb, int width = 4, int height = 3)
{
    CDIBSection section;
    EXPECT_TRUE(section.Create(width, height, 32));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            section.SetPixel(x, y, 0xFF000000u | rgb);
    return std::make_unique<CGraphicImage>(section);
}

class ImageCache : public ::testing::Test
{
protected:
    void SetUp() override { CWixoImageCache::CreateInstance(); }
    void TearDown() override { CWixoImageCache::DestroyInstance(); }
    CWixoImageCache& Cache() { return *CWixoImageCache::GetInstance(); }
};

TEST_F(ImageCache, APresentNameKeepsTheFirstPictureUntilRemoved)
{
    ASSERT_TRUE(Cache().AddImage(L"/a.png", Picture(0x112233)));
    EXPECT_FALSE(Cache().AddImage(L"/a.png", Picture(0x445566)));
    EXPECT_EQ(Cache().GetBitmap(L"/a.png")->Row(0)[0], 0xFF112233u);
    EXPECT_TRUE(Cache().RemoveImage(L"/a.png"));
    EXPECT_FALSE(Cache().RemoveImage(L"/a.png"));
    ASSERT_TRUE(Cache().AddImage(L"/a.png", Picture(0x445566)));
    EXPECT_EQ(Cache().GetBitmap(L"/a.png")->Row(0)[0], 0xFF445566u);
}

TEST_F(ImageCache, RefusedAddsLeaveTheImageWithTheCaller)
{
    auto image = Picture(0x010203);
    EXPECT_FALSE(Cache().AddImage(L"", std::move(image)));
    EXPECT_NE(image, nullptr);
    std::unique_ptr<CGraphicImage> none;
    EXPECT_FALSE(Cache().AddImage(L"/x", std::move(none)));
    EXPECT_FALSE(Cache().RemoveImage(L""));
    EXPECT_FALSE(Cache().RemoveImage(L"/missing"));
    EXPECT_EQ(Cache().GetImage(L"/missing"), nullptr);
    EXPECT_EQ(Cache().GetBitmap(L"/missing"), nullptr);
}

TEST_F(ImageCache, BitmapIsMadeOnceAndAnewAfterReplacement)
{
    ASSERT_TRUE(Cache().AddImage(L"/b", Picture(0x00FF00)));
    auto first = Cache().GetBitmap(L"/b");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, Cache().GetBitmap(L"/b"));
    EXPECT_EQ(first->Width(), 4);
    EXPECT_EQ(first->Height(), 3);
    Cache().RemoveImage(L"/b");
    ASSERT_TRUE(Cache().AddImage(L"/b", Picture(0x0000FF)));
    auto second = Cache().GetBitmap(L"/b");
    EXPECT_NE(first, second);
    EXPECT_EQ(first->Row(0)[0], 0xFF00FF00u); // the painter's old bitmap stays whole
    EXPECT_EQ(second->Row(0)[0], 0xFF0000FFu);
}

TEST_F(ImageCache, NamesDifferingInCaseAreDifferentImages)
{
    ASSERT_TRUE(Cache().AddImage(L"/Logo.png", Picture(1)));
    ASSERT_TRUE(Cache().AddImage(L"/logo.png", Picture(2)));
    EXPECT_NE(Cache().GetImage(L"/Logo.png"), Cache().GetImage(L"/logo.png"));
    Cache().RemoveAllImages();
    EXPECT_EQ(Cache().GetImage(L"/Logo.png"), nullptr);
    EXPECT_TRUE(Cache().AddImage(L"/Logo.png", Picture(3))); // usable again
}

TEST(ImageCacheInstance, CreateTwiceKeepsTheFirstAndDestroyWithoutOneDoesNothing)
{
    CWixoImageCache::DestroyInstance();
    EXPECT_EQ(CWixoImageCache::GetInstance(), nullptr);
    CWixoImageCache::CreateInstance();
    CWixoImageCache* first = CWixoImageCache::GetInstance();
    ASSERT_TRUE(first->AddImage(L"/kept", Picture(7)));
    CWixoImageCache::CreateInstance();
    EXPECT_EQ(CWixoImageCache::GetInstance(), first);
    EXPECT_NE(first->GetImage(L"/kept"), nullptr);
    CWixoImageCache::DestroyInstance();
    EXPECT_EQ(CWixoImageCache::GetInstance(), nullptr);
    CWixoImageCache::DestroyInstance();
}

// The I/O thread replaces and unloads pictures while the window thread draws them: every
// picture a painter got must stay whole (one colour, its own) for as long as it holds it.
TEST_F(ImageCache, PaintersKeepWholePicturesWhileAnotherThreadReplacesThem)
{
    constexpr int kRounds = 2000;
    const std::wstring names[] = {L"/one", L"/two", L"/three"};
    std::atomic<bool> done{false};
    std::thread io([&] {
        for (int round = 0; round < kRounds; ++round)
        {
            const std::wstring& name = names[round % 3];
            Cache().RemoveImage(name);
            // The colour tells the size, so a painter can check a picture against itself.
            const int size = 1 + round % 16;
            Cache().AddImage(name, Picture(std::uint32_t(size), size, size));
        }
        done = true;
    });
    std::uint64_t checked = 0;
    while (!done || checked == 0)
    {
        for (const std::wstring& name : names)
        {
            auto image = Cache().GetImage(name);
            auto bitmap = Cache().GetBitmap(name);
            if (image)
            {
                ASSERT_EQ(image->GetBitmap()->Row(0)[0] & 0xFF, std::uint32_t(image->GetWidth()));
            }
            if (!bitmap)
                continue;
            const std::uint32_t expected = 0xFF000000u | std::uint32_t(bitmap->Width());
            for (std::int32_t y = 0; y < bitmap->Height(); ++y)
                for (std::int32_t x = 0; x < bitmap->Width(); ++x)
                    ASSERT_EQ(bitmap->Row(y)[x], expected);
            ++checked;
        }
    }
    io.join();
    EXPECT_GT(checked, 0u);
}

} // namespace
