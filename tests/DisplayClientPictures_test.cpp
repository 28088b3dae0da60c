// The pictures a server sends, as the whole display client takes and draws them: files are taken
// by their header where they arrive and decoded where they are drawn; a picture whose pixels do
// not decode is logged once and drawn as a missing one, and the station goes on.
#include "DisplayClientPictures.h"

#include "MoxWIXO/Display/Regions/WixoImageBlend.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/TestFolder.h"
#include "window/DibSection.h"
#include "window/GraphicImage.h"
#include "window/ProgressiveJpegTestSupport.h"
#include "window/TiffFilesTestSupport.h"

#include <gif_lib.h>
#include <tiffio.h>

#include <csignal>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

namespace DisplayClientTest
{
namespace
{

using MoxWixo::Protobuf::Command;
using ProgressiveJpegTest::ProgressiveJpegOfManyScans;

// The box away from the pictures whose colour the server changes while they are made, and its
// two colours (COLORREFs).
constexpr int kSignalId = 99, kSignalX = 880, kSignalY = 40, kSignalSide = 120;
constexpr std::uint32_t kSignalRefs[] = {0x000000FF, 0x0000FF00};
// A key's way to the server and a change's to the screen pass through the window thread and the
// WIXO client, never through a picture's making. A thread on their way that decoded the pictures,
// or waited on a lock held across a decode, would hold them for a whole decode at least: all of
// the making where the window decodes, a ninth of it for each of nine pictures made one at a time.
// So a key or a change may take a tenth of the time the pictures took to be made, however long
// that is on the machine the test runs on (from seconds on a quiet one to minutes on two busy
// cores), and never less than the seconds a busy machine may leave a thread waiting for a
// processor. The times a quiet machine gives are figures of bench/DisplayClient_bench.cpp
// (NinePicturesShown).
constexpr double kHeldFloor = 2.0;
double HeldBound(double madeSeconds)
{
    return std::max(kHeldFloor, madeSeconds / 10);
}

bool Near(std::uint32_t a, std::uint32_t b, int tolerance);

class DisplayClientPictures : public DisplayClientPictureStation
{
protected:
    // What the station did while pictures were made: the longest a key took to reach the server
    // and a change to reach the screen, in seconds, how many turns that was, how many keys were
    // pressed and how many of them never reached the server, and how long the making took.
    struct Meanwhile
    {
        double longestKey = 0;
        double longestChange = 0;
        int turns = 0;
        std::size_t keys = 0;
        std::size_t lostKeys = 0;
        double made = 0;
        bool done = false;
    };
    // Until `done` (at most the limit): turns of the signal box recoloured, each waited for on the
    // screen (bounded), and keys pressed four times a second throughout, whatever the screen does;
    // each key's time to the server is found once they are all pressed. The box is in the batch
    // the pictures were shown by.
    Meanwhile WhileMade(const std::function<bool()>& done, std::chrono::seconds limit)
    {
        Meanwhile meanwhile;
        MoxWixo::Protobuf::LayoutElement signal = SignalBox();
        const std::size_t from = m_server->Events().size();
        std::vector<double> pressed;
        auto press = [&] {
            pressed.push_back(WixoTest::Now());
            PressKey(XK_a);
        };
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + limit;
        while (!(meanwhile.done = done()) && std::chrono::steady_clock::now() < deadline)
        {
            const std::uint32_t colorRef = kSignalRefs[++meanwhile.turns % 2];
            signal.mutable_background()->set_colors(0, colorRef);
            const auto sent = std::chrono::steady_clock::now();
            Update(signal);
            do
                press();
            while (!WaitForPixel(kSignalX + kSignalSide / 2, kSignalY + kSignalSide / 2, RgbOf(colorRef), 250ms) &&
                   std::chrono::steady_clock::now() - sent < 30s);
            meanwhile.longestChange =
                std::max(meanwhile.longestChange,
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
            press();
            std::this_thread::sleep_for(250ms);
        }
        meanwhile.made = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Each press is one keyboard event, in the order pressed.
        std::vector<double> arrived;
        Eventually(
            [&] {
                arrived.clear();
                const std::vector<Json::Value> events = m_server->Events();
                for (std::size_t i = from; i < events.size(); ++i)
                {
                    MoxWixo::Protobuf::Command command;
                    if (events[i]["e"] == "ws-binary" &&
                        MoxWixo::ParseCommand(WixoTest::FromHex(events[i]["hex"].asString()), command) &&
                        command.type() == Command::KEYBOARD_EVENT_COMMAND)
                        arrived.push_back(events[i]["t"].asDouble());
                }
                return arrived.size() >= pressed.size();
            },
            30s);
        // One connection carries them in order: the first to arrive is the first pressed, unless
        // one was lost on the way, which says so rather than a time.
        meanwhile.keys = pressed.size();
        meanwhile.lostKeys = pressed.size() - std::min(arrived.size(), pressed.size());
        for (std::size_t i = 0; meanwhile.lostKeys == 0 && i < pressed.size(); ++i)
            meanwhile.longestKey = std::max(meanwhile.longestKey, arrived[i] - pressed[i]);
        std::printf("%d changes and %zu keys (%zu of them lost) in %.1f s while the pictures were made: keys to the "
                    "server within %.3f s, changes to the screen within %.3f s (bound %.3f s)\n",
                    meanwhile.turns, meanwhile.keys, meanwhile.lostKeys, meanwhile.made, meanwhile.longestKey,
                    meanwhile.longestChange, HeldBound(meanwhile.made));
        return meanwhile;
    }
    static MoxWixo::Protobuf::LayoutElement SignalBox()
    {
        return SolidBox(kSignalId, kSignalX, kSignalY, kSignalSide, kSignalSide, kSignalRefs[0]);
    }
    // The station is up with the keyboard focus, and its keys reach the server.
    void StartForKeys()
    {
        ASSERT_NO_FATAL_FAILURE(StartWithoutPictures());
        ASSERT_TRUE(Eventually([&] { return HasFocus(); })) << "the station has no keyboard focus";
        ASSERT_GE(KeyToServer(), 0) << "a key did not reach the server";
    }
    // Pictures shown at their own size that hold more than the budget of decoded pictures (five of
    // 4096 x 4096, 320 MiB beside a budget of 256 MiB), in boxes of a compositor above the others
    // that reach far beyond the window's right edge, so that the screen draws only a strip of each:
    // what the views hold fills the budget, as a page of many pictures fills it. Added to the batch
    // (after the window it makes).
    static constexpr int kHeldPictures = 5, kHeldSide = 4096;
    static void AddHeldPictures(Command& batch)
    {
        using MoxWixo::Protobuf::BackgroundSettings;
        using MoxWixo::Protobuf::LayoutElement;
        auto* compositor = MoxWixo::AddCommand<MoxWixo::Protobuf::CreateCompositorCommand>(*batch.mutable_batch());
        compositor->set_tab_id(1);
        compositor->set_compositor_id(3);
        compositor->set_width(1004 + 4 * kHeldPictures + kHeldSide);
        compositor->set_height(kHeldSide);
        compositor->set_z(2);
        LayoutElement* root = compositor->mutable_root_element();
        root->set_type(LayoutElement::BOX);
        root->set_layout_mode(LayoutElement::FIXED);
        root->set_width(compositor->width());
        root->set_height(compositor->height());
        for (int i = 0; i < kHeldPictures; ++i)
        {
            const std::string name = "/held" + std::to_string(i) + ".png";
            AddLoadImage(batch, name,
                         OneColourPng(0x203040 + 0x101010 * std::uint32_t(i), false, kHeldSide, kHeldSide));
            LayoutElement* image = root->add_children();
            image->set_type(LayoutElement::IMAGE);
            image->set_id(200 + i);
            image->set_layout_mode(LayoutElement::FIXED);
            image->set_x(1004 + 4 * i);
            image->set_y(0);
            image->set_width(kHeldSide);
            image->set_height(kHeldSide);
            image->mutable_image()->set_style(BackgroundSettings::IMAGE);
            image->mutable_image()->set_image_name(name);
            image->mutable_image()->set_image_display_style(BackgroundSettings::STRETCH);
        }
    }

    // Whether the log says that what the pictures shown hold went beyond the budget.
    bool BudgetHeld()
    {
        const std::vector<std::string> messages = LogMessages();
        return std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
            return message.rfind("The pictures shown hold ", 0) == 0;
        });
    }

