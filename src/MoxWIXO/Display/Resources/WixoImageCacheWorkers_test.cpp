// The pictures the screen shows: made by the cache's workers, never by the thread that asks for
// them; held for the views that draw them; replaced only by pictures that decode; and the pictures
// a manifest lists kept beyond the files' bounds until its page has shown what it needs.
#include "MoxWIXO/Display/Resources/WixoImageCache.h"

#include "MoxLogManager/LogTestSupport.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/Drawing.h"
#include "window/DibSection.h"
#include "window/GraphicImage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

using MoxWixo::CWixoImageCache;
using namespace std::chrono_literals;

std::shared_ptr<const std::string> PngOf(const CDIBSection& section)
{
    std::string bytes;
    EXPECT_TRUE(CGraphicImage(section).SaveToString(CGraphicImage::kFormatPng, bytes));
    return std::make_shared<const std::string>(std::move(bytes));
}

// A PNG file whose pixels tell their place and the picture's seed; with `noise`, of random pixels,
// which do not compress.
std::shared_ptr<const std::string> PngFile(unsigned seed, int width, int height, bool noise = false)
{
    std::mt19937 random(seed);
    CDIBSection section;
    EXPECT_TRUE(section.Create(width, height, 32));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            section.SetPixel(x, y,
                             0xFF000000u | (noise ? std::uint32_t(random()) & 0xFFFFFF
                                                  : std::uint32_t(seed * 40) << 16 | std::uint32_t(x * 7 + y) << 8 |
                                                        (std::uint32_t(y * 3) & 0xFF)));
    return PngOf(section);
}

// The file with its pixel data gone: a good header, pixels that do not decode.
std::shared_ptr<const std::string> BrokenPngFile(int width, int height)
{
    const std::string good = *PngFile(7, width, height);
    return std::make_shared<const std::string>(good.substr(0, 33) + good.substr(good.size() - 12));
}

// The picture of the file stretched to width × height as the regions draw it.
std::shared_ptr<Platform::Bitmap> Stretched(const std::string& file, int width, int height)
{
    const std::unique_ptr<CGraphicImage> picture = CGraphicImage::FromBytes(file.data(), std::int64_t(file.size()));
    auto bitmap = Platform::Bitmap::Create(width, height);
    Platform::DeviceContext into, from;
    into.SelectBitmap(bitmap);
    from.SelectBitmap(std::const_pointer_cast<Platform::Bitmap>(picture->GetBitmap()));
    EXPECT_TRUE(Platform::StretchBlt(into, 0, 0, width, height, from, 0, 0, picture->GetWidth(), picture->GetHeight(),
                                     Platform::kSrcCopy));
    return bitmap;
}

bool SamePixels(const Platform::Bitmap& a, const Platform::Bitmap& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (std::int32_t y = 0; y < a.Height(); ++y)
        if (!std::equal(a.Row(y), a.Row(y) + a.Width(), b.Row(y)))
            return false;
    return true;
}

CWixoImageCache::CShownSize Shown(int pictureWidth, int pictureHeight, int width, int height)
{
    return CWixoImageCache::CShownSize{pictureWidth, pictureHeight, CRectangle(0, 0, pictureWidth, pictureHeight),
                                       width, height};
}

class ImageCacheWorkers : public ::testing::Test
{
protected:
    void SetUp() override { CWixoImageCache::CreateInstance(); }
    void TearDown() override { CWixoImageCache::DestroyInstance(); }
    CWixoImageCache& Cache() { return *CWixoImageCache::GetInstance(); }
    // Shows the picture in the view, and when it is being made waits for it and shows it again, as
    // the window does once it is told.
    CWixoImageCache::CShown ShowMade(const std::wstring& name, const CWixoImageCache::CShownSize& shown,
                                     CWixoImageCache::CView& view)
    {
        // The pixels made for this size, not what the view draws meanwhile.
        CWixoImageCache::CShown pixels = Cache().Show(name, shown, view);
        if (shown.IsCopied() ? pixels.copy != nullptr && !pixels.stretched : pixels.picture != nullptr)
            return pixels;
        EXPECT_TRUE(Cache().WaitUntilIdle(60s));
        Cache().DeliverReady();
        return Cache().Show(name, shown, view);
    }
};

