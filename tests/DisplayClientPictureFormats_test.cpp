// The formats of the pictures a server sends, as the whole display client takes and draws them:
// files are taken by their header where they arrive and decoded where they are drawn; a picture
// whose pixels do not decode, or that is refused, is logged once and drawn as a missing one, a
// replacement that fails leaves the picture shown, and the station goes on.
#include "DisplayClientPicturesFixture.h"

#include "platform/NoiseTestSupport.h"
#include "window/ProgressiveJpegTestSupport.h"
#include "window/TiffFilesTestSupport.h"

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace DisplayClientTest
{
namespace
{

using MoxWixo::Protobuf::Command;
using ProgressiveJpegTest::ProgressiveJpegOfManyScans;

// Files whose header is good and whose pixels do not decode: a PNG file's signature, header and end
// without pixel data, and a JPEG file cut in its first scan. (Pixel data that is there but
// broken decodes to what arrived, as browsers show it.)
std::string PngWithoutPixels(int width, int height)
{
    const std::string good = OneColourPng(0x808080, false, width, height);
    return good.substr(0, 33) + good.substr(good.size() - 12); // signature and header, end
}

// A progressive JPEG file cut just after its first scan's header: a JPEG by its header (its frame
// and a scan), whose pixels do not decode. (One cut before any scan is no picture by its header:
// its decoder reads none.) The width and height are multiples of 8.
std::string JpegCutInItsFirstScan(int width, int height)
{
    const std::string jpeg = ProgressiveJpegOfManyScans(0x808080, width, height);
    const std::size_t scan = jpeg.find("\xFF\xDA");
    if (scan == std::string::npos || scan + 4 > jpeg.size())
        return {};
    return jpeg.substr(0, scan + 2 + (std::uint8_t(jpeg[scan + 2]) << 8 | std::uint8_t(jpeg[scan + 3])));
}

// From the manifest and by load-image commands: a good picture, one whose pixels fail and a file
// that is no picture by its header. The file that is no picture is refused where it arrives, with
// the texts the station has always written; the one whose pixels fail is logged once, however often
// it is drawn, and shows the ground of its box; the good one shows, and later commands are carried
// out.
TEST_F(DisplayClientPictures, PicturesWhosePixelsFailAreLoggedOnceAndDrawnAsMissing)
{
    ASSERT_NO_FATAL_FAILURE(StartWithoutPictures());
    WixoTest::WriteFile((m_serverRoot / "Images" / "good.png").string(), OneColourPng(0x30A050, false, 200, 150));
    WixoTest::WriteFile((m_serverRoot / "Images" / "bad pixels.png").string(), PngWithoutPixels(200, 150));
    WixoTest::WriteFile((m_serverRoot / "Images" / "no picture.png").string(), "this is no picture");
    ASSERT_TRUE(Reconnect()) << "the station did not come back";
    EXPECT_TRUE(WaitLogged("Failed to create bitmap /no picture.png"));

    const std::string cutJpeg = JpegCutInItsFirstScan(120, 88);
    ASSERT_FALSE(cutJpeg.empty());
    auto batch = std::make_unique<Command>();
    batch->set_type(Command::BATCH);
    AddLoadImage(*batch, "/loaded bad pixels.jpg", cutJpeg);
    AddLoadImage(*batch, "/loaded no picture.png", "this is no picture either");
    AddLoadImage(*batch, "/loaded good.png", OneColourPng(0xC04020, true, 120, 90));
    const std::vector<Box> boxes = {{"/good.png", 20, 20, 300, 200},
                                    {"/bad pixels.png", 340, 20, 300, 200},
                                    {"/loaded bad pixels.jpg", 660, 20, 300, 200, true},
                                    {"/loaded good.png", 20, 300, 300, 200}};
    Send(*ShowPictures(boxes, std::move(batch)));
    EXPECT_TRUE(WaitLogged("Failed to create image /loaded no picture.png"));
    EXPECT_TRUE(WaitForPixel(170, 120, 0x30A050));
    EXPECT_TRUE(WaitForPixel(170, 400, 0xC04020));
    const std::string badPixels = "Failed to decode the pixels of picture '/bad pixels.png'; it is not shown";
    const std::string loadedBadPixels =
        "Failed to decode the pixels of picture '/loaded bad pixels.jpg'; it is not shown";
    EXPECT_TRUE(WaitLogged(badPixels));
    EXPECT_TRUE(WaitLogged(loadedBadPixels));
    EXPECT_EQ(Pixel(490, 120), kGround);
    EXPECT_EQ(Pixel(810, 120), kGround);

    // Shown again, in other places: the good pictures move, the failed ones are not decoded again.
    const std::vector<Box> moved = {{"/good.png", 340, 300, 300, 200},
                                    {"/bad pixels.png", 20, 20, 300, 200},
                                    {"/loaded bad pixels.jpg", 660, 300, 300, 200},
                                    {"/loaded good.png", 660, 20, 300, 200}};
    Send(*ShowPictures(moved));
    EXPECT_TRUE(WaitForPixel(490, 400, 0x30A050));
    EXPECT_TRUE(WaitForPixel(810, 120, 0xC04020));
    EXPECT_EQ(Pixel(170, 120), kGround);
    EXPECT_EQ(Pixel(810, 400), kGround);
    EXPECT_EQ(CountMessages(badPixels), 1);
    EXPECT_EQ(CountMessages(loadedBadPixels), 1);
    EXPECT_EQ(CountMessages("Failed to create bitmap /no picture.png"), 1);
}

// A TIFF of the old JPEG compression whose one strip is over a mebibyte, its right part one
// colour: libtiff asserts against the read buffer made for such a strip, which the decoder may
// never make for this compression. The station ended (SIGABRT) before its page showed; now it
// draws the picture and goes on.
std::string OldJpegTiff(std::uint32_t flat, int width, int height, int noisyColumns)
{
    std::vector<std::uint8_t> rows(std::size_t(width) * height * 3);
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            std::uint8_t* pixel = &rows[(std::size_t(y) * width + x) * 3];
            const std::uint32_t noise = MoxPlatform::Testing::NextNoise(state);
            for (int c = 0; c < 3; ++c)
                pixel[c] = x < noisyColumns ? std::uint8_t(noise >> (8 * c + 8)) : std::uint8_t(flat >> (16 - 8 * c));
        }
    const TiffFilesTest::Bytes file = TiffFilesTest::TiffOfOldJpeg(TiffFilesTest::JpegOfRows(rows, width, height, 95),
                                                                   std::uint32_t(width), std::uint32_t(height));
    return std::string(file.begin(), file.end());
}

TEST_F(DisplayClientPictures, ATiffOfTheOldJpegCompressionIsDrawnAndTheStationGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(StartWithoutPictures());
    const std::uint32_t flat = 0x3080C0;
    const std::string tiff = OldJpegTiff(flat, 1600, 1200, 1000);
    ASSERT_GT(tiff.size(), std::size_t(1) << 20) << "a strip over a mebibyte";
    WixoTest::WriteFile((m_serverRoot / "Images" / "old jpeg.tif").string(), tiff);
    WixoTest::WriteFile((m_serverRoot / "Images" / "good.png").string(), OneColourPng(0x30A050, false, 200, 150));
    ASSERT_TRUE(Reconnect()) << "the station did not come back";
    // The picture in 400 x 300: its one-colour part from x = 270 on.
    Send(*ShowPictures({{"/old jpeg.tif", 20, 20, 400, 300}, {"/good.png", 460, 20, 300, 200}}));
    EXPECT_TRUE(Eventually([&] { return Near(Pixel(380, 170), flat, 6); }, 60s))
        << "the picture of the old JPEG compression is not shown";
    EXPECT_TRUE(WaitForPixel(610, 120, 0x30A050)) << "the station did not go on";
}

// A picture sent again under the name of a picture that is shown, whose header is good and whose
// pixels fail (a PNG file without pixel data of the same size, a JPEG file cut after its frame
// header of another size): the picture shown stays, on the screen and for a layout shown anew, and
// each failure is logged. A good one then takes its place.
TEST_F(DisplayClientPictures, AReplacementWhosePixelsFailLeavesTheShownPicture)
{
    ASSERT_NO_FATAL_FAILURE(StartWithoutPictures());
    constexpr std::uint32_t kShown = 0x3080C0, kReplacement = 0xC04020;
    const std::vector<Box> boxes = {{"/menu.png", 100, 100, 400, 300}};
    auto batch = std::make_unique<Command>();
    batch->set_type(Command::BATCH);
    AddLoadImage(*batch, "/menu.png", OneColourPng(kShown, false, 200, 150));
    Send(*ShowPictures(boxes, std::move(batch)));
    ASSERT_TRUE(WaitForPixel(300, 250, kShown, 60s)) << "the picture is not shown";

    const std::string failed = "Failed to decode the pixels of picture '/menu.png'; it is not shown";
    const std::string broken[] = {PngWithoutPixels(200, 150), JpegCutInItsFirstScan(240, 160)};
    for (std::size_t i = 0; i < std::size(broken); ++i)
    {
        ASSERT_FALSE(broken[i].empty());
        Command load;
        load.set_type(Command::BATCH);
        AddLoadImage(load, "/menu.png", broken[i]);
        Send(load);
        EXPECT_TRUE(Eventually([&] { return CountMessages(failed) > int(i); }))
            << "replacement " << i << " is not logged";
        EXPECT_EQ(Pixel(300, 250), kShown) << "replacement " << i << " removed the picture";
        // Shown anew, by a new window.
        Send(*ShowPictures(boxes));
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(WaitForPixel(300, 250, kShown, 10s))
            << "replacement " << i << " removed the picture: a new layout shows " << std::hex << Pixel(300, 250);
    }

    Command load;
    load.set_type(Command::BATCH);
    AddLoadImage(load, "/menu.png", OneColourPng(kReplacement, true, 300, 200));
    Send(load);
    EXPECT_TRUE(WaitForPixel(300, 250, kReplacement, 60s)) << "a good replacement is not shown";
}

// A picture the manifest lists whose pixels are refused (a progressive JPEG of more scans than a
// picture may have) keeps its date: at each next connection it is asked for with
// "If-Modified-Since", answered 304, and neither fetched, decoded nor logged again, though the
// server shows it again each time. It was fetched whole, refused and logged at every connection.
TEST_F(DisplayClientPictures, ARefusedPictureIsAskedForConditionallyAndRefusedOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartWithoutPictures());
    WixoTest::WriteFile((m_serverRoot / "Images" / "scans.jpg").string(),
                        ProgressiveJpegOfManyScans(0x30A050, 1024, 1024));
    const std::string refused =
        "Refused picture '/scans.jpg': it is a progressive JPEG of more than 500 scans; it is not shown";
    std::vector<Json::Value> gets;
    for (int connection = 0; connection < 3; ++connection)
    {
        SCOPED_TRACE(connection);
        const std::size_t from = m_server->Events().size();
        ASSERT_TRUE(Reconnect()) << "the station did not come back";
        for (const Json::Value& request : m_server->Requests(from))
            if (request["target"].asString() == "/WIXO/Images/scans.jpg")
                gets.push_back(request);
        ASSERT_EQ(gets.size(), std::size_t(connection + 1)) << "the picture was not asked for";
        // The page shows it.
        Send(*ShowPictures({{"/scans.jpg", 40, 40, 512, 512}}));
        ASSERT_TRUE(WaitLogged(refused, 60s)) << "the picture was not refused";
        std::this_thread::sleep_for(1s); // time to decode it again, where it would be
    }
    for (std::size_t i = 0; i < gets.size(); ++i)
    {
        std::string since;
        for (const Json::Value& header : gets[i]["headers"])
            if (header[0].asString() == "If-Modified-Since")
                since = header[1].asString();
        EXPECT_EQ(since.empty(), i == 0) << "GET " << i << " If-Modified-Since '" << since << "'";
        EXPECT_EQ(gets[i]["status"].asInt(), i == 0 ? 200 : 304) << "GET " << i;
    }
    EXPECT_EQ(CountMessages(refused), 1) << "the picture was refused again";
    EXPECT_EQ(Pixel(296, 296), kGround) << "a refused picture is drawn";
}