    // The colours (0xRRGGBB) the box at the given points may show while its picture is replaced: each
    // point's own. Each sample of the screen is taken at once, every few milliseconds, until every
    // point shows its last colour (at most the limit); false, with what was seen, at the first sample
    // that shows another colour at a point.
    bool OnlyTheseColoursUntil(const std::vector<std::pair<int, int>>& points,
                               const std::vector<std::vector<std::uint32_t>>& allowed, std::chrono::seconds limit,
                               std::string& seen)
    {
        const auto start = std::chrono::steady_clock::now();
        for (;;)
        {
            bool done = true;
            for (std::size_t i = 0; i < points.size(); ++i)
            {
                const std::uint32_t shown = Pixel(points[i].first, points[i].second);
                const auto ok = std::find_if(allowed[i].begin(), allowed[i].end(),
                                             [&](std::uint32_t colour) { return Near(shown, colour, 6); });
                if (ok == allowed[i].end())
                {
                    std::ostringstream text;
                    text << "at " << points[i].first << "," << points[i].second << " the screen showed " << std::hex
                         << shown << std::dec << " "
                         << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                         << " s after the replacement was sent";
                    seen = text.str();
                    return false;
                }
                done = done && ok == allowed[i].end() - 1;
            }
            if (done)
                return true;
            if (std::chrono::steady_clock::now() - start > limit)
            {
                seen = "the replacement did not show within the limit";
                return false;
            }
            std::this_thread::sleep_for(3ms);
        }
    }
};

// Whether two colours (0xRRGGBB) differ by no more than the tolerance in each channel.
bool Near(std::uint32_t a, std::uint32_t b, int tolerance)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > tolerance)
            return false;
    return true;
}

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

