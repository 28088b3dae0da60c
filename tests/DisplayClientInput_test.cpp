// The station's input reaching the display server, the application's key rules (Ctrl+C, nothing
// sent while offline, the maker's keypad), the offline indicator and the connection that carries
// them while the station is busy (a picture arriving over a slow link, the largest pictures being
// loaded), with the whole client on a screen larger than its design size (1600 x 1200 for
// 1024 x 768: a scale of 1.5625 both ways), so positions are seen to travel in design coordinates.
#include "DisplayClientPictures.h"

#include "MoxWIXO/Display/Window/InputEventMessages.h"
#include "platform/VirtualKeys.h"

#include <X11/keysym.h>

#include <random>

namespace DisplayClientTest
{
namespace
{

using MoxWixo::Protobuf::Command;

constexpr double kScale = 1600.0 / 1024.0;

class DisplayClientInput : public DisplayClient
{
protected:
    DisplayClientInput() : DisplayClient("1600x1200x24") {}

    // The client on the stand-in's demo screen, with the keyboard focus.
    void StartOnDemoScreen()
    {
        StartServer({"--demo"});
        WriteStationOfServer();
        WriteSettingsFile("Critical|General|Network", "<Mode>Full</Mode>");
        m_client = StartClient();
        ASSERT_TRUE(WaitForMainWindow());
        // Painted after the connection was up: key presses and clicks are sent from now on.
        ASSERT_TRUE(WaitForDemoScreen());
        ASSERT_TRUE(Eventually([&] { return HasFocus(); }));
    }

    // Waits (bounded) for `count` commands of the type after event index `from`.
    std::vector<Command> WaitForCommands(Command::Type type, std::size_t count, std::size_t from)
    {
        std::vector<Command> found;
        Eventually([&] {
            found.clear();
            for (const Command& command : ReceivedCommands(from))
                if (command.type() == type)
                    found.push_back(command);
            return found.size() >= count;
        });
        return found;
    }

    // A batch that shows a window of one compositor whose one element, the picture, is stretched
    // over the whole design area (1024 x 768), without tab headers.
    static Command ShowPicture(const std::string& name)
    {
        using MoxWixo::Protobuf::BackgroundSettings;
        using MoxWixo::Protobuf::LayoutElement;
        Command batch;
        batch.set_type(Command::BATCH);
        auto* window = MoxWixo::AddCommand<MoxWixo::Protobuf::CreateWindowCommand>(*batch.mutable_batch());
        window->set_width(1024);
        window->set_height(768);
        window->add_tabs()->set_id(1);
        window->mutable_tab_control_settings()->set_tab_height(0);
        auto* compositor = MoxWixo::AddCommand<MoxWixo::Protobuf::CreateCompositorCommand>(*batch.mutable_batch());
        compositor->set_tab_id(1);
        compositor->set_compositor_id(1);
        compositor->set_width(1024);
        compositor->set_height(768);
        LayoutElement* root = compositor->mutable_root_element();
        root->set_type(LayoutElement::BOX);
        root->set_layout_mode(LayoutElement::FIXED);
        root->set_width(1024);
        root->set_height(768);
        LayoutElement* image = root->add_children();
        image->set_type(LayoutElement::IMAGE);
        image->set_id(10);
        image->set_layout_mode(LayoutElement::FIXED);
        image->set_width(1024);
        image->set_height(768);
        image->mutable_image()->set_style(BackgroundSettings::IMAGE);
        image->mutable_image()->set_image_name(name);
        image->mutable_image()->set_image_display_style(BackgroundSettings::STRETCH);
        return batch;
    }

