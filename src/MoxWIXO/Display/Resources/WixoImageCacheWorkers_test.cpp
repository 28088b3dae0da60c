// The pictures the screen shows: made by the cache's workers, never by the thread that asks for
// them; held for the views that draw them; replaced only by pictures that decode; and the pictures
// a manifest lists kept beyond the files' bounds until its page has shown what it needs.
#include "MoxWIXO/Display/Resources/WixoImageCache.h"

#include "MoxLogManager/LogTestSupport.h"
#include "common/FreedMemory.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/Drawing.h"
#include "platform/ResidentSetTestSupport.h"
#include "platform/Sanitizers.h"
#include "window/DecodeWork.h"
#include "window/DibSection.h"
#include "window/GraphicImage.h"
#include "window/ProgressiveJpegTestSupport.h"
#include "window/TiffFilesTestSupport.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <tiffio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using MoxWixo::CWixoImageCache;
using namespace std::chrono_literals;

// Whichever compiler built the tree (clang, which builds the sanitizer trees, has no
// __SANITIZE_THREAD__ or __SANITIZE_ADDRESS__).
constexpr bool kThreadSanitizer = MOX_THREAD_SANITIZER != 0;
constexpr bool kAddressSanitizer = MOX_ADDRESS_SANITIZER != 0;

// A progressive JPEG of 64 megapixels (8192 x 8192, the three components without subsampling) of
// its first `scans` scans: each scan costs its decoder a pass over the whole picture, and while it
// decodes it holds the frame's coefficients (6 bytes a pixel) beside its own picture.
std::shared_ptr<const std::string> LargeProgressiveJpeg(int scans)
{
    return std::make_shared<const std::string>(
        ProgressiveJpegTest::ProgressiveJpegOfManyScans(0x3060A0, 8192, 8192, nullptr, scans));
}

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
// handed nothing at first and has made nothing while the workers are held, the notifier is called
// from another thread once they run, and DeliverReady runs the view's `onReady` on the thread that
// calls it. Then it is handed a copy at the size shown (the pixels a drawing of the picture puts
// there) or, shown at its size or larger, the picture itself; the copy is made from a picture
// decoded for it and not kept beyond the budget.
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
    // The workers held, so that what is made by the time Show returns was made by the asking
    // thread, whichever thread the machine runs first (a worker let run would be done before a
    // busy machine gave the asking thread back its processor).
    Cache().SetWorkHeld(true);
    EXPECT_FALSE(Cache().Show(L"/photo.png", small, view));
    EXPECT_FALSE(Cache().IsDecoded(L"/photo.png"));
    EXPECT_EQ(Cache().GetCopyCount(), 0u);
    EXPECT_FALSE(Cache().WaitUntilIdle(10ms)) << "the ask does not wait for the workers";
    EXPECT_EQ(notified.load(), 0);
    Cache().SetWorkHeld(false);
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
    // A size that does not match the picture (read by a region before the picture was replaced):
    // what the view holds of the name, to be drawn whole, and nothing asked for; with nothing held,
    // or for a name not there: nothing.
    const CWixoImageCache::CShown mismatched = Cache().Show(L"/photo.png", Shown(301, 200, 10, 10), view);
    EXPECT_EQ(mismatched.picture, own.picture);
    EXPECT_TRUE(mismatched.stretched);
    CWixoImageCache::CView fresh;
    EXPECT_FALSE(Cache().Show(L"/photo.png", Shown(301, 200, 10, 10), fresh));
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