// A TIFF of the old JPEG compression whose one strip is over a mebibyte, its right part one
// colour: libtiff asserts against the read buffer made for such a strip, which the decoder may
// never make for this compression. The station ended (SIGABRT) before its page showed; now it
// draws the picture and goes on.
std::string OldJpegTiff(std::uint32_t flat, int width, int height, int noisyColumns)
{
    std::vector<std::uint8_t> rows(std::size_t(width) * height * 3);
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            std::uint8_t* pixel = &rows[(std::size_t(y) * width + x) * 3];
            noise = noise * 1103515245u + 12345u;
            for (int c = 0; c < 3; ++c)
                pixel[c] = x < noisyColumns ? std::uint8_t(noise >> (8 * c + 8)) : std::uint8_t(flat >> (16 - 8 * c));
        }
    const TiffFilesTest::Bytes file = TiffFilesTest::TiffOfOldJpeg(TiffFilesTest::JpegOfRows(rows, width, height, 95),
                                                                   std::uint32_t(width), std::uint32_t(height));
    return std::string(file.begin(), file.end());
}

// A stand-in held (stopped) across a reconnection, as a busy machine may hold it, until the
// station, its ping unanswered, gives the connection up (after 6 s; later where the machine holds
// the station too) and reopens it by itself with the manifest it had. The reconnection tells that
// from the new bootstrap it asked for, and the picture the new manifest lists is shown.
TEST_F(DisplayClientPictures, APictureAddedAcrossAReconnectionThroughAHeldServerIsShown)
{
    ASSERT_NO_FATAL_FAILURE(StartWithoutPictures());
    WixoTest::WriteFile((m_serverRoot / "Images" / "held.png").string(), OneColourPng(0x2080C0, false, 200, 150));
    auto gaveUp = [this] {
        const std::vector<std::string> messages = LogMessages();
        return std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
            return message.rfind("Closing connection since no messages were received in the last ", 0) == 0;
        });
    };
    const pid_t server = m_server->Pid();
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    // Held until the station gave the connection up, 90 s at most: a fixed 9 s was not always
    // enough on a busy machine, where the station's own checks came late.
    std::atomic<bool> heldUntilGivenUp{false};
    std::thread resume([&] {
        heldUntilGivenUp = Eventually(gaveUp, 90s);
        ::kill(server, SIGCONT);
    });
    const bool back = Reconnect(210s);
    resume.join();
    ASSERT_TRUE(heldUntilGivenUp) << "the station never gave up the held connection";
    ASSERT_TRUE(back) << "the station did not come back";
    Send(*ShowPictures({{"/held.png", 20, 20, 300, 200}}));
    EXPECT_TRUE(WaitForPixel(170, 120, 0x2080C0, 60s)) << "the picture of the new manifest is not shown";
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

