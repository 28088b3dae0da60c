#include "MoxWIXO/Display/Resources/WixoImageCache.h"

#include "MoxLogManager/LogTestSupport.h"
#include "platform/Bitmap.h"
#include "platform/TestFolder.h"
#include "window/DibSection.h"
#include "window/GraphicImage.h"
#include "window/PixelRows.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

// A pixel that tells its picture's colour and its place: 0xAARRGGBB (straight) with the colour in
// red and blue and the pixel's position in green, half transparent every third pixel.
std::uint32_t PatternPixel(std::uint32_t colour, int x, int y)
{
    return ((x + y) % 3 == 0 ? 0x80000000u : 0xFF000000u) | (colour & 0xFF00FF) |
           std::uint32_t((x * 7 + y * 13) & 0xFF) << 8;
}

std::shared_ptr<const std::string> CachePngOf(const CDIBSection& section)
{
    std::string bytes;
    EXPECT_TRUE(CGraphicImage(section).SaveToString(CGraphicImage::kFormatPng, bytes));
    return std::make_shared<const std::string>(std::move(bytes));
}

// The PNG file of a picture of pattern pixels.
std::shared_ptr<const std::string> CachePngFile(std::uint32_t colour, int width, int height)
{
    CDIBSection section;
    EXPECT_TRUE(section.Create(width, height, 32));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            section.SetPixel(x, y, PatternPixel(colour, x, y));
    return CachePngOf(section);
}

// The PNG file of 256 × 256 opaque random pixels, which does not compress (about 200 KiB).
std::shared_ptr<const std::string> NoisePngFile(unsigned seed)
{
    std::mt19937 random(seed);
    CDIBSection section;
    EXPECT_TRUE(section.Create(256, 256, 32));
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            section.SetPixel(x, y, 0xFF000000u | (std::uint32_t(random()) & 0xFFFFFF));
    return CachePngOf(section);
}

