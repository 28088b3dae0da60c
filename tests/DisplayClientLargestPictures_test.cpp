// The large and largest pictures a server sends, as the whole display client decodes and draws
// them: photographs and pictures of the budget's size under running timers, the nine largest made
// at once and a progressive JPEG of thousands of scans while the station's keys and the server's
// changes pass, and the station told to stop while its largest pictures decode.
#include "DisplayClientPicturesFixture.h"

#include "MoxWIXO/Display/Regions/WixoImageBlend.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/NoiseTestSupport.h"
#include "platform/TestFolder.h"
#include "window/GraphicImage.h"
#include "window/ProgressiveJpegTestSupport.h"

#include <gif_lib.h>
#include <tiffio.h>

#include <csignal>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace DisplayClientTest
{
namespace
{

using MoxPlatform::Testing::NextNoise;
using MoxWixo::Protobuf::Command;
using ProgressiveJpegTest::ProgressiveJpegOfManyScans;

// A key's way to the server and a change's to the screen pass through the window thread and the
// WIXO client, never through a picture's making. A thread on their way that decoded the pictures,
// or waited on a lock held across a decode, would hold them for a whole decode at least: all of
// the making where the window decodes, a ninth of it for each of nine pictures made one at a time.
// So a key or a change may take a tenth of the time the pictures took to be made, however long
// that is on the machine the test runs on (from seconds on a quiet one to minutes on two busy
// cores), and never less than the seconds a busy machine may leave a thread waiting for a
// processor. The times a quiet machine gives are figures of bench/DisplayClient_bench.cpp
// (NinePicturesShown). A bound of time, judged in the plain build; in every build the changes
// reach the screen and the keys the server while the pictures are still being made.
constexpr double kHeldFloor = 2.0;
double HeldBound(double madeSeconds)
{
    return std::max(kHeldFloor, madeSeconds / 10);
}
// A timer shown over pictures while they are made: counting up from `now` (100-ns units since
// 1601), in white, above what lies under it.
void SetRunningTimer(MoxWixo::Protobuf::LayoutElement& timer, std::int64_t now)
{
    timer.set_z(1);
    timer.set_timer_type(MoxWixo::Protobuf::LayoutElement::ELAPSE);
    timer.set_current_time(now);
    timer.set_target_time(now);
    timer.mutable_font()->set_size(28);
    timer.mutable_font()->set_color(0x00FFFFFF);
}

// What a station did while pictures were made (DisplayClientPictures::Meanwhile), judged: every key
// reached the server and every change the screen; in the plain build, none of them held longer
// than the bound.
template <typename Meanwhile>
void JudgeMeanwhile(const Meanwhile& meanwhile, const std::string& when)
{
    EXPECT_EQ(meanwhile.lostKeys, 0u) << "keys pressed " << when << " never reached the server";
    EXPECT_EQ(meanwhile.unseenChanges, 0) << "changes sent " << when << " never reached the screen";
    if (kTimesJudged)
    {
        std::printf("bound %.3f s\n", HeldBound(meanwhile.made));
        EXPECT_LT(meanwhile.longestKey, HeldBound(meanwhile.made)) << "a key was held " << when;
        EXPECT_LT(meanwhile.longestChange, HeldBound(meanwhile.made)) << "the screen was held " << when;
    }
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
// board shows them: while the timers run, each change the server sends reaches the screen, and
// every picture shows the pixels the picture itself gives, drawn as pictures always were (each
// screen pixel the picture's pixel under its centre). A change waits for no decode of the pictures:
// the client does less work while it is on its way than one of them takes to decode here (and in
// the plain build it takes under 5 s, a bound a busy machine keeps).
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
        SetRunningTimer(*timer, now);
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
    // The least processor time one of them takes to decode here.
    double decode = 0;
    for (int i = 0; i < kCount; ++i)
    {
        const double start = ThreadCpuSeconds();
        const std::unique_ptr<CGraphicImage> picture =
            CGraphicImage::FromBytes(files[std::size_t(i)].data(), std::int64_t(files[std::size_t(i)].size()));
        decode = i == 0 ? ThreadCpuSeconds() - start : std::min(decode, ThreadCpuSeconds() - start);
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
        const double workBefore = CpuSeconds(m_client);
        const auto sent = std::chrono::steady_clock::now();
        Send(recolour);
        const bool shown = WaitForPixel(870, 650, RgbOf(colorRef), 30s);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        const double work = CpuSeconds(m_client) - workBefore;
        std::printf("change %d reached the screen after %.3f s, the client working %.3f s of a processor meanwhile "
                    "(a picture's decode: %.3f s)\n",
                    change, took, work, decode);
        EXPECT_TRUE(shown) << "change " << change << " did not reach the screen";
        if (kTimesJudged)
        {
            EXPECT_LT(took, 5.0) << "change " << change << " did not reach the screen within 5 s";
        }
        ASSERT_GE(workBefore, 0) << "the client's processor time cannot be read";
        EXPECT_LT(work, decode) << "change " << change
                                << " waited while the client did the work of a decode of a picture";
        std::this_thread::sleep_for(1s);
    }
    EXPECT_TRUE(picturesAsDrawn(differs)) << differs;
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
    // the nine take minutes (over 180 s once on eight busy cores; over 420 s as one of three runs
    // of the tests beside two busy loops on two processors, with another such pair busy), a quiet
    // machine's plain build seconds. Under a sanitizer the wait is three times as long, as the
    // guard of its run is.
    constexpr std::chrono::seconds kMadeWithin = kTimesJudged ? 420s : 3 * 420s;
    const auto sent = std::chrono::steady_clock::now();
    const Meanwhile meanwhile = WhileMade(shown, kMadeWithin);
    std::printf("the pictures showed %.1f s after they were sent\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
    for (std::size_t i = 0; i < boxes.size(); ++i)
        EXPECT_EQ(Pixel(boxes[i].x + 140, boxes[i].y + 120), colours[i])
            << boxes[i].picture << " is not shown within " << kMadeWithin.count() << " s";
    EXPECT_GT(meanwhile.turns, 0) << "the pictures showed before a key was pressed";
    JudgeMeanwhile(meanwhile, "while the pictures were made");
    // Held until the pictures were made, a change would show with them, and a key reach the server
    // then: at most one change (at the moment all was let go) could be seen before the last of them.
    EXPECT_GE(meanwhile.changesWhileMade, 2) << "the screen was held until the pictures were made";
    EXPECT_GE(meanwhile.keysWhileMade, 1u) << "the keys were held until the pictures were made";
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
    JudgeMeanwhile(meanwhile, "while the picture was decoded");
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
        SetRunningTimer(*timer, now);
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

// The largest pictures of three formats whose decode the client was once left waiting for, of
// noise over gradients, each a file the client takes (under 64 MiB): a GIF frame of 16384 x 4096,
// a progressive JPEG of 8192 x 8192 with full colour resolution, a TIFF of 8192 x 8192 in one LZW
// strip. Their samples are written row by row through a pointer, each with bits of the noise's
// next state (NextNoise, inlined even where the tests' code is unoptimised): the pictures are of
// hundreds of millions of samples.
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
            *pixel++ = GifPixelType((x / 64 + y / 64 + ((NextNoise(state) >> 16) & 1)) & 255);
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
            *out++ = JSAMPLE(i / 24 + y / 8 + ((NextNoise(state) >> 16) & 31));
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
            *out++ = std::uint8_t(i / 96 + std::size_t(y) / 32 + ((NextNoise(state) >> 16) & 1));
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
    // into making them: it ends, with status 0, without finishing the decodes under way, which it
    // says it stopped (their pictures no longer wanted once its window closes, or its pictures'
    // cache stopping). A stop that waited for them would finish them, and say so of none. In the
    // plain build it must also be gone well within the time such a decode once kept it (a GIF of
    // this size: 68.6 to 142 s, its decode neither stoppable nor limited), and not work on after it
    // was told to stop more than it had worked on the pictures before (a sanitizer's own work at the
    // process's end, a leak check over its heap, is no measure of that).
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
        const double atStop = CpuSeconds(m_client);
        const auto told = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(m_client, SIGTERM), 0);
        // Ended and not yet waited for, its processor time is still there to read.
        const bool ended = Eventually([&] { return ProcessState(m_client) == 'Z'; }, kStopWait);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - told).count();
        const double stopping = CpuSeconds(m_client) - atStop;
        std::printf("%s: the station was gone %.2f s after it was told to stop (%s), having worked %.3f s of a "
                    "processor since, %.3f s on its pictures before\n",
                    extension.c_str(), took, allShown ? "every picture shown already" : "while its pictures were made",
                    stopping, atStop - before);
        EXPECT_FALSE(allShown) << "the pictures were made before the stop: the stop did not meet a decode";
        ASSERT_TRUE(ended) << "the station was still there " << took << " s after it was told to stop";
        WaitExit(m_client, 10s); // its status judged
        const std::vector<std::string> messages = LogMessages();
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& message) {
            return message.rfind("Decoding of picture '/largest", 0) == 0 &&
                   message.find("' stopped before its end: ") != std::string::npos;
        })) << "no decode under way was stopped: the stop waited for the decodes";
        if (kTimesJudged)
        {
            EXPECT_LT(stopping, atStop - before)
                << "the stop waited for the decodes: the station worked on after it was told to stop";
        }
    }
    // Before, the quickest of such stops took 68.6 s; a stop that waits for no decode takes well
    // under a second on a quiet machine, seconds on a busy one. The wait for the end, where the
    // build does not judge its time, is a bound against a station that never ends.
    static constexpr std::chrono::seconds kStoppedWithin{60};
    static constexpr std::chrono::seconds kStopWait = kTimesJudged ? kStoppedWithin : std::chrono::seconds(180);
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

} // namespace
} // namespace DisplayClientTest