    pid_t m_client = -1;
};

TEST_F(DisplayClientInput, AKeyPressArrivesAsAKeyboardEventWithTheStationAndTheActiveTab)
{
    StartOnDemoScreen();
    const std::size_t from = m_server->Events().size();
    PressKey(XK_a);
    const std::vector<Command> keys = WaitForCommands(Command::KEYBOARD_EVENT_COMMAND, 1, from);
    ASSERT_EQ(keys.size(), 1u) << "one command for the press, none for the release";
    MoxWixo::CWixoKeyboardEventArgs args;
    MoxWixo::KeyboardEventFromMessage(args, keys[0].keyboard_event());
    EXPECT_EQ(args.GetKeyCode(), 0x41u);
    EXPECT_EQ(args.GetScanCode(), std::uint32_t(XKeysymToKeycode(m_reader, XK_a)) - 8);
    EXPECT_EQ(args.GetStationId(), 7);
    EXPECT_EQ(args.GetTabId(), 1); // the demo's first tab, active
    EXPECT_EQ(args.GetCompositorId(), -1);

    // Scroll Lock, the keypad beeper's switch, is never sent; the next key is.
    PressKey(XK_Scroll_Lock);
    PressKey(XK_Scroll_Lock);
    PressKey(XK_b);
    const std::vector<Command> more = WaitForCommands(Command::KEYBOARD_EVENT_COMMAND, 2, from);
    ASSERT_EQ(more.size(), 2u);
    MoxWixo::KeyboardEventFromMessage(args, more[1].keyboard_event());
    EXPECT_EQ(args.GetKeyCode(), 0x42u);
}

TEST_F(DisplayClientInput, AClickArrivesAsMouseEventsInDesignCoordinates)
{
    StartOnDemoScreen();
    const std::size_t from = m_server->Events().size();
    // Inside the demo's first order box (design 150..370 x 136..288), below and left of its two
    // texts: device (243, 422), design (155, 270).
    Click(243, 422);
    const std::vector<Command> mouse = WaitForCommands(Command::MOUSE_EVENT_COMMAND, 2, from);
    ASSERT_EQ(mouse.size(), 2u) << "the press and the release";
    for (const Command& command : mouse)
    {
        MoxWixo::CWixoMouseEventArgs args;
        MoxWixo::MouseEventFromMessage(args, command.mouse_event());
        EXPECT_EQ(args.GetX(), static_cast<int>(243 / kScale));
        EXPECT_EQ(args.GetY(), static_cast<int>(422 / kScale));
        EXPECT_EQ(args.GetStationId(), 7);
        EXPECT_EQ(args.GetTabId(), 1);
        EXPECT_EQ(args.GetCompositorId(), 1);
        EXPECT_EQ(args.GetElementId(), 10); // the box itself
        EXPECT_EQ(args.GetWebBrowserId(), -1);
    }
}

TEST_F(DisplayClientInput, TheOfflineIndicatorVeilsTheScreenOnceTheServerHasClosed)
{
    StartOnDemoScreen();
    // The server closes and refuses the next upgrade: the station stays offline.
    m_server->Control("set upgrade-status 503");
    m_server->Control("close 1000");
    ASSERT_TRUE(WaitLogged("Client disconnected"));
    // The label, white on red (224, 27, 27), in the middle of the screen; around it the veil, black
    // at alpha 96 over what was there: the strip's ground (0x302820 as COLORREF) at its right end.
    ASSERT_TRUE(WaitForPixel(800, 600 - 14, 0xE01B1B, 10s)) << std::hex << Pixel(800, 600 - 14);
    const std::uint32_t veiled = Pixel(1500, 10);
    const auto channel = [](std::uint32_t rgb, int shift) { return int((rgb >> shift) & 0xFF); };
    const std::uint32_t ground = RgbOf(0x302820);
    for (int shift : {16, 8, 0})
        EXPECT_NEAR(channel(veiled, shift), channel(ground, shift) * (255 - 96) / 255.0, 1.5) << std::hex << veiled;
    ASSERT_EQ(::kill(m_client, SIGTERM), 0);
    EXPECT_EQ(WaitExit(m_client), std::optional<int>(0));
}

TEST_F(DisplayClientInput, CtrlCClosesTheClientAndIsNotSent)
{
    StartOnDemoScreen();
    const std::size_t from = m_server->Events().size();
    const KeyCode control = XKeysymToKeycode(m_reader, XK_Control_L);
    const KeyCode c = XKeysymToKeycode(m_reader, XK_c);
    XTestFakeKeyEvent(m_reader, control, True, CurrentTime);
    XTestFakeKeyEvent(m_reader, c, True, CurrentTime);
    XTestFakeKeyEvent(m_reader, c, False, CurrentTime);
    XTestFakeKeyEvent(m_reader, control, False, CurrentTime);
    XFlush(m_reader);
    EXPECT_EQ(WaitExit(m_client), std::optional<int>(0)) << "Ctrl+C did not close the client";
    EXPECT_TRUE(Logged("Shutting down"));
    for (const Command& command : ReceivedCommands(from))
        if (command.type() == Command::KEYBOARD_EVENT_COMMAND)
        {
            MoxWixo::CWixoKeyboardEventArgs args;
            MoxWixo::KeyboardEventFromMessage(args, command.keyboard_event());
            EXPECT_NE(args.GetKeyCode(), 0x43u) << "the C of Ctrl+C was sent";
        }
}

TEST_F(DisplayClientInput, AKeyPressedWhileOfflineIsDroppedNotSentLater)
{
    StartOnDemoScreen();
    // The server closes and refuses the upgrades that follow: the station is offline.
    m_server->Control("set upgrade-status 503");
    m_server->Control("close 1000");
    ASSERT_TRUE(WaitLogged("Client disconnected"));
    const std::size_t from = m_server->Events().size();
    PressKey(XK_x);
    // The next attempt (five seconds on) is refused too; by then the press has long been handled.
    ASSERT_GE(m_server->WaitEvent("request", from), 0) << "the client did not try again";
    m_server->Control("set upgrade-status 101");
    ASSERT_GE(m_server->WaitEvent("ws-open", from), 0) << "the client did not come back online";
    ASSERT_TRUE(Eventually([&] {
        const std::vector<std::string> messages = LogMessages();
        return std::count(messages.begin(), messages.end(), "Client Connected") == 2;
    }));
    PressKey(XK_b);
    const std::vector<Command> keys = WaitForCommands(Command::KEYBOARD_EVENT_COMMAND, 1, from);
    ASSERT_EQ(keys.size(), 1u);
    MoxWixo::CWixoKeyboardEventArgs args;
    MoxWixo::KeyboardEventFromMessage(args, keys[0].keyboard_event());
    EXPECT_EQ(args.GetKeyCode(), 0x42u) << "the first key the server gets is the one pressed online";
    ASSERT_EQ(::kill(m_client, SIGTERM), 0);
    EXPECT_EQ(WaitExit(m_client), std::optional<int>(0));
}

// A picture that takes 15 s to arrive (3 MiB of noise at 200 KiB/s, as over a poor wireless link,
// longer than the 6 s of silence that close a connection) is stored and drawn: its bytes keep the
// connection open.
TEST_F(DisplayClientInput, APictureThatTakesFifteenSecondsToArriveIsStoredAndDrawn)
{
    StartOnDemoScreen();
    // 1024 x 1024 RGB noise, stored as it is (3 MiB), with a square of one colour in its middle.
    constexpr std::uint32_t kSquare = 0x2A9D5C;
    std::mt19937 random(46);
    const std::string png = WixoTest::MakePngByRows(1024, 1024, false, 0, [&](int y, char* row) {
        for (int x = 0; x < 1024 * 3; ++x)
            row[x] = static_cast<char>(random());
        for (int x = 384; y >= 384 && y < 640 && x < 640; ++x)
        {
            row[x * 3] = static_cast<char>(kSquare >> 16);
            row[x * 3 + 1] = static_cast<char>(kSquare >> 8);
            row[x * 3 + 2] = static_cast<char>(kSquare);
        }
    });
    Command load;
    auto* picture = MoxWixo::SetCommand<MoxWixo::Protobuf::LoadImageCommand>(load);
    picture->set_name("/slow.png");
    picture->set_data(png);
    const std::size_t from = m_server->Events().size();
    m_server->Control("trickle 204800 " + WixoTest::ToHex(MoxWixo::SerializeCommand(load)));
    // Sent once the picture is through: a window whose one element shows it over the whole screen.
    m_server->Control("send " + WixoTest::ToHex(MoxWixo::SerializeCommand(ShowPicture("/slow.png"))));
    // The square's middle: design (512, 384), device (800, 600).
    EXPECT_TRUE(WaitForPixel(800, 600, kSquare, 90s)) << std::hex << Pixel(800, 600);
    const int start = m_server->WaitEvent("trickle-start", from, 0ms);
    const int sent =
        m_server->WaitFor([](const Json::Value& e) { return e["e"] == "sent" && e["what"] == "trickle"; }, from, 0ms);
    ASSERT_GE(start, 0);
    ASSERT_GE(sent, 0);
    // Paced: its last piece leaves a twentieth of a second before the whole would have taken.
    const double length = m_server->At(start)["length"].asDouble();
    EXPECT_GE(length, 14 * 204800.0) << "a shorter picture than the test needs";
    EXPECT_GE(m_server->At(sent)["t"].asDouble() - m_server->At(start)["t"].asDouble(), length / 204800 - 0.1)
        << "the picture came faster than the link it stands for";
    EXPECT_EQ(m_server->WaitFor([](const Json::Value& e) { return e["e"] == "ws-close" || e["e"] == "disconnect"; },
                                from, 0ms),
              -1)
        << "the connection closed";
}

// Nine pictures of the largest size (16384 x 4096) arrive in one batch of LOAD_IMAGE commands: a
// key pressed meanwhile reaches the server within seconds, and the connection stays open. The
// pictures are taken by their header; a thread on a key's way that decoded them (or waited on one
// that does) would hold the key for their decoding, twenty seconds of a quiet machine's processor
// and minutes on busy cores. So while a key is on its way the client does less work than one of
// the pictures takes to decode here, whatever the load; and in the plain build the key arrives
// within a bound that leaves room for what two busy cores alone hold a thread for. A quiet
// machine's figures are bench/DisplayClient_bench.cpp's (NinePicturesLoaded).
TEST_F(DisplayClientInput, AKeyPressedWhileNineLargestPicturesLoadArrivesWithinSeconds)
{
    constexpr double kHeldBound = 5.0;
    const std::string picture = WixoTest::MakeFlatPng(16384, 4096, 0x3080C0);
    const double decode = DecodeProcessorSeconds(picture);
    ASSERT_GT(decode, 0) << "the picture does not decode";
    StartOnDemoScreen();
    Command batch;
    batch.set_type(Command::BATCH);
    for (int i = 0; i < 9; ++i)
    {
        auto* load = MoxWixo::AddCommand<MoxWixo::Protobuf::LoadImageCommand>(*batch.mutable_batch());
        load->set_name("/large" + std::to_string(i) + ".png");
        load->set_data(picture);
    }
    const std::size_t from = m_server->Events().size();
    m_server->Control("send " + WixoTest::ToHex(MoxWixo::SerializeCommand(batch)));
    const int sent =
        m_server->WaitFor([](const Json::Value& e) { return e["e"] == "sent" && e["what"] == "send"; }, from, 60s);
    ASSERT_GE(sent, 0);
    // Keys 0.3 s apart from the batch on, and one more once 8 s have passed (a station that heard
    // nothing for 6 s would have closed the connection by then).
    for (int i = 0; i < 5; ++i)
    {
        const double at = m_server->At(sent)["t"].asDouble() + (i < 4 ? 0.3 * (i + 1) : 8.0);
        std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, at - WixoTest::Now())));
        const std::size_t before = m_server->Events().size();
        const double workBefore = CpuSeconds(m_client);
        const double pressed = WixoTest::Now();
        PressKey(XK_a);
        const int key = m_server->WaitFor(
            [](const Json::Value& e) {
                Command command;
                return e["e"] == "ws-binary" &&
                       MoxWixo::ParseCommand(WixoTest::FromHex(e["hex"].asString()), command) &&
                       command.type() == Command::KEYBOARD_EVENT_COMMAND;
            },
            before, 30s);
        const double work = CpuSeconds(m_client) - workBefore;
        ASSERT_GE(key, 0) << "key " << i << " did not arrive within 30 s";
        const double took = m_server->At(key)["t"].asDouble() - pressed;
        std::printf("key %d reached the server %.3f s after it was pressed, the client working %.3f s of a processor "
                    "meanwhile (a picture's decode: %.3f s)\n",
                    i, took, work, decode);
        if (kTimesJudged)
        {
            EXPECT_LT(took, kHeldBound) << "key " << i;
        }
        ASSERT_GE(workBefore, 0) << "the client's processor time cannot be read";
        EXPECT_LT(work, decode) << "key " << i << " waited while the client did the work of a decode of a picture";
    }
    EXPECT_EQ(m_server->WaitFor([](const Json::Value& e) { return e["e"] == "ws-close" || e["e"] == "disconnect"; },
                                from, 0ms),
              -1)
        << "the connection closed";
}