// A PNG chunk: its length, type, data and the CRC-32 of type and data (ISO 3309, as PNG uses it).
std::string PngChunk(const std::string& type, const std::string& data)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : type + data)
    {
        crc ^= std::uint8_t(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    return be32(std::uint32_t(data.size())) + type + data + be32(crc);
}

bool CacheSamePixels(const Platform::Bitmap& a, const Platform::Bitmap& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (std::int32_t y = 0; y < a.Height(); ++y)
        if (!std::equal(a.Row(y), a.Row(y) + a.Width(), b.Row(y)))
            return false;
    return true;
}

class ImageCache : public ::testing::Test
{
protected:
    void SetUp() override { CWixoImageCache::CreateInstance(); }
    void TearDown() override { CWixoImageCache::DestroyInstance(); }
    CWixoImageCache& Cache() { return *CWixoImageCache::GetInstance(); }
    // Loaded as the client and the load-image command load a file: by its header, undecoded.
    bool Load(const std::wstring& name, const std::shared_ptr<const std::string>& file)
    {
        return Cache().AddImageFile(name, file) == CWixoImageCache::EFileAdd::Added;
    }
    // Which of the names have their decoded picture kept, as letters ("AB-").
    std::string Kept(const std::vector<std::wstring>& names)
    {
        std::string kept;
        for (std::size_t i = 0; i < names.size(); ++i)
            kept += Cache().IsDecoded(names[i]) ? char('A' + i) : '-';
        return kept;
    }
    // Which of the names have their file in the spill file, as letters ("-B-").
    std::string Spilled(const std::vector<std::wstring>& names)
    {
        std::string spilled;
        for (std::size_t i = 0; i < names.size(); ++i)
            spilled += Cache().IsSpilled(names[i]) ? char('A' + i) : '-';
        return spilled;
    }
    // The I/O thread replaces and unloads pictures while the window thread asks for them within a
    // decoded budget of one picture: every picture a painter gets must be whole and its own.
    void ReplaceWhilePainting()
    {
        constexpr int kRounds = 300;
        const std::wstring names[] = {L"/one", L"/two", L"/three"};
        std::vector<std::shared_ptr<const std::string>> files;
        for (std::uint32_t size = 1; size <= 8; ++size)
            files.push_back(CachePngFile(size, int(size), int(size)));
        Cache().SetDecodedBudget(8 * 8 * 4);
        std::atomic<bool> done{false};
        std::thread io([&] {
            for (int round = 0; round < kRounds; ++round)
            {
                const std::wstring& name = names[round % 3];
                Cache().RemoveImage(name);
                Load(name, files[std::size_t(round % 8)]);
            }
            done = true;
        });
        std::uint64_t checked = 0, wrong = 0;
        auto look = [&] {
            for (const std::wstring& name : names)
            {
                const std::shared_ptr<const CGraphicImage> image = Cache().GetImage(name);
                if (!image)
                    continue;
                // The picture's colour is its size.
                const std::shared_ptr<const Platform::Bitmap>& bitmap = image->GetBitmap();
                const int size = bitmap->Width();
                for (std::int32_t y = 0; y < bitmap->Height(); ++y)
                    for (std::int32_t x = 0; x < size; ++x)
                        wrong += bitmap->Row(y)[x] != PremultiplyPixel(PatternPixel(std::uint32_t(size), x, y)) ||
                                 image->GetWidth() != size || image->GetHeight() != size;
                ++checked;
            }
        };
        while (!done)
            look();
        io.join();
        look(); // once more with every name holding its last picture
        EXPECT_GT(checked, 0u);
        EXPECT_EQ(wrong, 0u);
        EXPECT_LE(Cache().GetDecodedBytes(), Cache().GetDecodedBudget());
    }
    // Whether each name's picture, decoded now, is pixel for pixel the picture of its file.
    void ExpectPicturesOfTheirFiles(const std::vector<std::wstring>& names,
                                    const std::vector<std::shared_ptr<const std::string>>& files)
    {
        for (std::size_t i = 0; i < names.size(); ++i)
        {
            const std::shared_ptr<const Platform::Bitmap> bitmap = Cache().GetBitmap(names[i]);
            ASSERT_NE(bitmap, nullptr) << i;
            EXPECT_TRUE(CacheSamePixels(
                *bitmap, *CGraphicImage::FromBytes(files[i]->data(), std::int64_t(files[i]->size()))->GetBitmap()))
                << i;
        }
    }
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
    auto look = [&] {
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
    };
    // A failed check ends one look, not the test while the other thread still runs.
    while (!done && !HasFatalFailure())
        look();
    io.join();
    look(); // once more with every name holding its last picture
    EXPECT_GT(checked, 0u);
}

} // namespace

