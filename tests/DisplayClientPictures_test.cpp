// The pictures a server sends, as the whole display client takes and draws them: files are taken
// by their header where they arrive and decoded where they are drawn; a picture whose pixels do
// not decode is logged once and drawn as a missing one, and the station goes on.
#include "DisplayClientPictures.h"

#include "MoxWIXO/Display/Regions/WixoImageBlend.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "window/DibSection.h"
#include "window/GraphicImage.h"

#include <chrono>
#include <sstream>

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

// A photograph's size (6000 x 4000, as a phone takes them) in a pattern whose every pixel differs
// from its neighbours, so that a pixel sampled from the wrong place shows: five of them are more
// than the decoded budget holds.
std::string PatternPng(int seed)
{
    constexpr int kWidth = 6000, kHeight = 4000;
    return WixoTest::MakePngByRows(kWidth, kHeight, false, 1, [&](int y, char* row) {
        for (int x = 0; x < kWidth; ++x)
        {
            row[3 * x] = char(x * 255 / kWidth + seed * 40);
            row[3 * x + 1] = char((x / 3 + y / 2 + seed) & 0xFF);
            row[3 * x + 2] = char(y * 255 / kHeight);
        }
    });
}

// Five photographs stretched into five boxes of 360 x 240, a timer counting over each, as a menu
// board shows them: while the timers run, each change the server sends reaches the screen (within
// a bound a busy machine keeps), and every picture shows the pixels the picture itself gives,
// drawn as pictures always were (each screen pixel the picture's pixel under its centre).
TEST_F(DisplayClientPictures, LargePicturesUnderRunningTimersShowTheirPixelsAndChangesReachTheScreen)
{
    ASSERT_NO_FATAL_FAILURE(StartWithoutPictures());
    constexpr int kCount = 5;
    const Box boxes[kCount] = {{"/photo0.png", 10, 10, 360, 240},
                               {"/photo1.png", 390, 10, 360, 240},
                               {"/photo2.png", 10, 270, 360, 240},
                               {"/photo3.png", 390, 270, 360, 240},
                               {"/photo4.png", 10, 520, 360, 240}};
    std::vector<std::string> files;
    for (int i = 0; i < kCount; ++i)
    {
        files.push_back(PatternPng(i));
        WixoTest::WriteFile((m_serverRoot / "Images" / boxes[i].picture.substr(1)).string(), files.back());
    }
    ASSERT_TRUE(Reconnect()) << "the station did not come back";

    // The timers count from now at the top left of each box; the signal box lies apart.
    constexpr int kTimerWidth = 160, kTimerHeight = 50, kSignal = 99;
    constexpr std::uint32_t kSignalRefs[] = {0x000000FF, 0x0000FF00};
    const std::int64_t now = std::int64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count()) *
                                 10 +
                             116444736000000000;
    std::unique_ptr<Command> batch = ShowPictures(std::vector<Box>(std::begin(boxes), std::end(boxes)));
    MoxWixo::Protobuf::LayoutElement* root =
        batch->mutable_batch()->mutable_commands(1)->mutable_create_compositor()->mutable_root_element();
    auto fixed = [&](int id, MoxWixo::Protobuf::LayoutElement::Type type, int x, int y, int width, int height) {
        MoxWixo::Protobuf::LayoutElement* element = root->add_children();
        element->set_type(type);
        element->set_id(id);
        element->set_layout_mode(MoxWixo::Protobuf::LayoutElement::FIXED);
        element->set_x(x);
        element->set_y(y);
        element->set_width(width);
        element->set_height(height);
        return element;
    };
    for (int i = 0; i < kCount; ++i)
    {
        auto* timer = fixed(20 + i, MoxWixo::Protobuf::LayoutElement::TIMER, boxes[i].x + 10, boxes[i].y + 10,
                            kTimerWidth, kTimerHeight);
        timer->set_z(1);
        timer->set_timer_type(MoxWixo::Protobuf::LayoutElement::ELAPSE);
        timer->set_current_time(now);
        timer->set_target_time(now);
        timer->mutable_font()->set_size(28);
        timer->mutable_font()->set_color(0x00FFFFFF);
    }
    auto signal = [&](std::uint32_t colorRef) {
        auto* box = fixed(kSignal, MoxWixo::Protobuf::LayoutElement::BOX, 820, 600, 100, 100);
        box->mutable_background()->set_style(MoxWixo::Protobuf::BackgroundSettings::SOLID);
        box->mutable_background()->add_colors(colorRef);
        return box;
    };
    signal(kSignalRefs[0]);
    Send(*batch);
    ASSERT_TRUE(WaitForPixel(870, 650, RgbOf(kSignalRefs[0]), 180s)) << "the screen did not show";

    // The pixels the pictures themselves give there, each drawn alone over the ground.
    const std::shared_ptr<Platform::Bitmap> reference = Platform::Bitmap::Create(1024, 768);
    ASSERT_NE(reference, nullptr);
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x)
            reference->Row(y)[x] = 0xFF000000u | kGround;
    Platform::DeviceContext drawing;
    drawing.SelectBitmap(reference);
    for (int i = 0; i < kCount; ++i)
    {
        const std::unique_ptr<CGraphicImage> picture =
            CGraphicImage::FromBytes(files[std::size_t(i)].data(), std::int64_t(files[std::size_t(i)].size()));
        ASSERT_NE(picture, nullptr);
        ASSERT_TRUE(MoxWixo::AlphaBlendImage(&drawing, CRectangle(boxes[i].x, boxes[i].y, 360, 240), picture.get(),
                                             CRectangle(0, 0, 6000, 4000), 255));
    }
    // The boxes' pixels on the screen but for the timers' rectangles; false with the first that
    // differs.
    auto picturesAsDrawn = [&](std::string& differs) {
        for (const Box& box : boxes)
        {
            XImage* image =
                XGetImage(m_reader, DefaultRootWindow(m_reader), box.x, box.y, 360, 240, AllPlanes, ZPixmap);
            if (image == nullptr)
                return false;
            bool same = true;
            for (int y = 0; y < 240 && same; ++y)
                for (int x = 0; x < 360 && same; ++x)
                {
                    if (x < 10 + kTimerWidth && y < 10 + kTimerHeight)
                        continue;
                    const std::uint32_t shown = std::uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF;
                    const std::uint32_t wanted = reference->Row(box.y + y)[box.x + x] & 0xFFFFFF;
                    if (shown != wanted)
                    {
                        same = false;
                        std::ostringstream text;
                        text << box.picture << " at " << x << "," << y << " shows " << std::hex << shown << " for "
                             << wanted;
                        differs = text.str();
                    }
                }
            XDestroyImage(image);
            if (!same)
                return false;
        }
        return true;
    };
    std::string differs;
    EXPECT_TRUE(Eventually([&] { return picturesAsDrawn(differs); }, 120s)) << differs;

    // Changes while the timers run, a second apart.
    for (int change = 1; change <= 5; ++change)
    {
        const std::uint32_t colorRef = kSignalRefs[change % 2];
        Command recolour;
        auto* modify = MoxWixo::SetCommand<MoxWixo::Protobuf::ModifyElementCommand>(recolour);
        modify->set_operation(MoxWixo::Protobuf::ModifyElementCommand::UPDATE_ELEMENT);
        modify->set_tab_id(1);
        modify->set_compositor_id(1);
        modify->set_element_id(kSignal);
        *modify->mutable_updated_element() = *signal(colorRef);
        root->mutable_children()->RemoveLast();
        const auto sent = std::chrono::steady_clock::now();
        Send(recolour);
        EXPECT_TRUE(WaitForPixel(870, 650, RgbOf(colorRef), 5s))
            << "change " << change << " did not reach the screen within 5 s";
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        std::printf("change %d reached the screen after %lld ms\n", change, static_cast<long long>(took.count()));
        std::this_thread::sleep_for(1s);
    }
    EXPECT_TRUE(picturesAsDrawn(differs)) << differs;
}

} // namespace
} // namespace DisplayClientTest
