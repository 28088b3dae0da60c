// The budget of decoded pictures held and the connection reopened, with the whole display client:
// pictures replaced and screens of boxes rebuilt while what the pictures shown hold fills the
// budget, and the pictures of a manifest that a reconnection through a held server brings.
#include "DisplayClientPicturesFixture.h"

#include "window/ProgressiveJpegTestSupport.h"

#include <atomic>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace DisplayClientTest
{
namespace
{

using MoxWixo::Protobuf::Command;
using ProgressiveJpegTest::ProgressiveJpegOfManyScans;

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
    // Held once each of its threads is: the reconnection's close is then taken only once it is let go.
    ASSERT_TRUE(Eventually([&] { return EveryThreadStopped(server); }, 30s)) << "the stand-in was not held";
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
    // The last screen: each box shows the picture. The client may be well behind the screens sent
    // (each decode of the picture takes seconds under a sanitizer on busy processors): the first box
    // is waited for as the end of that work, the last one as the same screen's.
    EXPECT_TRUE(WaitForPixel(20 + 20, 20 + 20, kTiles, 120s)) << std::hex << Pixel(40, 40);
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

} // namespace
} // namespace DisplayClientTest