// Every view of a name is told when a picture comes under it, however the name stood when the view
// was made: a view made while the name's picture was refused (a region made then finds no size, and
// watches the name) was never told of a good picture that came after, and its box stayed blank.
// The forms: the picture refused and shown nowhere, refused while shown, or not there at all.
TEST_F(ImageCacheWorkers, AViewMadeWhileItsPictureIsRefusedShowsThePictureThatComes)
{
    CLogRecorder log;
    const auto good = PngFile(3, 120, 80);
    const struct
    {
        const wchar_t* name;
        bool pinned;
        bool refusedFirst;
    } cases[] = {{L"/refused.png", false, true}, {L"/refused pinned.png", true, true}, {L"/absent.png", true, false}};
    for (const auto& one : cases)
    {
        SCOPED_TRACE(WideToUtf8(one.name));
        const CWixoImageCache::CPin pin = one.pinned ? Cache().Pin(one.name) : CWixoImageCache::CPin();
        std::int32_t width = 0, height = 0;
        if (one.refusedFirst)
        {
            ASSERT_EQ(Cache().AddImageFile(one.name, BrokenPngFile(120, 80)), CWixoImageCache::EFileAdd::Added);
            EXPECT_EQ(Cache().GetImage(one.name), nullptr); // found not to decode
        }
        ASSERT_FALSE(Cache().GetImageSize(one.name, &width, &height));
        // The region is made now: it finds no size and watches the name, as ImageRegion does.
        int told = 0;
        CWixoImageCache::CView view([&] { ++told; });
        Cache().Watch(one.name, view);
        Cache().Watch(one.name, view); // painted again meanwhile: told once
        ASSERT_EQ(Cache().ReplaceImageFile(one.name, good), CWixoImageCache::EFileAdd::Added);
        ASSERT_TRUE(Cache().WaitUntilIdle(60s));
        Cache().DeliverReady();
        EXPECT_EQ(told, 1) << "the view was not told of the picture that came";
        ASSERT_TRUE(Cache().GetImageSize(one.name, &width, &height));
        EXPECT_EQ(width, 120);
        const auto shown = ShowMade(one.name, Shown(120, 80, 60, 40), view);
        ASSERT_NE(shown.copy, nullptr);
        EXPECT_TRUE(SamePixels(*shown.copy, *Stretched(*good, 60, 40)));
    }
}

// Replacements sent one after another each take the name once they decode, unless a newer one took
// it first: a good one followed at once by a broken one is shown (the broken one is logged), where
// before the good one was dropped when the broken one came and the picture before both stayed.
TEST_F(ImageCacheWorkers, AGoodReplacementIsNotDroppedForALaterBrokenOne)
{
    CLogRecorder log;
    const auto first = PngFile(1, 200, 100), good = PngFile(2, 160, 120), newer = PngFile(4, 100, 90);
    ASSERT_EQ(Cache().AddImageFile(L"/menu.png", first), CWixoImageCache::EFileAdd::Added);
    const CWixoImageCache::CPin pin = Cache().Pin(L"/menu.png");
    CWixoImageCache::CView view;
    ASSERT_NE(ShowMade(L"/menu.png", Shown(200, 100, 100, 50), view).copy, nullptr);
    std::int32_t width = 0, height = 0;
    // Good then broken, before either decodes.
    ASSERT_EQ(Cache().ReplaceImageFile(L"/menu.png", good), CWixoImageCache::EFileAdd::Added);
    ASSERT_EQ(Cache().ReplaceImageFile(L"/menu.png", BrokenPngFile(50, 50)), CWixoImageCache::EFileAdd::Added);
    ASSERT_TRUE(Cache().WaitUntilIdle(60s));
    ASSERT_TRUE(Cache().GetImageSize(L"/menu.png", &width, &height));
    EXPECT_EQ(width, 160) << "the good replacement was dropped for the broken one after it";
    EXPECT_TRUE(log.WaitFor(L"Failed to decode the pixels of picture '/menu.png'; it is not shown"));
    // Good then good: the newer one stays, whichever decodes first.
    ASSERT_EQ(Cache().ReplaceImageFile(L"/menu.png", first), CWixoImageCache::EFileAdd::Added);
    ASSERT_EQ(Cache().ReplaceImageFile(L"/menu.png", newer), CWixoImageCache::EFileAdd::Added);
    ASSERT_TRUE(Cache().WaitUntilIdle(60s));
    ASSERT_TRUE(Cache().GetImageSize(L"/menu.png", &width, &height));
    EXPECT_EQ(width, 100);
}