// Nine pictures of the largest size a picture may have (16384 x 4096, each the whole budget of
// decoded pictures), fetched with the manifest and shown at once: while they are decoded and
// their copies made, the station's keys reach the server and the server's changes reach the
// screen, as at any other time.
TEST_F(DisplayClientPictures, KeysAndChangesPassWhileNineLargestPicturesAreMade)
{
    ASSERT_NO_FATAL_FAILURE(StartForKeys());
    std::vector<Box> boxes;
    std::vector<std::uint32_t> colours;
    for (int i = 0; i < 9; ++i)
    {
        const std::string name = "/large" + std::to_string(i) + ".png";
        colours.push_back(0x204060u + std::uint32_t(i) * 0x181008u);
        WixoTest::WriteFile((m_serverRoot / "Images" / name.substr(1)).string(),
                            OneColourPng(colours.back(), i % 2 == 0, 16384, 4096));
        boxes.push_back({name, 10 + (i % 3) * 290, 10 + (i / 3) * 250, 280, 240});
    }
    ASSERT_TRUE(Reconnect()) << "the station did not come back";
    ASSERT_TRUE(Eventually([&] { return HasFocus(); })) << "the station has no keyboard focus";
    ASSERT_GE(KeyToServer(), 0) << "a key did not reach the server";

    std::unique_ptr<Command> batch = ShowPictures(boxes);
    ASSERT_NE(AddToShown(*batch, SignalBox()), nullptr);
    Send(*batch);
    auto shown = [&] {
        for (std::size_t i = 0; i < boxes.size(); ++i)
            if (Pixel(boxes[i].x + 140, boxes[i].y + 120) != colours[i])
                return false;
        return true;
    };
    // Never shown is the fault: under the sanitizers, on cores busy with builds and other tests,
    // the nine take minutes (over 180 s once on eight busy cores), a quiet machine's plain build
    // seconds.
    const auto sent = std::chrono::steady_clock::now();
    const Meanwhile meanwhile = WhileMade(shown, 420s);
    std::printf("the pictures showed %.1f s after they were sent\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
    for (std::size_t i = 0; i < boxes.size(); ++i)
        EXPECT_EQ(Pixel(boxes[i].x + 140, boxes[i].y + 120), colours[i])
            << boxes[i].picture << " is not shown within 420 s";
    EXPECT_GT(meanwhile.turns, 0) << "the pictures showed before a key was pressed";
    EXPECT_EQ(meanwhile.lostKeys, 0u) << "keys pressed while the pictures were made never reached the server";
    EXPECT_LT(meanwhile.longestKey, HeldBound(meanwhile.made)) << "a key was held while the pictures were made";
    EXPECT_LT(meanwhile.longestChange, HeldBound(meanwhile.made)) << "the screen was held while the pictures were made";
}

// A progressive JPEG of a couple of thousand scans, sent by a load-image command and shown: it is
// refused (logged by name) or drawn, and meanwhile the station's keys reach the server and the
// server's changes reach the screen. Decoding it as it comes works over the whole picture for
// each scan: seconds of a processor for this one, hours for one of the largest size in a message
// of the largest size.
TEST_F(DisplayClientPictures, AProgressiveJpegOfThousandsOfScansIsRefusedOrDrawnWhileKeysPass)
{
    ASSERT_NO_FATAL_FAILURE(StartForKeys());
    constexpr std::uint32_t kColour = 0x30A050;
    int scans = 0;
    const std::string jpeg = ProgressiveJpegOfManyScans(kColour, 1024, 1024, &scans);
    ASSERT_GE(scans, 2000);
    std::unique_ptr<Command> batch = std::make_unique<Command>();
    batch->set_type(Command::BATCH);
    AddLoadImage(*batch, "/scans.jpg", jpeg);
    batch = ShowPictures({{"/scans.jpg", 40, 40, 512, 512}}, std::move(batch));
    ASSERT_NE(AddToShown(*batch, SignalBox()), nullptr);
    Send(*batch);

    const std::string refusedPrefix = "Refused picture '/scans.jpg': ";
    const std::string refusedEnd = "; it is not shown";
    auto refused = [&] {
        for (const std::string& message : LogMessages())
            if (message.rfind(refusedPrefix, 0) == 0 && message.size() >= refusedEnd.size() &&
                message.compare(message.size() - refusedEnd.size(), refusedEnd.size(), refusedEnd) == 0)
                return true;
        return false;
    };
    auto drawn = [&] { return Near(Pixel(296, 296), kColour, 3) && Near(Pixel(50, 540), kColour, 3); };
    const auto sent = std::chrono::steady_clock::now();
    const Meanwhile meanwhile = WhileMade([&] { return drawn() || refused(); }, 200s);
    std::printf("the picture was %s %.1f s after it was sent\n",
                refused() ? "refused"
                : drawn() ? "drawn"
                          : "neither drawn nor refused",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
    EXPECT_TRUE(meanwhile.done) << "the picture was neither drawn nor refused within 200 s; its box shows " << std::hex
                                << Pixel(296, 296);
    if (refused())
        EXPECT_EQ(Pixel(296, 296), kGround) << "a refused picture is drawn";
    else
        EXPECT_TRUE(drawn()) << std::hex << Pixel(296, 296);
    EXPECT_EQ(meanwhile.lostKeys, 0u) << "keys pressed while the picture was decoded never reached the server";
    EXPECT_LT(meanwhile.longestKey, HeldBound(meanwhile.made)) << "a key was held while the picture was decoded";
    EXPECT_LT(meanwhile.longestChange, HeldBound(meanwhile.made))
        << "the screen was held while the picture was decoded";
}

// Two pictures of the budget's size (8192 x 8192: each alone the whole budget of decoded pictures)
// shown in boxes under running timers, as a menu board shows its pictures: once they are drawn,
// the timers' paints draw them from what is kept for them, so the client spends a small share of
// a processor, as with any other pictures.
TEST_F(DisplayClientPictures, TwoPicturesOfTheBudgetsSizeUnderRunningTimersCostLittleOnceDrawn)
{
    ASSERT_NO_FATAL_FAILURE(StartWithoutPictures());
    const std::vector<Box> boxes = {{"/square0.png", 40, 40, 440, 440}, {"/square1.png", 540, 40, 440, 440}};
    const std::uint32_t colours[] = {0x2060A0, 0xA06020};
    for (std::size_t i = 0; i < boxes.size(); ++i)
        WixoTest::WriteFile((m_serverRoot / "Images" / boxes[i].picture.substr(1)).string(),
                            OneColourPng(colours[i], i == 1, 8192, 8192));
    ASSERT_TRUE(Reconnect()) << "the station did not come back";

    // Timers counting from now over each picture, and one beside them.
    std::unique_ptr<Command> batch = ShowPictures(boxes);
    const std::int64_t now = std::int64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count()) *
                                 10 +
                             116444736000000000; // 100-ns units since 1601
    const int timers[][2] = {{60, 60}, {300, 380}, {560, 60}, {800, 380}, {400, 600}};
    for (std::size_t i = 0; i < std::size(timers); ++i)
    {
        auto* timer = AddToShown(
            *batch, Fixed(20 + int(i), MoxWixo::Protobuf::LayoutElement::TIMER, timers[i][0], timers[i][1], 160, 50));
        ASSERT_NE(timer, nullptr);
        timer->set_z(1);
        timer->set_timer_type(MoxWixo::Protobuf::LayoutElement::ELAPSE);
        timer->set_current_time(now);
        timer->set_target_time(now);
        timer->mutable_font()->set_size(28);
        timer->mutable_font()->set_color(0x00FFFFFF);
    }
    const auto sent = std::chrono::steady_clock::now();
    Send(*batch);
    for (std::size_t i = 0; i < boxes.size(); ++i)
        ASSERT_TRUE(WaitForPixel(boxes[i].x + 220, boxes[i].y + 220, colours[i], 180s))
            << boxes[i].picture << " is not shown within 180 s";
    std::printf("the pictures showed %.1f s after they were sent\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());

    // Drawn: what follows is the timers' ticks alone. They tick: what the first shows changes.
    auto timerShows = [&] {
        std::string pixels;
        XImage* image =
            XGetImage(m_reader, DefaultRootWindow(m_reader), timers[0][0], timers[0][1], 160, 50, AllPlanes, ZPixmap);
        if (image == nullptr)
            return pixels;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 160; ++x)
                pixels += std::to_string(XGetPixel(image, x, y)) + ",";
        XDestroyImage(image);
        return pixels;
    };
    const std::string timerBefore = timerShows();
    EXPECT_TRUE(Eventually([&] { return timerShows() != timerBefore; }, 5s)) << "the timers do not run";
    std::this_thread::sleep_for(2s);
    const auto from = std::chrono::steady_clock::now();
    const double cpuFrom = CpuSeconds(m_client);
    std::this_thread::sleep_for(10s);
    const double cpu = CpuSeconds(m_client) - cpuFrom;
    const double share = cpu / std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    std::printf("the client spent %.1f %% of a processor over 10 s\n", share * 100);
    ASSERT_GE(cpuFrom, 0) << "the client's processor time cannot be read";
    EXPECT_LT(share, 0.3) << "the pictures are made again as the timers tick";
    for (std::size_t i = 0; i < boxes.size(); ++i)
        EXPECT_EQ(Pixel(boxes[i].x + 220, boxes[i].y + 220), colours[i]) << boxes[i].picture;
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

// A compositor of forty boxes of one picture, each at a size of its own that changes with the turn,
// made in place of the one of the turn before: the server rebuilding a screen of many boxes of one
// picture, as a page resizing its tiles does.
std::unique_ptr<Command> BoxesOfOnePicture(const std::string& picture, int turn)
{
    using MoxWixo::Protobuf::BackgroundSettings;
    using MoxWixo::Protobuf::LayoutElement;
    auto batch = std::make_unique<Command>();
    batch->set_type(Command::BATCH);
    auto* gone = MoxWixo::AddCommand<MoxWixo::Protobuf::DeleteCompositorCommand>(*batch->mutable_batch());
    gone->set_tab_id(1);
    gone->set_compositor_id(2);
    auto* compositor = MoxWixo::AddCommand<MoxWixo::Protobuf::CreateCompositorCommand>(*batch->mutable_batch());
    compositor->set_tab_id(1);
    compositor->set_compositor_id(2);
    compositor->set_width(1000);
    compositor->set_height(768);
    compositor->set_z(1);
    LayoutElement* root = compositor->mutable_root_element();
    root->set_type(LayoutElement::BOX);
    root->set_layout_mode(LayoutElement::FIXED);
    root->set_width(1000);
    root->set_height(768);
    for (int i = 0; i < 40; ++i)
    {
        LayoutElement* image = root->add_children();
        image->set_type(LayoutElement::IMAGE);
        image->set_id(100 + i);
        image->set_layout_mode(LayoutElement::FIXED);
        image->set_x(20 + (i % 8) * 120);
        image->set_y(20 + (i / 8) * 140);
        image->set_width(50 + (turn * 7 + i) % 60);
        image->set_height(40 + (turn * 5 + i) % 80);
        image->mutable_image()->set_style(BackgroundSettings::IMAGE);
        image->mutable_image()->set_image_name(picture);
        image->mutable_image()->set_image_display_style(BackgroundSettings::STRETCH);
    }
    return batch;
}

// While what the pictures shown hold fills the budget, the server deletes a compositor of forty
// boxes of one picture and makes it again at new sizes every 20 to 36 ms, for a minute: the views of
// the boxes go while the workers start on what they asked for. The client stays alive (it died of a
// worker reaching a view that had gone, in 7 of 8 such minutes), and the last screen shows the
// picture.
TEST_F(DisplayClientPictures, AScreenOfBoxesOfOnePictureRebuiltForAMinuteUnderAHeldBudgetKeepsTheClientAlive)
{
    ASSERT_NO_FATAL_FAILURE(StartWithoutPictures());
    constexpr std::uint32_t kTiles = 0x30A0D0;
    auto batch = std::make_unique<Command>();
    batch->set_type(Command::BATCH);
    // Decoded anew for each screen (the budget is held), in about the time between two screens, so
    // that the workers start on the boxes' asks at any moment of the screens' coming and going.
    AddLoadImage(*batch, "/tile.png", OneColourPng(kTiles, false, 3200, 2400));
    batch = ShowPictures({}, std::move(batch));
    AddHeldPictures(*batch);
    Send(*batch);
    ASSERT_TRUE(Eventually([&] { return BudgetHeld(); }, 120s)) << "the pictures shown do not hold the budget";

    // How the client ended, once it has (its end judged as the fixture judges every client's).
    std::optional<int> end;
    auto ended = [&] {
        if (!end)
            end = WaitExit(m_client, 0ms);
        return end.has_value();
    };
    int turns = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto end = start + 60s; std::chrono::steady_clock::now() < end; ++turns)
    {
        Send(*BoxesOfOnePicture("/tile.png", turns));
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + turns % 17));
        if (turns % 50 == 0 && ended())
            break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d screens of forty boxes made in %.1f s\n", turns, seconds);
    ASSERT_FALSE(ended()) << "the client ended with " << ClientEndsTest::CClientEnds::EndText(end.value_or(0))
                          << " after " << turns << " screens, " << seconds << " s";
    // The last screen: each box shows the picture.
    EXPECT_TRUE(WaitForPixel(20 + 20, 20 + 20, kTiles, 30s)) << std::hex << Pixel(40, 40);
    EXPECT_TRUE(WaitForPixel(20 + 7 * 120 + 20, 20 + 4 * 140 + 20, kTiles, 30s)) << std::hex << Pixel(880, 600);
}