// A box made while its picture is refused shows the picture that comes under the name later,
// without the screen being sent again: the box once returned before it asked for its picture and
// stayed the colour beneath until the screen was sent once more. The nearest ordinary case, a box
// made before its picture came, shows it too.
TEST_F(DisplayClientPictures, ABoxMadeWhileItsPictureIsRefusedShowsThePictureThatComes)
{
    ASSERT_NO_FATAL_FAILURE(StartWithoutPictures());
    constexpr std::uint32_t kGood = 0x2090D0, kLater = 0xD07030;
    const std::string failed = "Failed to decode the pixels of picture '/menu.png'; it is not shown";
    auto batch = std::make_unique<Command>();
    batch->set_type(Command::BATCH);
    AddLoadImage(*batch, "/menu.png", PngWithoutPixels(200, 150));
    Send(*ShowPictures({{"/menu.png", 100, 100, 400, 300}}, std::move(batch)));
    ASSERT_TRUE(Eventually([&] { return CountMessages(failed) > 0; }, 60s)) << "the broken picture is not refused";
    // The screen sent again: its box is made while its picture is refused, beside a box of a
    // picture not yet sent.
    Send(*ShowPictures({{"/menu.png", 100, 100, 400, 300}, {"/later.png", 600, 100, 200, 200}}));
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(Pixel(300, 250), kGround) << "a refused picture is drawn";
    ASSERT_EQ(Pixel(700, 200), kGround) << "a picture not yet sent is drawn";

    Command good;
    good.set_type(Command::BATCH);
    AddLoadImage(good, "/menu.png", OneColourPng(kGood, false, 200, 150));
    AddLoadImage(good, "/later.png", OneColourPng(kLater, false, 100, 100));
    Send(good);
    EXPECT_TRUE(WaitForPixel(300, 250, kGood, 60s))
        << "the good picture is not shown in the box made while it was refused: " << std::hex << Pixel(300, 250);
    EXPECT_TRUE(WaitForPixel(700, 200, kLater, 60s))
        << "a picture is not shown in the box made before it came: " << std::hex << Pixel(700, 200);
}

} // namespace
} // namespace DisplayClientTest