namespace
{

// Pictures of 64 × 32 (8 KiB decoded) within a budget of two: the least recently used decoded
// picture goes when a third is asked for, and comes back, pixel for pixel the picture it was, when
// next asked for; the books follow.
TEST_F(ImageCache, DecodedPicturesStayWithinTheBudgetTheLeastRecentlyUsedGoingFirst)
{
    constexpr std::size_t kPicture = 64 * 32 * 4;
    Cache().SetDecodedBudget(2 * kPicture + 100);
    const std::vector<std::wstring> names = {L"/a.png", L"/b.png", L"/c.png"};
    std::vector<std::shared_ptr<const std::string>> files;
    std::vector<std::shared_ptr<const Platform::Bitmap>> originals;
    for (std::uint32_t i = 0; i < 3; ++i)
    {
        files.push_back(CachePngFile(0x200010 * (i + 1), 64, 32));
        originals.push_back(CGraphicImage::FromBytes(files[i]->data(), std::int64_t(files[i]->size()))->GetBitmap());
    }
    for (std::size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(Load(names[i], files[i]));
    EXPECT_EQ(Kept(names), "---"); // loading decodes nothing
    ASSERT_NE(Cache().GetImage(names[0]), nullptr);
    ASSERT_NE(Cache().GetImage(names[1]), nullptr);
    EXPECT_EQ(Kept(names), "AB-");
    ASSERT_NE(Cache().GetImage(names[2]), nullptr); // room is made before it is decoded
    EXPECT_EQ(Kept(names), "-BC");
    EXPECT_EQ(Cache().GetDecodedCount(), 2u);
    EXPECT_EQ(Cache().GetDecodedBytes(), 2 * kPicture);

    // Asked for again, A is decoded anew and B (used least recently) goes.
    const std::shared_ptr<const Platform::Bitmap> again = Cache().GetBitmap(names[0]);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(CacheSamePixels(*again, *originals[0]));
    EXPECT_EQ(Kept(names), "A-C");
    ASSERT_NE(Cache().GetImage(names[2]), nullptr);
    ASSERT_NE(Cache().GetImage(names[1]), nullptr);
    EXPECT_EQ(Kept(names), "-BC");
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(CacheSamePixels(*Cache().GetBitmap(names[i]), *originals[i])) << i;
    // The size is known without decoding.
    std::int32_t width = 0, height = 0;
    EXPECT_TRUE(Cache().GetImageSize(names[1], &width, &height));
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 32);
    EXPECT_EQ(Kept(names), "-BC");
    EXPECT_FALSE(Cache().GetImageSize(L"/missing", &width, &height));

    // A smaller budget lets go at once; a removed picture leaves the books.
    Cache().SetDecodedBudget(kPicture);
    EXPECT_EQ(Cache().GetDecodedCount(), 1u);
    EXPECT_TRUE(Cache().RemoveImage(names[1]));
    EXPECT_TRUE(Cache().RemoveImage(names[2]));
    EXPECT_EQ(Cache().GetDecodedBytes(), 0u);
    EXPECT_EQ(Cache().GetDecodedCount(), 0u);
}

// A picture larger than the whole budget is still handed out, decoded for the drawing and kept by
// none; pictures made by drawing (no file to decode again) stay whatever the budget.
TEST_F(ImageCache, PicturesLargerThanTheBudgetAreDrawnAndPicturesWithoutAFileAreKept)
{
    Cache().SetDecodedBudget(1000);
    const std::shared_ptr<const std::string> file = CachePngFile(0xC000C0, 40, 30);
    ASSERT_TRUE(Load(L"/large.png", file));
    EXPECT_EQ(Cache().GetDecodedCount(), 0u);
    const std::shared_ptr<const CGraphicImage> image = Cache().GetImage(L"/large.png");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 40);
    EXPECT_TRUE(CacheSamePixels(*image->GetBitmap(),
                                *CGraphicImage::FromBytes(file->data(), std::int64_t(file->size()))->GetBitmap()));
    EXPECT_EQ(Cache().GetDecodedCount(), 0u);

    ASSERT_TRUE(Cache().AddImage(L"/drawn", Picture(0x123456, 40, 30)));
    EXPECT_TRUE(Cache().IsDecoded(L"/drawn"));
    EXPECT_EQ(Cache().GetDecodedBytes(), 40u * 30 * 4);
    ASSERT_TRUE(Load(L"/small.png", CachePngFile(0x0000FF, 2, 2)));
    EXPECT_TRUE(Cache().IsDecoded(L"/drawn"));
    EXPECT_EQ(Cache().GetBitmap(L"/drawn")->Row(0)[0], 0xFF123456u);
}