// A key that cannot be sent while the station counts itself connected is not lost silently. The
// server goes mute: the client closes after 6 s of silence and waits a second for the answer to its
// close before it is offline; keys pressed then fail. The first failure of the run is logged, once,
// and the first key sent again ends the run, saying how many failed.
TEST_F(DisplayClientInput, KeysThatCannotBeSentWhileConnectedAreLoggedOnceForTheRun)
{
    StartOnDemoScreen();
    const std::size_t from = m_server->Events().size();
    m_server->Control("mute on");
    ASSERT_GE(m_server->WaitEvent("ws-close", from, 30s), 0) << "the client did not close";
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         !Logged("Client disconnected") && std::chrono::steady_clock::now() < deadline;)
    {
        PressKey(XK_a);
        std::this_thread::sleep_for(40ms);
    }
    ASSERT_TRUE(Logged("Client disconnected"));
    const auto failed = [&] {
        const std::vector<std::string> messages = LogMessages();
        return std::count(messages.begin(), messages.end(),
                          "Failed to send keyboard event to the server; further failures are counted");
    };
    EXPECT_EQ(failed(), 1);

    // Back online (the same server, its WebSocket path kept): the next key is sent and ends the run.
    ASSERT_TRUE(Eventually([&] {
        const std::vector<std::string> messages = LogMessages();
        return std::count(messages.begin(), messages.end(), "Client Connected") == 2;
    }));
    const std::size_t online = m_server->Events().size();
    PressKey(XK_b);
    const std::vector<Command> keys = WaitForCommands(Command::KEYBOARD_EVENT_COMMAND, 1, online);
    ASSERT_EQ(keys.size(), 1u);
    int lost = 0;
    ASSERT_TRUE(Eventually([&] {
        for (const std::string& message : LogMessages())
            if (std::sscanf(message.c_str(), "Input events sent again after %d failed", &lost) == 1)
                return true;
        return false;
    })) << "the run's end was not logged";
    EXPECT_GE(lost, 2) << "the run held one failure: its single log line shows nothing";
    EXPECT_EQ(failed(), 1);
}