// A picture shown in a box, replaced by a larger one and then by a smaller one while what the
// pictures shown hold fills the budget: each sample of the screen shows the old picture whole or
// the new one, never the ground beneath (a larger picture's rectangle applied to the old pixels
// drew nothing, for seconds) nor a crop of the old one (a smaller one's rectangle: the box showed
// one half of the old picture). The replacements are progressive JPEG files of many scans, which
// take a while to decode.
TEST_F(DisplayClientPictures, APictureReplacedUnderAHeldBudgetShowsTheOldWholeOrTheNewNeverTheGroundOrACrop)
{
    ASSERT_NO_FATAL_FAILURE(StartWithoutPictures());
    constexpr std::uint32_t kOld = 0x2040C0, kLarger = 0xC04020, kLeft = 0x20A040, kRight = 0xA0A020,
                            kSmaller = 0x8020A0;
    auto batch = std::make_unique<Command>();
    batch->set_type(Command::BATCH);
    std::vector<Box> boxes;
    AddLoadImage(*batch, "/swap.png", OneColourPng(kOld, false, 400, 300));
    AddLoadImage(*batch, "/halves.png", WixoTest::MakePngByRows(300, 300, false, 9, [](int y, char* row) {
        for (int x = 0; y == 0 && x < 300; ++x)
        {
            const std::uint32_t rgb = x < 150 ? kLeft : kRight;
            row[3 * x] = char(rgb >> 16);
            row[3 * x + 1] = char(rgb >> 8);
            row[3 * x + 2] = char(rgb);
        }
    }));
    boxes.push_back({"/swap.png", 40, 40, 600, 450});
    boxes.push_back({"/halves.png", 680, 40, 300, 300});
    batch = ShowPictures(boxes, std::move(batch));
    AddHeldPictures(*batch);
    Send(*batch);
    ASSERT_TRUE(Eventually([&] { return BudgetHeld(); }, 120s)) << "the pictures shown do not hold the budget";
    ASSERT_TRUE(WaitForPixel(340, 265, kOld, 60s)) << "the picture is not shown";
    ASSERT_TRUE(WaitForPixel(730, 190, kLeft, 60s)) << "the picture of two halves is not shown";
    ASSERT_TRUE(WaitForPixel(930, 190, kRight, 60s)) << "the picture of two halves is not shown";

    // Larger: 400 x 300 in a box of 600 x 450, replaced by 1600 x 1200.
    {
        Command load;
        load.set_type(Command::BATCH);
        AddLoadImage(load, "/swap.png", ProgressiveJpegOfManyScans(kLarger, 1600, 1200, nullptr, 120));
        Send(load);
        std::string seen;
        EXPECT_TRUE(OnlyTheseColoursUntil({{140, 140}, {340, 265}, {540, 390}},
                                          {{kOld, kLarger}, {kOld, kLarger}, {kOld, kLarger}}, 60s, seen))
            << "replaced by a larger picture: " << seen;
    }
    // Smaller: 300 x 300 of two halves in a box of 300 x 300, replaced by 144 x 144.
    {
        Command load;
        load.set_type(Command::BATCH);
        AddLoadImage(load, "/halves.png", ProgressiveJpegOfManyScans(kSmaller, 144, 144, nullptr, 480));
        Send(load);
        std::string seen;
        EXPECT_TRUE(OnlyTheseColoursUntil({{730, 190}, {930, 190}}, {{kLeft, kSmaller}, {kRight, kSmaller}}, 60s, seen))
            << "replaced by a smaller picture: " << seen;
    }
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

// The largest pictures of three formats whose decode the client was once left waiting for, of
// noise over gradients, each a file the client takes (under 64 MiB): a GIF frame of 16384 x 4096,
// a progressive JPEG of 8192 x 8192 with full colour resolution, a TIFF of 8192 x 8192 in one LZW
// strip. Their samples are written row by row through a pointer, and their noise is inlined even
// where the tests' code is unoptimised: the pictures are of hundreds of millions of samples.
[[gnu::always_inline]] inline std::uint8_t NoiseSample(std::uint32_t& state)
{
    state = state * 1103515245u + 12345u;
    return std::uint8_t(state >> 16);
}

std::string LargestGif()
{
    constexpr int kWidth = 16384, kHeight = 4096;
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(
        &out,
        [](GifFileType* file, const GifByteType* data, int length) {
            static_cast<std::string*>(file->UserData)->append(reinterpret_cast<const char*>(data), std::size_t(length));
            return length;
        },
        &error);
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i)
        map->Colors[i] = GifColorType{GifByteType(i), GifByteType(255 - i), GifByteType(i * 7)};
    EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr);
    std::vector<GifPixelType> line(kWidth);
    std::uint32_t state = 1;
    for (int y = 0; y < kHeight; ++y)
    {
        GifPixelType* pixel = line.data();
        for (int x = 0; x < kWidth; ++x)
            *pixel++ = GifPixelType((x / 64 + y / 64 + (NoiseSample(state) & 1)) & 255);
        EGifPutLine(gif, line.data(), kWidth);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

std::string LargestProgressiveJpeg()
{
    constexpr int kSide = 8192;
    jpeg_compress_struct compress{};
    jpeg_error_mgr errors{};
    compress.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compress);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&compress, &buffer, &size);
    compress.image_width = compress.image_height = kSide;
    compress.input_components = 3;
    compress.in_color_space = JCS_RGB;
    jpeg_set_defaults(&compress);
    jpeg_set_quality(&compress, 90, TRUE);
    compress.comp_info[0].h_samp_factor = compress.comp_info[0].v_samp_factor = 1;
    jpeg_simple_progression(&compress);
    jpeg_start_compress(&compress, TRUE);
    std::vector<JSAMPLE> row(std::size_t(kSide) * 3);
    std::uint32_t state = 2;
    while (compress.next_scanline < compress.image_height)
    {
        JSAMPLE* out = row.data();
        for (std::size_t i = 0, size = row.size(), y = compress.next_scanline; i < size; ++i)
            *out++ = JSAMPLE(i / 24 + y / 8 + (NoiseSample(state) & 31));
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&compress, &line, 1);
    }
    jpeg_finish_compress(&compress);
    jpeg_destroy_compress(&compress);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