// The cache stopped while a large GIF decodes (the client told to stop) waits for no decode: the
// GIF's first frame went to the decoding library in one write, which looked at no stop for minutes
// (a 64-megapixel frame: 111 s of a processor).
TEST_F(ImageCacheWorkers, StoppedWhileALargeGifDecodesTheCacheWaitsForNoDecode)
{
    const int side = kAddressSanitizer || kThreadSanitizer ? 2048 : 4096;
    std::string gif = "GIF89a";
    auto word = [&](int value) {
        gif.push_back(char(value & 0xFF));
        gif.push_back(char(value >> 8));
    };
    // A screen of side x side, a table of two colours, one frame of stored (uncompressed) codes:
    // with a code size of 2 every code is 3 bits, a clear code before each 2 pixels keeps it so.
    word(side);
    word(side);
    gif += std::string("\x80\0\0", 3);
    gif += std::string("\0\0\0\xFF\xFF\xFF", 6);
    gif.push_back(',');
    word(0);
    word(0);
    word(side);
    word(side);
    gif.push_back(0);
    gif.push_back(2); // LZW minimum code size
    std::string data;
    std::uint32_t bits = 0;
    int count = 0;
    auto code = [&](int value) {
        bits |= std::uint32_t(value) << count;
        count += 3;
        while (count >= 8)
        {
            data.push_back(char(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    std::mt19937 random(5);
    for (std::int64_t i = 0; i < std::int64_t(side) * side; i += 2)
    {
        code(4); // clear
        code(int(random() & 1));
        code(int(random() & 1));
    }
    code(5); // end
    if (count > 0)
        data.push_back(char(bits & 0xFF));
    for (std::size_t at = 0; at < data.size(); at += 255)
    {
        const std::size_t length = std::min<std::size_t>(255, data.size() - at);
        gif.push_back(char(length));
        gif.append(data, at, length);
    }
    gif.push_back(0);
    gif.push_back(';');
    ASSERT_EQ(Cache().AddImageFile(L"/large.gif", std::make_shared<const std::string>(gif)),
              CWixoImageCache::EFileAdd::Added);
    CWixoImageCache::CView view;
    EXPECT_FALSE(Cache().Show(L"/large.gif", Shown(side, side, 512, 512), view));
    const auto start = std::chrono::steady_clock::now();
    while (Cache().GetDecodingBytes() == 0 && std::chrono::steady_clock::now() - start < 30s)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);
    // The decode's work while the cache stops, as the decoders count it (the only decode running):
    // a step of it at most, where the whole frame is a hundred times as much.
    const DecodeWork::Counts before = DecodeWork::InProcess();
    const auto stopping = std::chrono::steady_clock::now();
    CWixoImageCache::DestroyInstance();
    const double stopped = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopping).count();
    const std::uint64_t pixels = DecodeWork::InProcess().pixels - before.pixels;
    CWixoImageCache::CreateInstance();
    std::printf("the cache stopped %.3f s after it was told to, during a GIF decode, after %.2f Mpx more of it\n",
                stopped, double(pixels) / 1e6);
    EXPECT_LT(pixels, std::uint64_t(side) * side / 8) << "the stop waited for the decode";
    // On a busy machine a second of the worker's processor time may take a few seconds to come.
    if (!kAddressSanitizer && !kThreadSanitizer)
    {
        EXPECT_LT(stopped, 5.0) << "the stop waited for the decode";
    }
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

// A view goes on the window thread at any moment, without the cache's lock: a compositor of forty
// boxes of one picture is deleted and made again at a new size while the workers start on what its
// boxes asked for, and the budget is held by what other views show, so that each ask is made anew
// from the file. A worker that reaches a view that went leaves it alone (it crashed the client);
// the views that stay are answered.
TEST_F(ImageCacheWorkers, ViewsThatGoWhileAWorkerStartsOnThemAreLeftAlone)
{
    // Three pictures shown at their size hold more than the budget.
    Cache().SetDecodedBudget(400000);
    std::vector<std::unique_ptr<CWixoImageCache::CView>> holding;
    for (unsigned i = 0; i < 3; ++i)
    {
        const std::wstring name = L"/held" + std::to_wstring(i) + L".png";
        ASSERT_EQ(Cache().AddImageFile(name, PngFile(20 + i, 200, 200)), CWixoImageCache::EFileAdd::Added);
        holding.push_back(std::make_unique<CWixoImageCache::CView>());
        ASSERT_NE(ShowMade(name, Shown(200, 200, 200, 200), *holding.back()).picture, nullptr);
    }
    const auto file = PngFile(5, 600, 400);
    ASSERT_EQ(Cache().AddImageFile(L"/boxes.png", file), CWixoImageCache::EFileAdd::Added);
    const CWixoImageCache::CPin pin = Cache().Pin(L"/boxes.png");
    std::mt19937 random(58);
    int rounds = 0;
    for (const auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end; ++rounds)
    {
        std::vector<std::unique_ptr<CWixoImageCache::CView>> boxes;
        for (int i = 0; i < 40; ++i)
        {
            boxes.push_back(std::make_unique<CWixoImageCache::CView>([] {}));
            (void)Cache().Show(L"/boxes.png", Shown(600, 400, 40 + rounds % 97 + i, 30 + rounds % 89 + i),
                               *boxes.back());
        }
        // Gone a moment later, as a worker takes the picture's work up.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        boxes.clear();
        Cache().DeliverReady();
    }
    std::printf("%d rounds of forty views made and let go\n", rounds);
    // Idle: the workers hold none of the views that went, and what those held counts no more
    // (a worker still holding the last round's views filled the ceiling of what the views may
    // hold, 1.6 MB here, and the boxes below were refused beyond it).
    ASSERT_TRUE(Cache().WaitUntilIdle(60s));
    Cache().DeliverReady();
    // The boxes that stay: each is told, and shows its own copy (with the budget held, making each
    // copy let the one made before it go, and that box, answered with nothing, was never told).
    std::vector<int> told(40, 0);
    std::vector<std::unique_ptr<CWixoImageCache::CView>> boxes;
    for (int i = 0; i < 40; ++i)
    {
        boxes.push_back(std::make_unique<CWixoImageCache::CView>([&told, i] { ++told[std::size_t(i)]; }));
        EXPECT_FALSE(Cache().Show(L"/boxes.png", Shown(600, 400, 61 + i, 47 + i), *boxes.back()));
    }
    ASSERT_TRUE(Cache().WaitUntilIdle(60s));
    Cache().DeliverReady();
    for (int i = 0; i < 40; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(told[std::size_t(i)], 1) << "the box is never painted again";
        const CWixoImageCache::CShown made = Cache().Show(L"/boxes.png", Shown(600, 400, 61 + i, 47 + i), *boxes[i]);
        ASSERT_NE(made.copy, nullptr);
        EXPECT_FALSE(made.stretched);
        EXPECT_TRUE(SamePixels(*made.copy, *Stretched(*file, 61 + i, 47 + i)));
    }
    for (std::size_t i = 0; i < holding.size(); ++i)
        EXPECT_TRUE(Cache().Show(L"/held" + std::to_wstring(i) + L".png", Shown(200, 200, 200, 200), *holding[i]));
}

// A picture shown in a box is replaced by a larger one, then by a smaller one, while what the views
// show holds the budget. The view draws from each picture's own pixels with its own geometry: the
// old picture as it was until the new one is there, and the new one itself as soon as it is decoded
// (handed to the view, so that its copy is made from it rather than from a second decode). Where
// the new one does not fit beside what the views hold, the old one is handed stretched whole over
// the box, never with the new one's rectangle: a larger one's rectangle lies outside the old
// pixels (the box showed the ground beneath), a smaller one's is a crop of them.
TEST_F(ImageCacheWorkers, AReplacementIsDrawnFromItsOwnPixelsWithItsOwnGeometry)
{
    struct Case
    {
        const char* name;
        std::size_t budget;
        bool fits; // the new picture beside what the views hold
    };
    for (const Case& test : {Case{"within the ceiling", std::size_t(4) << 20, true},
                             Case{"beyond the ceiling", std::size_t(2) << 20, false}})
    {
        SCOPED_TRACE(test.name);
        Cache().RemoveAllImages();
        Cache().SetDecodedBudget(test.budget);
        // Pictures shown at their size hold the budget and a little more.
        std::vector<std::unique_ptr<CWixoImageCache::CView>> holding;
        for (std::size_t i = 0; i <= test.budget >> 20; ++i)
        {
            const std::wstring name = L"/held" + std::to_wstring(i) + L".png";
            ASSERT_EQ(Cache().AddImageFile(name, PngFile(40 + unsigned(i), 512, 512)),
                      CWixoImageCache::EFileAdd::Added);
            holding.push_back(std::make_unique<CWixoImageCache::CView>());
            ASSERT_NE(ShowMade(name, Shown(512, 512, 512, 512), *holding.back()).picture, nullptr);
        }
        const CWixoImageCache::CPin pin = Cache().Pin(L"/swap.png");
        int told = 0;
        CWixoImageCache::CView view([&] { ++told; });
        // The box: 800 x 600.
        const auto first = PngFile(1, 400, 300);
        ASSERT_EQ(Cache().AddImageFile(L"/swap.png", first), CWixoImageCache::EFileAdd::Added);
        const auto shownFirst = ShowMade(L"/swap.png", Shown(400, 300, 800, 600), view);
        ASSERT_NE(shownFirst.picture, nullptr);

        for (const auto& [width, height] : {std::pair{1600, 1200}, {150, 150}})
        {
            SCOPED_TRACE(width);
            // What the view was told before is delivered first: the copy asked for at the end of
            // the size before may be made by the time ShowMade looks, which then delivers nothing,
            // and its tell is not the new picture's (a busy machine counted two tells below).
            ASSERT_TRUE(Cache().WaitUntilIdle(60s));
            Cache().DeliverReady();
            std::int32_t oldWidth = 0, oldHeight = 0;
            ASSERT_TRUE(Cache().GetImageSize(L"/swap.png", &oldWidth, &oldHeight));
            const auto file = PngFile(unsigned(width), width, height);
            ASSERT_EQ(Cache().ReplaceImageFile(L"/swap.png", file), CWixoImageCache::EFileAdd::Added);
            // Until the new one has decoded, the name is the old picture's, and the view draws it.
            const CWixoImageCache::CShown meanwhile =
                Cache().Show(L"/swap.png", Shown(oldWidth, oldHeight, 800, 600), view);
            ASSERT_TRUE(meanwhile);
            told = 0;
            ASSERT_TRUE(Cache().WaitUntilIdle(60s));
            Cache().DeliverReady();
            EXPECT_EQ(told, 1) << "the view is not told of the new picture";
            std::int32_t newWidth = 0, newHeight = 0;
            ASSERT_TRUE(Cache().GetImageSize(L"/swap.png", &newWidth, &newHeight));
            ASSERT_EQ(newWidth, width);
            const CWixoImageCache::CShownSize size = Shown(width, height, 800, 600);
            const CWixoImageCache::CShown repainted = Cache().Show(L"/swap.png", size, view);
            ASSERT_TRUE(repainted) << "the box is drawn blank";
            // A smaller one fits beside what the views hold in both.
            if (test.fits || width < oldWidth)
            {
                ASSERT_NE(repainted.picture, nullptr) << "the new picture is not handed as soon as it decoded";
                EXPECT_EQ(repainted.picture->GetWidth(), width) << "another picture is handed";
                EXPECT_FALSE(repainted.stretched);
            }
            else
            {
                // The old picture, to be drawn whole over the box.
                ASSERT_NE(repainted.picture, nullptr);
                EXPECT_EQ(repainted.picture->GetWidth(), oldWidth);
                EXPECT_TRUE(repainted.stretched) << "the old picture is handed with the new one's geometry";
            }
            // And then its own pixels at the box's size, the same as a drawing of it gives.
            const auto made = ShowMade(L"/swap.png", size, view);
            if (size.IsCopied())
            {
                ASSERT_NE(made.copy, nullptr);
                EXPECT_FALSE(made.stretched);
                EXPECT_TRUE(SamePixels(*made.copy, *Stretched(*file, 800, 600)));
            }
            else
            {
                ASSERT_NE(made.picture, nullptr);
                EXPECT_EQ(made.picture->GetWidth(), width);
                EXPECT_FALSE(made.stretched);
            }
        }
    }
}

// What a paint waits for is never stuck behind a large decode: behind a progressive JPEG of 64
// megapixels whose decode takes tens of seconds (the budget's room all its own), a 256 x 256
// picture is ready while the large one is still being decoded, on a station of two processors (the
// workers follow the processors the process may use) as on this machine. Before, it was ready only
// once the large one was decoded: on two processors, one worker took the pictures in turn; on more,
// the second worker waited for room in the budget. Stuck so, it waits the whole decode, which is
// what the test holds it to: ready while the large one is still being decoded, however long a busy
// machine makes both. On two quiet processors it is ready within a second, on two busy ones under
// ThreadSanitizer within 4 s, on eight processors loaded several times over in 21 s.
TEST_F(ImageCacheWorkers, ASmallPictureIsNotStuckBehindALargeDecode)
{
    // 120 scans: 16 to 20 s of decoding on a quiet processor in an uninstrumented build, longer
    // under the sanitizers (ThreadSanitizer sees every memset of the decoder) and on a busy
    // machine.
    const auto large = LargeProgressiveJpeg(120);
    const auto small = PngFile(9, 256, 256);
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &all))
        {
            CPU_SET(cpu, &two);
            ++taken;
        }
    for (const cpu_set_t* processors : {&two, &all})
    {
        SCOPED_TRACE(CPU_COUNT(processors));
        // The workers start on this thread's processors.
        CWixoImageCache::DestroyInstance();
        ASSERT_EQ(sched_setaffinity(0, sizeof *processors, processors), 0);
        CWixoImageCache::CreateInstance();
        ASSERT_EQ(Cache().AddImageFile(L"/large.jpg", large), CWixoImageCache::EFileAdd::Added);
        ASSERT_EQ(Cache().AddImageFile(L"/small.png", small), CWixoImageCache::EFileAdd::Added);
        CWixoImageCache::CView largeView, smallView;
        EXPECT_FALSE(Cache().Show(L"/large.jpg", Shown(8192, 8192, 1024, 1024), largeView));
        const auto asked = std::chrono::steady_clock::now();
        while (Cache().GetDecodingBytes() == 0 && std::chrono::steady_clock::now() - asked < 30s)
            std::this_thread::sleep_for(1ms);
        ASSERT_NE(Cache().GetDecodingBytes(), 0u) << "the large picture's decode did not start";

        const auto start = std::chrono::steady_clock::now();
        bool ready = false;
        while (!ready && std::chrono::steady_clock::now() - start < 60s)
        {
            Cache().DeliverReady();
            ready = Cache().Show(L"/small.png", Shown(256, 256, 256, 256), smallView).picture != nullptr;
            if (!ready)
                std::this_thread::sleep_for(2ms);
        }
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Neither decoded nor refused: its decode still counts in the budget.
        const bool largeStillDecoding = !Cache().IsDecoded(L"/large.jpg") && Cache().GetDecodingBytes() != 0;
        std::printf("the small picture was ready %.3f s after it was asked for; the large one %s\n", waited,
                    largeStillDecoding ? "was still being decoded" : "was decoded or refused");
        EXPECT_TRUE(ready);
        EXPECT_TRUE(largeStillDecoding) << "the large decode ended first: the small picture waited behind it, or "
                                           "the large one was too short to tell";
        CWixoImageCache::DestroyInstance(); // stops the large decode
        CWixoImageCache::CreateInstance();
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

// A 16 x 16 TIFF in one deflated 16-bit RGBA tile of 16384 x 1024 whose bytes, 48 MiB of them,
// libtiff reads whole to decode the rows the picture needs: a picture of 256 pixels whose decode
// holds 50 MiB.
std::shared_ptr<const std::string> TiffOfFewPixelsAndALargeTile()
{
    const TiffFilesTest::Bytes file = TiffFilesTest::TiffOfZeroTiles(16, 16, 16384, 1024, std::size_t(48) << 20);
    return std::make_shared<const std::string>(file.begin(), file.end());
}

// A picture is small by what its decode holds, not by its pixels alone: the picture of 256 pixels
// whose decode holds 50 MiB waits for room in the budget while a large decode holds it, as any
// large picture does, where a small one is decoded beside it at once (it was taken as small by
// its pixels, and decoded whatever room was left).
TEST_F(ImageCacheWorkers, APictureOfFewPixelsWhoseDecodeHoldsMuchWaitsForRoomBesideALargeDecode)
{
    const auto large = LargeProgressiveJpeg(120);
    const auto heavy = TiffOfFewPixelsAndALargeTile();
    ASSERT_EQ(Cache().AddImageFile(L"/large.jpg", large), CWixoImageCache::EFileAdd::Added);
    ASSERT_EQ(Cache().AddImageFile(L"/few-pixels.tiff", heavy), CWixoImageCache::EFileAdd::Added);
    CWixoImageCache::CView largeView, heavyView;
    EXPECT_FALSE(Cache().Show(L"/large.jpg", Shown(8192, 8192, 1024, 1024), largeView));
    const auto asked = std::chrono::steady_clock::now();
    while (Cache().GetDecodingBytes() == 0 && std::chrono::steady_clock::now() - asked < 30s)
        std::this_thread::sleep_for(1ms);
    ASSERT_NE(Cache().GetDecodingBytes(), 0u) << "the large picture's decode did not start";
    ASSERT_GT(Cache().GetDecodingBytes(), Cache().GetDecodedBudget()) << "the large decode leaves room";

    // For two seconds, or until the large decode ends: the heavy picture is not made beside it.
    const auto start = std::chrono::steady_clock::now();
    bool madeBeside = false, largeStillDecoding = true;
    while (!madeBeside && largeStillDecoding && std::chrono::steady_clock::now() - start < 2s)
    {
        Cache().DeliverReady();
        const bool made = Cache().Show(L"/few-pixels.tiff", Shown(16, 16, 16, 16), heavyView).picture != nullptr;
        largeStillDecoding = !Cache().IsDecoded(L"/large.jpg") && Cache().GetDecodingBytes() != 0;
        madeBeside = made && largeStillDecoding;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(madeBeside) << "a picture whose decode holds 50 MiB was decoded beside the large decode";
    EXPECT_TRUE(largeStillDecoding) << "the large decode ended first: too short to tell";
}

// The budget counts what a decode holds as it holds it: the resident memory a 64-megapixel
// progressive JPEG takes while it is decoded (its decoder's picture and the frame's coefficients
// beside it, then the bitmap) stays within what the budget counted for it. It counted the bitmap
// alone (256 MiB) while the process grew by 585 MiB. Measured in a process of its own.
TEST_F(ImageCacheWorkers, WhatADecodeHoldsIsWhatTheBudgetCounts)
{
    if (std::getenv("MOX_DECODE_MEMORY_CHILD") != nullptr)
    {
        const auto large = LargeProgressiveJpeg(2);
        ASSERT_EQ(Cache().AddImageFile(L"/large.jpg", large), CWixoImageCache::EFileAdd::Added);
        ReleaseFreedMemory();
        const std::size_t before = Platform::Test::ResidentBytes("VmRSS");
        const bool reset = Platform::Test::ResetPeakResident();
        CWixoImageCache::CView view;
        EXPECT_FALSE(Cache().Show(L"/large.jpg", Shown(8192, 8192, 1024, 1024), view));
        std::size_t counted = 0;
        const auto start = std::chrono::steady_clock::now();
        do
            counted = std::max(counted, Cache().GetDecodingBytes() + Cache().GetDecodedBytes());
        while (!Cache().WaitUntilIdle(1ms) && std::chrono::steady_clock::now() - start < 120s);
        const std::size_t peak = Platform::Test::ResidentBytes("VmHWM");
        std::printf("decode-memory %zu %zu %d\n", peak > before ? peak - before : 0, counted, reset ? 1 : 0);
        std::fflush(stdout);
        return;
    }
    if (kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer's shadow of what the process writes is the process's, not the decode's";
    const std::string text = Platform::Test::RunTestInChild("ImageCacheWorkers.WhatADecodeHoldsIsWhatTheBudgetCounts",
                                                            "MOX_DECODE_MEMORY_CHILD", "1");
    const std::size_t at = text.find("decode-memory ");
    ASSERT_NE(at, std::string::npos) << text;
    std::istringstream line(text.substr(at + 14));
    std::size_t growth = 0, counted = 0;
    int reset = 0;
    ASSERT_TRUE(line >> growth >> counted >> reset) << text;
    ASSERT_EQ(reset, 1) << "the kernel cannot start a new peak of the resident set";
    // Beside what the budget counts: the decoder's rows and tables, the copy shown, the allocator's
    // own; under AddressSanitizer its shadow of every byte touched (an eighth).
    const std::size_t beside = (std::size_t(48) << 20) + (kAddressSanitizer ? counted / 8 : 0);
    std::printf("a 64-megapixel progressive decode took %zu MiB; the budget counted %zu MiB\n", growth >> 20,
                counted >> 20);
    EXPECT_GE(counted, std::size_t(8192) * 8192 * 4) << "the bitmap itself is not counted";
    EXPECT_LE(growth, counted + beside) << "the decode holds more than the budget counts";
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