// Asked for by a paint, a picture's pixels are made by a worker, never by the thread that asks: it is
// handed nothing at first, the notifier is called from another thread, and DeliverReady runs the
// view's `onReady` on the thread that calls it. Then it is handed a copy at the size shown (the
// pixels a drawing of the picture puts there) or, shown at its size or larger, the picture itself;
// the copy is made from a picture decoded for it and not kept beyond the budget.
TEST_F(ImageCacheWorkers, ShownPicturesAreMadeByTheWorkersAndTheViewIsToldOnTheCallersThread)
{
    const auto file = PngFile(1, 300, 200);
    ASSERT_EQ(Cache().AddImageFile(L"/photo.png", file), CWixoImageCache::EFileAdd::Added);
    std::atomic<int> notified{0};
    std::atomic<bool> notifiedElsewhere{false};
    const std::thread::id asker = std::this_thread::get_id();
    Cache().SetReadyNotifier([&] {
        ++notified;
        notifiedElsewhere = notifiedElsewhere || std::this_thread::get_id() != asker;
    });
    int told = 0;
    bool toldHere = false;
    CWixoImageCache::CView view([&] {
        ++told;
        toldHere = std::this_thread::get_id() == asker;
    });

    const auto small = Shown(300, 200, 120, 80);
    EXPECT_FALSE(Cache().Show(L"/photo.png", small, view));
    EXPECT_FALSE(Cache().IsDecoded(L"/photo.png"));
    EXPECT_EQ(Cache().GetCopyCount(), 0u);
    ASSERT_TRUE(Cache().WaitUntilIdle(60s));
    EXPECT_EQ(notified.load(), 1);
    EXPECT_TRUE(notifiedElsewhere.load());
    EXPECT_EQ(told, 0);
    Cache().DeliverReady();
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(toldHere);
    Cache().DeliverReady(); // nothing more to tell
    EXPECT_EQ(told, 1);

    const CWixoImageCache::CShown copy = Cache().Show(L"/photo.png", small, view);
    ASSERT_NE(copy.copy, nullptr);
    EXPECT_EQ(copy.picture, nullptr);
    EXPECT_TRUE(SamePixels(*copy.copy, *Stretched(*file, 120, 80)));
    // The same size elsewhere on the screen is the same copy; another size is made anew.
    CWixoImageCache::CView other;
    EXPECT_EQ(Cache().Show(L"/photo.png", small, other).copy, copy.copy);
    EXPECT_EQ(Cache().GetCopyCount(), 1u);

    // At its size or larger: the picture itself.
    const CWixoImageCache::CShown own = ShowMade(L"/photo.png", Shown(300, 200, 600, 100), view);
    ASSERT_NE(own.picture, nullptr);
    EXPECT_EQ(own.picture->GetWidth(), 300);
    EXPECT_TRUE(Cache().IsDecoded(L"/photo.png"));
    // A size that does not match the picture, a name not there: nothing, and nothing asked for.
    EXPECT_FALSE(Cache().Show(L"/photo.png", Shown(301, 200, 10, 10), view));
    EXPECT_FALSE(Cache().Show(L"/missing.png", Shown(300, 200, 10, 10), view));
    ASSERT_TRUE(Cache().WaitUntilIdle(60s));
    Cache().SetReadyNotifier(nullptr);
}

// What the views hold is never let go for the budget: making another copy lets go only what no view
// holds. The budget gives way for what is held, logged once, up to four times itself; a size beyond
// that is not shown (logged), and once a view lets go its pixels go as the budget needs.
TEST_F(ImageCacheWorkers, HeldPixelsStayAndTheBudgetGivesWayForThemUpToItsCeiling)
{
    CLogRecorder log;
    // Pictures of 200 x 200, shown at 100 x 100 (40 000 bytes a copy); a budget of three copies.
    Cache().SetDecodedBudget(3 * 40000);
    const std::wstring names[] = {L"/a.png", L"/b.png", L"/c.png", L"/d.png", L"/e.png", L"/f.png", L"/g.png",
                                  L"/h.png", L"/i.png", L"/j.png", L"/k.png", L"/l.png", L"/m.png", L"/n.png"};
    for (unsigned i = 0; i < std::size(names); ++i)
        ASSERT_EQ(Cache().AddImageFile(names[i], PngFile(i, 200, 200)), CWixoImageCache::EFileAdd::Added);
    std::vector<std::unique_ptr<CWixoImageCache::CView>> views;
    std::vector<std::shared_ptr<const Platform::Bitmap>> shown;
    // Twelve copies fit four budgets; none of them goes while it is held.
    for (unsigned i = 0; i < 12; ++i)
    {
        views.push_back(std::make_unique<CWixoImageCache::CView>());
        const auto pixels = ShowMade(names[i], Shown(200, 200, 100, 100), *views.back());
        ASSERT_NE(pixels.copy, nullptr) << i;
        shown.push_back(pixels.copy);
    }
    for (unsigned i = 0; i < 12; ++i)
        EXPECT_EQ(Cache().Show(names[i], Shown(200, 200, 100, 100), *views[i]).copy, shown[i]) << i;
    EXPECT_EQ(Cache().GetCopyCount(), 12u);
    EXPECT_TRUE(log.WaitFor(L"The pictures shown hold 0 MiB, beyond the budget of 0 MiB for decoded pictures: "
                            L"they are kept, up to 0 MiB"));
    // The thirteenth passes the ceiling: not shown, logged, and not asked for again.
    CWixoImageCache::CView beyond;
    EXPECT_FALSE(ShowMade(names[12], Shown(200, 200, 100, 100), beyond));
    EXPECT_TRUE(log.WaitFor(L"Picture '/m.png' is not shown at 100 x 100: the pictures shown hold 0 MiB"));
    EXPECT_FALSE(Cache().Show(names[12], Shown(200, 200, 100, 100), beyond));
    ASSERT_TRUE(Cache().WaitUntilIdle(60s));
    EXPECT_EQ(Cache().GetCopyCount(), 12u);

    // Views let go: their copies go as room is needed, and the budget holds again.
    views.resize(2);
    shown.clear();
    CWixoImageCache::CView later;
    EXPECT_NE(ShowMade(names[13], Shown(200, 200, 100, 100), later).copy, nullptr);
    EXPECT_LE(Cache().GetDecodedBytes(), Cache().GetDecodedBudget());
    EXPECT_EQ(Cache().GetCopyCount(), 3u);
}