std::string LargestTiff(const fs::path& folder)
{
    constexpr int kSide = 8192;
    const std::string path = (folder / "largest.tiff").string();
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kSide);
    std::vector<std::uint8_t> row(std::size_t(kSide) * 3);
    std::uint32_t state = 3;
    for (int y = 0; y < kSide; ++y)
    {
        std::uint8_t* out = row.data();
        for (std::size_t i = 0, size = row.size(); i < size; ++i)
            *out++ = std::uint8_t(i / 96 + std::size_t(y) / 32 + (NoiseSample(state) & 1));
        TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), 0);
    }
    TIFFClose(tiff);
    return MoxPlatform::Testing::ReadWholeFile<std::string>(path);
}

class DisplayClientStopped : public DisplayClientPictures
{
protected:
    // The station shows `copies` boxes of the file (fetched at a bootstrap, as a manifest's
    // pictures are), and is told to stop (SIGTERM) once half a second of its processor's time went
    // into making them: it must be gone well within the time such a decode once kept it (a GIF of this
    // size: 68.6 to 142 s, its decode neither stoppable nor limited).
    void StopWhileDecoding(const std::string& extension, const std::string& file, int copies)
    {
        ASSERT_FALSE(file.empty());
        ASSERT_NO_FATAL_FAILURE(StartWithoutPictures());
        std::vector<Box> boxes;
        for (int i = 0; i < copies; ++i)
        {
            const std::string name = "largest" + std::to_string(i) + "." + extension;
            WixoTest::WriteFile((m_serverRoot / "Images" / name).string(), file);
            boxes.push_back({"/" + name, 20 + 330 * i, 100, 300, 300});
        }
        ASSERT_TRUE(Reconnect()) << "the station did not come back";
        const double before = CpuSeconds(m_client);
        Send(*ShowPictures(boxes));
        ASSERT_TRUE(Eventually([&] { return CpuSeconds(m_client) - before >= 0.5; }, 120s))
            << "the pictures were not being made";
        const bool allShown = Pixel(boxes.back().x + 150, boxes.back().y + 150) != kGround;
        const auto told = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(m_client, SIGTERM), 0);
        const std::optional<int> exited = WaitExit(m_client, kStoppedWithin);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - told).count();
        std::printf("%s: the station was gone %.2f s after it was told to stop (%s)\n", extension.c_str(), took,
                    allShown ? "every picture shown already" : "while its pictures were made");
        EXPECT_TRUE(exited.has_value()) << "the station was still there " << took << " s after it was told to stop";
        EXPECT_FALSE(allShown) << "the pictures were made before the stop: the stop did not meet a decode";
    }
    // Before, the quickest of such stops took 68.6 s; a stop that waits for no decode takes well
    // under a second on a quiet machine, seconds on a busy one.
    static constexpr std::chrono::seconds kStoppedWithin{60};
};

TEST_F(DisplayClientStopped, WhileItsLargestGifsDecodeTheStationStopsWithinSeconds)
{
    StopWhileDecoding("gif", LargestGif(), 3);
}

TEST_F(DisplayClientStopped, WhileItsLargestProgressiveJpegDecodesTheStationStopsWithinSeconds)
{
    StopWhileDecoding("jpg", LargestProgressiveJpeg(), 2);
}

TEST_F(DisplayClientStopped, WhileItsLargestTiffsDecodeTheStationStopsWithinSeconds)
{
    StopWhileDecoding("tif", LargestTiff(m_folder.Path()), 3);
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