// On the station model the maker's PS/2 keypad is fitted to, with the keypad attached (our
// stand-ins of the maker's two libraries beside a copy of the client say so), key presses are
// only logged, Ctrl+C among them, and clicks still reach the server.
TEST_F(DisplayClientInput, WithTheMakersKeypadKeysAreIgnoredAndClicksStillSent)
{
    const fs::path bin = m_folder.Path() / "bin";
    fs::create_directories(bin);
    const fs::path executable = bin / "MoxDisplayClient";
    fs::copy_file(m_executable, executable);
    fs::copy_file(MOX_KEYPAD_LIBRARY, bin / "libOrloDiag.so");
    fs::copy_file(MOX_DEVICE_LIBRARY, bin / "libMoxDeviceIdentification.so");
    m_clientExecutables.push_back(executable.string());
    m_environment = {"MOX_PS2_ANSWERS=4", "MOX_TEST_DEVICE_ANSWER=0 0x2004 1 0 0x4D4F5849"};

    StartServer({"--demo"});
    WriteStationOfServer();
    WriteSettingsFile("Critical|General|Network", "<Mode>Full</Mode>");
    m_client = StartClient({m_root.string()}, executable.string());
    ASSERT_TRUE(WaitForMainWindow());
    ASSERT_TRUE(WaitForDemoScreen());
    ASSERT_TRUE(Eventually([&] { return HasFocus(); }));
    // Logged before the screen was drawn, and written by the log's own thread: on a busy machine,
    // maybe after it.
    EXPECT_TRUE(WaitLogged("Detected XPD keypad"));

    const std::size_t from = m_server->Events().size();
    const auto ignored = [&] {
        const std::vector<std::string> messages = LogMessages();
        return std::count(messages.begin(), messages.end(), "Ignoring key press");
    };
    PressKey(XK_a);
    ASSERT_TRUE(Eventually([&] { return ignored() == 1; }));
    // Ctrl+C: two more presses ignored, and the client stays.
    const KeyCode control = XKeysymToKeycode(m_reader, XK_Control_L);
    XTestFakeKeyEvent(m_reader, control, True, CurrentTime);
    PressKey(XK_c);
    XTestFakeKeyEvent(m_reader, control, False, CurrentTime);
    XFlush(m_reader);
    ASSERT_TRUE(Eventually([&] { return ignored() == 3; }));

    Click(243, 422);
    EXPECT_EQ(WaitForCommands(Command::MOUSE_EVENT_COMMAND, 2, from).size(), 2u) << "the press and the release";
    for (const Command& command : ReceivedCommands(from))
        EXPECT_NE(command.type(), Command::KEYBOARD_EVENT_COMMAND);
    EXPECT_FALSE(WaitExit(m_client, 0ms)) << "Ctrl+C closed the client";
    ASSERT_EQ(::kill(m_client, SIGTERM), 0);
    EXPECT_EQ(WaitExit(m_client), std::optional<int>(0));
}

} // namespace
} // namespace DisplayClientTest