// A picture sent again under a name a region shows replaces it only once its pixels decode: one whose
// pixels fail leaves the old one shown and is logged; a good one takes its place and the views that
// showed the old one are told. A name nothing shows is replaced at once.
TEST_F(ImageCacheWorkers, AReplacementTakesAShownPicturesPlaceOnlyOnceItsPixelsDecode)
{
    CLogRecorder log;
    const auto first = PngFile(1, 200, 100), second = PngFile(2, 160, 120);
    ASSERT_EQ(Cache().AddImageFile(L"/menu.png", first), CWixoImageCache::EFileAdd::Added);
    const CWixoImageCache::CPin pin = Cache().Pin(L"/menu.png");
    int told = 0;
    CWixoImageCache::CView view([&] { ++told; });
    const auto shownFirst = ShowMade(L"/menu.png", Shown(200, 100, 100, 50), view);
    ASSERT_NE(shownFirst.copy, nullptr);
    told = 0;

    ASSERT_EQ(Cache().ReplaceImageFile(L"/menu.png", BrokenPngFile(160, 120)), CWixoImageCache::EFileAdd::Added);
    std::int32_t width = 0, height = 0;
    ASSERT_TRUE(Cache().GetImageSize(L"/menu.png", &width, &height));
    EXPECT_EQ(width, 200); // the old one, while the new one decodes
    ASSERT_TRUE(Cache().WaitUntilIdle(60s));
    EXPECT_TRUE(log.WaitFor(L"Failed to decode the pixels of picture '/menu.png'; it is not shown"));
    Cache().DeliverReady();
    EXPECT_EQ(told, 0);
    ASSERT_TRUE(Cache().GetImageSize(L"/menu.png", &width, &height));
    EXPECT_EQ(width, 200);
    EXPECT_EQ(Cache().Show(L"/menu.png", Shown(200, 100, 100, 50), view).copy, shownFirst.copy);

    ASSERT_EQ(Cache().ReplaceImageFile(L"/menu.png", second), CWixoImageCache::EFileAdd::Added);
    ASSERT_TRUE(Cache().WaitUntilIdle(60s));
    Cache().DeliverReady();
    EXPECT_EQ(told, 1);
    ASSERT_TRUE(Cache().GetImageSize(L"/menu.png", &width, &height));
    EXPECT_EQ(width, 160);
    const auto shownSecond = ShowMade(L"/menu.png", Shown(160, 120, 80, 60), view);
    ASSERT_NE(shownSecond.copy, nullptr);
    EXPECT_TRUE(SamePixels(*shownSecond.copy, *Stretched(*second, 80, 60)));

    // Nothing shows this one: replaced at once, the new one decoded when first wanted.
    ASSERT_EQ(Cache().AddImageFile(L"/spare.png", first), CWixoImageCache::EFileAdd::Added);
    ASSERT_EQ(Cache().ReplaceImageFile(L"/spare.png", BrokenPngFile(160, 120)), CWixoImageCache::EFileAdd::Added);
    ASSERT_TRUE(Cache().GetImageSize(L"/spare.png", &width, &height));
    EXPECT_EQ(width, 160);
    EXPECT_EQ(Cache().ReplaceImageFile(L"/spare.png", std::make_shared<const std::string>("no picture")),
              CWixoImageCache::EFileAdd::NotAPicture);
}