// Files are taken by their header: one that is no picture by it is refused where it is loaded. One
// whose header is good but whose pixels do not decode is stored undecoded; the first drawing finds
// it out, which is logged once, and from then on it is a picture that is not there: never decoded
// again (its file is gone), its size unknown (so the client fetches it whole again).
TEST_F(ImageCache, FilesAreTakenByTheirHeaderAndPixelsThatFailAreLoggedOnceAndNeverTriedAgain)
{
    CLogRecorder log;
    const std::shared_ptr<const std::string> good = CachePngFile(0x00FF00, 8, 8);
    EXPECT_EQ(Cache().AddImageFile(L"/none", std::make_shared<const std::string>("nothing")),
              CWixoImageCache::EFileAdd::NotAPicture);
    EXPECT_EQ(Cache().AddImageFile(L"/none", nullptr), CWixoImageCache::EFileAdd::NotAPicture);
    EXPECT_EQ(Cache().AddImageFile(L"", good), CWixoImageCache::EFileAdd::Refused);
    EXPECT_FALSE(CWixoImageCache::IsPictureFile("nothing"));
    EXPECT_TRUE(CWixoImageCache::IsPictureFile(*good));

    // A PNG file's signature and header alone, and with its end but no pixel data. (Pixel data that
    // is there but broken decodes, as browsers show it.) A JPEG file cut after its frame header,
    // before any scan, is no picture by its header: its decoder reads none without a scan.
    const std::string headerAlone = good->substr(0, 33);
    std::string jpeg;
    ASSERT_TRUE(Picture(0x102030, 8, 8)->SaveToString(CGraphicImage::kFormatJpeg, jpeg));
    std::size_t frame = 2; // the markers after the start of image, each with its length
    while (frame + 4 <= jpeg.size() && std::uint8_t(jpeg[frame + 1]) != 0xC0)
        frame += 2 + (std::uint8_t(jpeg[frame + 2]) << 8 | std::uint8_t(jpeg[frame + 3]));
    ASSERT_LT(frame + 4, jpeg.size());
    const std::size_t frameEnd = frame + 2 + (std::uint8_t(jpeg[frame + 2]) << 8 | std::uint8_t(jpeg[frame + 3]));
    const struct
    {
        const wchar_t* name;
        std::string file;
    } cases[] = {{L"/header alone.png", headerAlone}, {L"/no pixel data.png", headerAlone + PngChunk("IEND", "")}};
    EXPECT_FALSE(CWixoImageCache::IsPictureFile(jpeg.substr(0, frameEnd)));
    EXPECT_TRUE(CWixoImageCache::IsPictureFile(jpeg));
    for (const auto& one : cases)
    {
        SCOPED_TRACE(WideToUtf8(one.name));
        ASSERT_TRUE(CWixoImageCache::IsPictureFile(one.file));
        ASSERT_TRUE(Load(one.name, std::make_shared<const std::string>(one.file)));
        std::int32_t width = 0, height = 0;
        EXPECT_TRUE(Cache().GetImageSize(one.name, &width, &height));
        EXPECT_EQ(width, 8);
        EXPECT_EQ(Cache().GetEncodedBytes(), one.file.size());
        for (int drawing = 0; drawing < 3; ++drawing)
            EXPECT_EQ(Cache().GetImage(one.name), nullptr);
        EXPECT_FALSE(Cache().GetImageSize(one.name, &width, &height));
        EXPECT_EQ(Cache().GetEncodedBytes(), 0u);
        EXPECT_EQ(Cache().GetDecodedCount(), 0u);
        EXPECT_TRUE(Cache().RemoveImage(one.name));
    }
    const std::wstring written = log.FileText();
    for (const auto& one : cases)
    {
        const std::wstring text = L"Failed to decode the pixels of picture '" + std::wstring(one.name) + L"'";
        std::size_t count = 0;
        for (std::size_t at = written.find(text); at != std::wstring::npos; at = written.find(text, at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << WideToUtf8(one.name);
    }
}

// The I/O thread replaces and unloads pictures while the window thread asks for them within a
// budget of one picture: every picture a painter gets is whole and its own, whether it was kept or
// decoded again for it.
TEST_F(ImageCache, PaintersGetWholePicturesWhileTheBudgetLetsThemGoAndAnotherThreadReplacesThem)
{
    ReplaceWhilePainting();
}

} // namespace

namespace
{

namespace fs = std::filesystem;
using MoxPlatform::Testing::TestFolder;

// Where the temporary folders lie on a file system held in memory, the cache makes no spill file.
const char* const kHeldInMemory = "the temporary folder is held in memory, where the cache keeps no spill file";

// Files beyond their budget go to the spill file, the file used least recently (added or decoded
// from) first; a picture decodes from the spill file to the same pixels; a removed picture's place
// leaves the books, and the folder holds nothing at any time.
TEST_F(ImageCache, FilesBeyondTheirBudgetGoToTheSpillFileTheLeastRecentlyUsedFirst)
{
    TestFolder folder;
    if (CSpillFile::IsHeldInMemory(folder.Path().string()))
        GTEST_SKIP() << kHeldInMemory;
    Cache().SetSpillFolder(Utf8ToWide(folder.Path().string()));
    Cache().SetDecodedBudget(64 * 32 * 4); // one picture: the others are decoded from their files
    const std::vector<std::wstring> names = {L"/a.png", L"/b.png", L"/c.png"};
    std::vector<std::shared_ptr<const std::string>> files;
    for (std::uint32_t i = 0; i < 3; ++i)
        files.push_back(CachePngFile(0x200010 * (i + 1), 64, 32));
    // B's file alone must go.
    Cache().SetEncodedBudget(files[0]->size() + files[1]->size() + files[2]->size() - 1);
    ASSERT_TRUE(Load(names[0], files[0]));
    ASSERT_TRUE(Load(names[1], files[1]));
    EXPECT_EQ(Spilled(names), "---");
    ASSERT_NE(Cache().GetImage(names[0]), nullptr); // decoded again from A's file, which is used now
    ASSERT_TRUE(Load(names[2], files[2]));
    EXPECT_EQ(Spilled(names), "-B-");
    EXPECT_EQ(Cache().GetEncodedBytes(), files[0]->size() + files[2]->size());
    EXPECT_EQ(Cache().GetSpilledBytes(), files[1]->size());
    ExpectPicturesOfTheirFiles(names, files);
    EXPECT_TRUE(fs::is_empty(folder.Path()));

    // A budget of nothing sends every file out; every picture still decodes to its own pixels.
    Cache().SetEncodedBudget(0);
    EXPECT_EQ(Spilled(names), "ABC");
    EXPECT_EQ(Cache().GetEncodedBytes(), 0u);
    ExpectPicturesOfTheirFiles(names, files);
    EXPECT_TRUE(Cache().RemoveImage(names[1]));
    EXPECT_EQ(Cache().GetSpilledBytes(), files[0]->size() + files[2]->size());
    Cache().RemoveAllImages();
    EXPECT_EQ(Cache().GetSpilledBytes(), 0u);
    EXPECT_TRUE(fs::is_empty(folder.Path()));
}

// Without a folder that takes a file (none given, missing, held in memory) and when the file
// refuses a write (here past the file size limit, as a full disk refuses it) the files stay in
// memory and the pictures decode as before; a refused write is logged once, and files go out
// again once the file takes them.
TEST_F(ImageCache, FilesStayInMemoryWhereTheSpillFileCannotTakeThem)
{
    TestFolder folder;
    if (CSpillFile::IsHeldInMemory(folder.Path().string()))
        GTEST_SKIP() << kHeldInMemory;
    const std::vector<std::wstring> names = {L"/a.png", L"/b.png", L"/c.png"};
    // Files of about 200 KiB: past the limit below, which the log's small file stays within.
    std::vector<std::shared_ptr<const std::string>> files;
    for (std::uint32_t i = 0; i < 3; ++i)
        files.push_back(NoisePngFile(i + 1));
    ASSERT_GT(files[0]->size(), 150000u);
    Cache().SetDecodedBudget(0);
    Cache().SetEncodedBudget(0);
    for (const std::string& where : {std::string(), (folder.Path() / "missing").string(), std::string("/dev/shm")})
    {
        SCOPED_TRACE(where);
        if (where == "/dev/shm" && !CSpillFile::IsHeldInMemory(where))
            continue;
        Cache().SetSpillFolder(Utf8ToWide(where));
        ASSERT_TRUE(Load(names[0], files[0]));
        EXPECT_EQ(Spilled(names), "---");
        EXPECT_EQ(Cache().GetEncodedBytes(), files[0]->size());
        ExpectPicturesOfTheirFiles({names[0]}, {files[0]});
        Cache().RemoveAllImages();
    }

    CLogRecorder log;
    Cache().SetSpillFolder(Utf8ToWide(folder.Path().string()));
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit tight{64 * 1024, limit.rlim_max};
    const auto previous = std::signal(SIGXFSZ, SIG_IGN); // the write fails instead of ending us
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool loaded = Load(names[0], files[0]) && Load(names[1], files[1]);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(Spilled(names), "---");
    EXPECT_EQ(Cache().GetEncodedBytes(), files[0]->size() + files[1]->size());
    ExpectPicturesOfTheirFiles({names[0], names[1]}, {files[0], files[1]});

    ASSERT_TRUE(Load(names[2], files[2]));
    EXPECT_EQ(Spilled(names), "ABC");
    ExpectPicturesOfTheirFiles(names, files);
    const std::wstring text =
        L"Failed to write pictures' bytes to their file in '" + Utf8ToWide(folder.Path().string()) + L"', error=0x";
    const std::wstring written = log.FileText();
    std::size_t count = 0;
    for (std::size_t at = written.find(text); at != std::wstring::npos; at = written.find(text, at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << "logged once";
}

// The I/O thread replaces and unloads pictures while the window thread asks for them, every file
// going to the spill file as soon as it is added: every picture a painter gets is whole and its
// own, read back from the spill file or not.
TEST_F(ImageCache, PaintersGetWholePicturesWhileTheirFilesGoToTheSpillFile)
{
    TestFolder folder;
    if (CSpillFile::IsHeldInMemory(folder.Path().string()))
        GTEST_SKIP() << kHeldInMemory;
    Cache().SetSpillFolder(Utf8ToWide(folder.Path().string()));
    Cache().SetEncodedBudget(0);
    ReplaceWhilePainting();
    Cache().RemoveAllImages();
    EXPECT_EQ(Cache().GetSpilledBytes(), 0u);
    EXPECT_EQ(Cache().GetEncodedBytes(), 0u);
}

} // namespace

namespace
{

// The pictures' files are held within a total, in memory and in the spill file together: beyond it
// the pictures used least recently (added, drawn or asked for) that no pin holds go, as an unload
// takes them, each logged by name once between two manifests; their sizes are no longer known, so
// the client fetches them whole again. A pinned picture stays whatever the total; let go, it is
// the first to go.
TEST_F(ImageCache, FilesBeyondTheirTotalDropTheLeastRecentlyUsedPicturesNoPinHolds)
{
    TestFolder folder;
    for (const bool spilled : {false, true})
    {
        SCOPED_TRACE(spilled ? "files in the spill file" : "files in memory");
        if (spilled && CSpillFile::IsHeldInMemory(folder.Path().string()))
            continue;
        CLogRecorder log;
        Cache().NoteManifest(); // the names dropped before are logged again
        Cache().SetSpillFolder(spilled ? Utf8ToWide(folder.Path().string()) : std::wstring());
        Cache().SetEncodedBudget(spilled ? 0 : CWixoImageCache::kDefaultEncodedBudget);
        const std::vector<std::wstring> names = {L"/a.png", L"/b.png", L"/c.png", L"/d.png", L"/e.png"};
        std::vector<std::shared_ptr<const std::string>> files;
        for (std::uint32_t i = 0; i < 5; ++i)
            files.push_back(NoisePngFile(10 + i));
        std::size_t largest = 0;
        for (const auto& file : files)
            largest = std::max(largest, file->size());
        // Three of the files fit, four do not.
        Cache().SetFilesTotal(3 * largest + largest / 2);
        std::optional<CWixoImageCache::CPin> pin(Cache().Pin(names[0]));
        EXPECT_TRUE(Cache().IsPinned(names[0]));
        auto present = [&] {
            std::string letters;
            std::int32_t width = 0, height = 0;
            for (std::size_t i = 0; i < names.size(); ++i)
                letters += Cache().GetImageSize(names[i], &width, &height) ? char('A' + i) : '-';
            return letters;
        };
        for (std::size_t i = 0; i < 3; ++i)
            ASSERT_TRUE(Load(names[i], files[i]));
        ASSERT_NE(Cache().GetImage(names[1]), nullptr); // B is used: C is now the least recently used
        EXPECT_EQ(present(), "ABC--");
        ASSERT_TRUE(Load(names[3], files[3])); // A is pinned, so C goes
        EXPECT_EQ(present(), "AB-D-");
        ASSERT_TRUE(Load(names[2], files[2])); // sent again: B goes
        EXPECT_EQ(present(), "A-CD-");
        ASSERT_TRUE(Load(names[1], files[1])); // D goes
        ASSERT_TRUE(Load(names[3], files[3])); // C goes again, within the same manifest
        EXPECT_EQ(present(), "AB-D-");
        EXPECT_LE(Cache().GetEncodedBytes() + Cache().GetSpilledBytes(), 3 * largest + largest / 2);
        EXPECT_EQ(Cache().GetSpilledBytes() != 0, spilled);

        Cache().NoteManifest();
        pin.reset(); // let go: A is the least recently used
        EXPECT_FALSE(Cache().IsPinned(names[0]));
        ASSERT_TRUE(Load(names[4], files[4]));
        EXPECT_EQ(present(), "-B-DE");
        ASSERT_TRUE(Load(names[2], files[2])); // B goes, logged again in this manifest
        EXPECT_EQ(present(), "--CDE");
        EXPECT_EQ(Cache().GetImage(names[1]), nullptr);
        ExpectPicturesOfTheirFiles({names[2], names[3], names[4]}, {files[2], files[3], files[4]});

        const std::wstring written = log.FileText();
        auto count = [&](const std::wstring& name) {
            const std::wstring text = L"Dropped picture '" + name + L"' to hold the pictures' files within ";
            std::size_t found = 0;
            for (std::size_t at = written.find(text); at != std::wstring::npos; at = written.find(text, at + 1))
                ++found;
            return found;
        };
        EXPECT_EQ(count(names[0]), 1u);
        EXPECT_EQ(count(names[1]), 2u); // once in each manifest
        EXPECT_EQ(count(names[2]), 1u); // twice in the first manifest, logged once
        EXPECT_EQ(count(names[3]), 1u);
        EXPECT_EQ(count(names[4]), 0u);
        Cache().RemoveAllImages();
        EXPECT_EQ(Cache().GetEncodedBytes() + Cache().GetSpilledBytes(), 0u);
    }
}

// The bound of the files in memory is reached only where the disk refuses them: there pictures go
// beyond it as beyond the total; where the spill file takes the files, the same pictures all stay.
TEST_F(ImageCache, FilesInMemoryWhereTheDiskRefusesThemStayWithinTheirBound)
{
    const std::vector<std::wstring> names = {L"/a.png", L"/b.png", L"/c.png", L"/d.png", L"/e.png"};
    std::vector<std::shared_ptr<const std::string>> files;
    std::size_t largest = 0;
    for (std::uint32_t i = 0; i < 5; ++i)
    {
        files.push_back(NoisePngFile(20 + i));
        largest = std::max(largest, files.back()->size());
    }
    Cache().SetFilesTotal(100 * largest);
    Cache().SetFilesInMemory(2 * largest + largest / 2);
    Cache().SetEncodedBudget(0);
    auto present = [&] {
        std::string letters;
        std::int32_t width = 0, height = 0;
        for (std::size_t i = 0; i < names.size(); ++i)
            letters += Cache().GetImageSize(names[i], &width, &height) ? char('A' + i) : '-';
        return letters;
    };
    for (std::size_t i = 0; i < 5; ++i)
        ASSERT_TRUE(Load(names[i], files[i]));
    EXPECT_EQ(present(), "---DE"); // no spill folder: all of them in memory
    EXPECT_LE(Cache().GetEncodedBytes(), 2 * largest + largest / 2);
    Cache().RemoveAllImages();

    TestFolder folder;
    if (CSpillFile::IsHeldInMemory(folder.Path().string()))
        return; // where the temporary folder is held in memory the cache makes no spill file
    Cache().SetSpillFolder(Utf8ToWide(folder.Path().string()));
    for (std::size_t i = 0; i < 5; ++i)
        ASSERT_TRUE(Load(names[i], files[i]));
    EXPECT_EQ(present(), "ABCDE");
    EXPECT_EQ(Cache().GetEncodedBytes(), 0u);
    ExpectPicturesOfTheirFiles(names, files);
}

} // namespace
