// The pictures a server sends, as the whole display client takes and draws them: files are taken
// by their header where they arrive and decoded where they are drawn; a picture whose pixels do
// not decode is logged once and drawn as a missing one, and the station goes on.
#include "DisplayClientPictures.h"

#include "window/DibSection.h"
#include "window/GraphicImage.h"

namespace DisplayClientTest
{
namespace
{

using MoxWixo::Protobuf::Command;

class DisplayClientPictures : public DisplayClientPictureStation
{};

// Files whose header is good and whose pixels do not decode: a PNG file's signature, header and end
// without pixel data, and a JPEG file cut after its frame header. (Pixel data that is there but
// broken decodes to what arrived, as browsers show it.)
std::string PngWithoutPixels(int width, int height)
{
    const std::string good = OneColourPng(0x808080, false, width, height);
    return good.substr(0, 33) + good.substr(good.size() - 12); // signature and header, end
}

std::string JpegCutAfterItsFrame(int width, int height)
{
    CDIBSection section;
    std::string jpeg;
    if (!section.Create(width, height, 32) || !CGraphicImage(section).SaveToString(CGraphicImage::kFormatJpeg, jpeg))
        return {};
    std::size_t marker = 2; // the markers after the start of image, each with its length
    while (marker + 4 <= jpeg.size() && std::uint8_t(jpeg[marker + 1]) != 0xC0)
        marker += 2 + (std::uint8_t(jpeg[marker + 2]) << 8 | std::uint8_t(jpeg[marker + 3]));
    if (marker + 4 > jpeg.size())
        return {};
    return jpeg.substr(0, marker + 2 + (std::uint8_t(jpeg[marker + 2]) << 8 | std::uint8_t(jpeg[marker + 3])));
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

    const std::string cutJpeg = JpegCutAfterItsFrame(120, 90);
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

} // namespace
} // namespace DisplayClientTest