// A picture shown at a new size (moved beyond its parent's edge, resized) is drawn from what is
// there until its copy at that size is made, never left blank: the decoded picture where it is
// kept, else the copy of the size before, stretched.
TEST_F(ImageCacheWorkers, APictureShownAtANewSizeIsDrawnFromWhatIsThereUntilItsCopyIsMade)
{
    const auto file = PngFile(3, 400, 300);
    ASSERT_EQ(Cache().AddImageFile(L"/moved.png", file), CWixoImageCache::EFileAdd::Added);
    const CWixoImageCache::CPin pin = Cache().Pin(L"/moved.png");
    CWixoImageCache::CView view([] {});
    const auto before = ShowMade(L"/moved.png", Shown(400, 300, 200, 150), view);
    ASSERT_NE(before.copy, nullptr);
    ASSERT_TRUE(Cache().WaitUntilIdle(60s));
    Cache().DeliverReady();

    for (const auto& [width, height] : {std::pair{190, 140}, {180, 130}})
    {
        SCOPED_TRACE(width);
        const CWixoImageCache::CShown meanwhile = Cache().Show(L"/moved.png", Shown(400, 300, width, height), view);
        ASSERT_TRUE(meanwhile) << "blank while the copy is made";
        if (meanwhile.copy)
        {
            EXPECT_TRUE(meanwhile.stretched);
            EXPECT_NE(meanwhile.copy->Width(), width);
        }
        else
        {
            EXPECT_EQ(meanwhile.picture->GetWidth(), 400) << "the decoded picture itself";
        }
        const auto made = ShowMade(L"/moved.png", Shown(400, 300, width, height), view);
        ASSERT_NE(made.copy, nullptr);
        EXPECT_FALSE(made.stretched);
        EXPECT_TRUE(SamePixels(*made.copy, *Stretched(*file, width, height)));
    }
}

// The pictures a manifest lists stay beyond the files' bounds while its page opens, so that its
// screen finds them all; the bound gives way for them with one line giving the figures, up to four
// times itself. A while after the page opened only what the regions pin stays beyond the bound.
TEST_F(ImageCacheWorkers, TheManifestsPicturesAreKeptUntilAfterItsPageOpened)
{
    CLogRecorder log;
    std::vector<std::wstring> names;
    std::vector<std::shared_ptr<const std::string>> files;
    std::size_t largest = 0;
    for (unsigned i = 0; i < 12; ++i)
    {
        names.push_back(L"/photo" + std::to_wstring(i) + L".png");
        files.push_back(PngFile(30 + i, 256, 256, true));
        largest = std::max(largest, files.back()->size());
    }
    // No spill file: the bound in memory is two and a half files, its ceiling ten.
    Cache().SetFilesInMemory(2 * largest + largest / 2);
    Cache().SetManifestHoldAfterOpen(300ms);
    auto present = [&] {
        std::string letters;
        std::int32_t width = 0, height = 0;
        for (std::size_t i = 0; i < names.size(); ++i)
            letters += Cache().GetImageSize(names[i], &width, &height) ? char('A' + i) : '-';
        return letters;
    };
    Cache().NoteManifest();
    Cache().HoldManifest(std::set<std::wstring>(names.begin(), names.begin() + 11));
    for (std::size_t i = 0; i < 11; ++i)
        ASSERT_EQ(Cache().AddImageFile(names[i], files[i]), CWixoImageCache::EFileAdd::Added);
    // Eleven files listed, the ceiling holds ten: the least recently used goes.
    EXPECT_EQ(present(), "-BCDEFGHIJK-");
    EXPECT_TRUE(log.WaitFor(L"The pictures the screen shows or the manifest lists hold "));
    EXPECT_TRUE(log.WaitFor(L"Dropped picture '/photo0.png'"));

    // The page opens; its screen pins three of them.
    Cache().NotePageOpened();
    std::vector<CWixoImageCache::CPin> pins;
    for (std::size_t i : {2, 5, 8})
        pins.push_back(Cache().Pin(names[i]));
    std::this_thread::sleep_for(400ms);
    // The hold is over: at the next add only the pinned ones and the new one stay, beyond the bound
    // by themselves.
    ASSERT_EQ(Cache().AddImageFile(names[11], files[11]), CWixoImageCache::EFileAdd::Added);
    EXPECT_EQ(present(), "--C--F--I--L");
}

} // namespace
