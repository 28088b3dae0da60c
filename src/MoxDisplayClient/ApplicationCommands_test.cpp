#include "MoxDisplayClient/ApplicationCommands.h"

#include "MoxDisplayClient/Keypad.h"
#include "MoxDisplayClient/ProcessTestSupport.h"
#include "MoxDisplayClient/SelfUpdater.h"
#include "MoxDisplayClient/SoundPlayer.h"
#include "MoxLogManager/LogTestSupport.h"
#include "MoxWIXO/Display/Resources/WixoImageCache.h"
#include "platform/TestFolder.h"
#include "window/GraphicImage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace
{

namespace fs = std::filesystem;
using namespace MoxWixo::Protobuf;
using MoxDisplayClientTesting::Eventually;

void PutLe(std::string& bytes, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<char>(value >> (8 * i)));
}

// A 24-bit BMP file of one colour, as the BMP format lays it out.
std::string Bmp(int width, int height)
{
    const int stride = (width * 3 + 3) / 4 * 4;
    std::string bytes = "BM";
    PutLe(bytes, static_cast<std::uint32_t>(54 + stride * height), 4);
    PutLe(bytes, 0, 4);
    PutLe(bytes, 54, 4);
    PutLe(bytes, 40, 4);
    PutLe(bytes, static_cast<std::uint32_t>(width), 4);
    PutLe(bytes, static_cast<std::uint32_t>(height), 4);
    PutLe(bytes, 1, 2);
    PutLe(bytes, 24, 2);
    for (int i = 0; i < 6; ++i)
        PutLe(bytes, 0, 4);
    for (int row = 0; row < height; ++row)
    {
        for (int x = 0; x < width; ++x)
            bytes += "\x20\x40\x80";
        bytes += std::string(static_cast<size_t>(stride - width * 3), '\0');
    }
    return bytes;
}

Command Single(Command_Type type)
{
    Command command;
    command.set_type(type);
    return command;
}

class ApplicationCommands : public testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("SDL_AUDIODRIVER", "dummy", 0);
        // The beep's Scroll Lock presses must reach no X server that other tests share.
        if (const char* display = std::getenv("DISPLAY"))
            m_savedDisplay = display;
        ::setenv("DISPLAY", ":0.mox-no-such-server", 1);
        ::setenv("XDG_RUNTIME_DIR", m_root.c_str(), 1);
        ::setenv("MOX_RECORD_FILE", (m_root / "starts").c_str(), 1);
        fs::create_directories(m_root / "bin");
        fs::copy_file(MOX_START_RECORDER, m_root / "bin" / "MoxDisplayClient");
        MoxWixo::CWixoImageCache::CreateInstance();
    }
    void TearDown() override
    {
        MoxWixo::CWixoImageCache::DestroyInstance();
        if (m_savedDisplay.empty())
            ::unsetenv("DISPLAY");
        else
            ::setenv("DISPLAY", m_savedDisplay.c_str(), 1);
    }
    size_t Starts()
    {
        std::ifstream in(m_root / "starts");
        size_t lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        return lines;
    }

    MoxPlatform::Testing::TestFolder m_folder;
    const fs::path m_root = m_folder.Path();
    std::string m_savedDisplay;
    std::atomic<int> m_closes{0};
    CSelfUpdater m_updater{Utf8ToWide((m_root / "bin" / "MoxDisplayClient").string()),
                           {"MoxDisplayClient", "/r", "/srv/x"},
                           [this] { ++m_closes; }};
    CSoundPlayer m_sound;
    CEventThread<CWorkerThread::IJob> m_worker{true};
    CKeypadBeeper m_beeper{m_worker};
};

TEST_F(ApplicationCommands, ABatchPlaysItsSoundAndLeavesTheWindowCommandsAlone)
{
    CApplicationCommands commands(
        {&m_updater, &m_sound, &m_beeper, 0x2004, Utf8ToWide((m_root / "bin" / "MoxBeep.wav").string())});
    Command batch = Single(Command_Type_BATCH);
    *batch.mutable_batch()->add_commands() = Single(Command_Type_PLAY_SOUND_COMMAND);
    Command window = Single(Command_Type_CREATE_WINDOW);
    window.mutable_create_window()->set_width(1024);
    *batch.mutable_batch()->add_commands() = window;
    *batch.mutable_batch()->add_commands() = Single(Command_Type_PLAY_SOUND_COMMAND);
    EXPECT_TRUE(commands.Process(batch));
    EXPECT_TRUE(m_sound.IsPlaying());
    EXPECT_EQ(m_sound.GetCurrentSound(), L""); // no MoxBeep.wav: the built-in sound
    EXPECT_TRUE(m_beeper.IsBeepPending());     // one beep for both sounds
    EXPECT_FALSE(commands.Process(window));    // the window's own kind: not ours
    EXPECT_TRUE(Eventually([&] { return !m_beeper.IsBeepPending(); }));

    // On the maker's model 0x1002 the command only beeps the keypad.
    m_sound.Stop();
    CApplicationCommands keypadOnly({nullptr, &m_sound, &m_beeper, 0x1002, L"/nonexistent/MoxBeep.wav"});
    EXPECT_TRUE(keypadOnly.Process(Single(Command_Type_PLAY_SOUND_COMMAND)));
    EXPECT_FALSE(m_sound.IsPlaying());
    EXPECT_TRUE(m_beeper.IsBeepPending());
}

TEST_F(ApplicationCommands, RestartTwiceInOneBatchStartsExactlyOneNewInstance)
{
    CLogRecorder log;
    CApplicationCommands commands({&m_updater, nullptr, nullptr, 0, L""});
    Command batch = Single(Command_Type_BATCH);
    *batch.mutable_batch()->add_commands() = Single(Command_Type_RESTART_APPLICATION);
    *batch.mutable_batch()->add_commands() = Single(Command_Type_RESTART_APPLICATION);
    EXPECT_TRUE(commands.Process(batch));
    EXPECT_TRUE(log.WaitFor(L"A new instance has already been started; restart ignored"));
    EXPECT_TRUE(log.Has(L"Processing RestartApplication command..."));
    EXPECT_EQ(m_closes.load(), 1);
    ASSERT_TRUE(Eventually([&] { return Starts() == 1; }));
    EXPECT_TRUE(m_updater.HoldsUpdateMutex());
}

TEST_F(ApplicationCommands, ImagesAreLoadedReplacedAndUnloadedByName)
{
    CLogRecorder log;
    CApplicationCommands commands({});
    MoxWixo::CWixoImageCache& cache = *MoxWixo::CWixoImageCache::GetInstance();
    auto load = [&](const std::string& name, const std::string& data) {
        Command command = Single(Command_Type_LOAD_IMAGE);
        command.mutable_load_image()->set_name(name);
        command.mutable_load_image()->set_data(data);
        return commands.Process(command);
    };
    EXPECT_TRUE(load("K\xC3\xBC"
                     "che.bmp",
                     Bmp(3, 2)));
    ASSERT_NE(cache.GetImage(L"K\u00fcche.bmp"), nullptr);
    EXPECT_EQ(cache.GetImage(L"K\u00fcche.bmp")->GetWidth(), 3);
    EXPECT_TRUE(load("K\xC3\xBC"
                     "che.bmp",
                     Bmp(5, 4))); // the same name: replaced
    EXPECT_EQ(cache.GetImage(L"K\u00fcche.bmp")->GetWidth(), 5);

    EXPECT_TRUE(load("broken", "not an image"));
    EXPECT_TRUE(log.WaitFor(L"Failed to create image broken"));
    EXPECT_EQ(cache.GetImage(L"broken"), nullptr);
    EXPECT_TRUE(load("", Bmp(1, 1)));
    EXPECT_TRUE(log.WaitFor(L"Failed to add image "));

    Command unload = Single(Command_Type_UNLOAD_IMAGE);
    unload.mutable_unload_image()->set_name("K\xC3\xBC"
                                            "che.bmp");
    EXPECT_TRUE(commands.Process(unload));
    EXPECT_EQ(cache.GetImage(L"K\u00fcche.bmp"), nullptr);
}

TEST_F(ApplicationCommands, ExternalProgramsRunWithoutAShell)
{
    CLogRecorder log;
    CApplicationCommands commands({});
    Command command = Single(Command_Type_EXTERNAL_PROGRAM);
    command.mutable_external_program()->set_application_name((m_root / "bin" / "MoxDisplayClient").string());
    command.mutable_external_program()->set_command_line("\"a b\" $(c) *");
    EXPECT_TRUE(commands.Process(command));
    ASSERT_TRUE(Eventually([&] { return Starts() == 1; }));
    std::ifstream in(m_root / "starts");
    std::string line;
    std::getline(in, line);
    EXPECT_NE(line.find(" args=[a b][$(c)][*] fds=0"), std::string::npos) << line;

    command.mutable_external_program()->set_application_name("mox-no-such-program");
    EXPECT_TRUE(commands.Process(command)); // handled, though it failed
    EXPECT_TRUE(log.WaitFor(L"External program command failed, error=0x2, application name='mox-no-such-program'"));
}

} // namespace

namespace
{

// Records the application's kinds it is handed, in order, instead of carrying them out.
class CRecordingApplicationCommands : public CApplicationCommands
{
public:
    CRecordingApplicationCommands() : CApplicationCommands(CServices{}) {}
    using CApplicationCommands::Process;
    bool Process(const RestartApplicationCommand&) override { return Note("restart"); }
    bool Process(const ExternalProgramCommand&) override { return Note("program"); }
    bool Process(const UnloadImageCommand& command) override { return Note("unload:" + command.name()); }
    bool Process(const LoadImageCommand& command) override { return Note("load:" + command.name()); }
    bool Process(const PlaySoundCommand&) override { return Note("sound"); }
    std::vector<std::string> seen;

private:
    bool Note(std::string what)
    {
        seen.push_back(std::move(what));
        return true;
    }
};

// The window's side: records the window's kinds it is handed.
class CRecordingWindowCommands : public MoxWixo::CCommandProcessor
{
public:
    using MoxWixo::CCommandProcessor::Process;
    bool Process(const SetTabTextCommand& command) override { return Note("tab:" + command.text()); }
    bool Process(const CreateWindowCommand&) override { return Note("window"); }
    bool Process(const ActivateTabCommand&) override { return Note("activate"); }
    std::vector<std::string> seen;

private:
    bool Note(std::string what)
    {
        seen.push_back(std::move(what));
        return true;
    }
};

Command Named(Command_Type type, const std::string& name)
{
    Command command = Single(type);
    if (type == Command_Type_LOAD_IMAGE)
        command.mutable_load_image()->set_name(name);
    else if (type == Command_Type_UNLOAD_IMAGE)
        command.mutable_unload_image()->set_name(name);
    else if (type == Command_Type_SET_TAB_TEXT)
        command.mutable_set_tab_text()->set_text(name);
    return command;
}

Command Batch(std::initializer_list<Command> commands)
{
    Command batch = Single(Command_Type_BATCH);
    for (const Command& command : commands)
        *batch.mutable_batch()->add_commands() = command;
    return batch;
}

} // namespace

// One walk of a received command: the application's commands run once each, in order, during the
// walk; the window is handed the others once each, in order, flattened into one batch.
TEST(ApplicationCommandsWalk, EachCommandOfABatchRunsOnceOnItsOwnSideInOrder)
{
    Command deep = Batch({Single(Command_Type_PLAY_SOUND_COMMAND), Named(Command_Type_SET_TAB_TEXT, "deep")});
    for (int i = 0; i < MoxWixo::kMaxBatchNesting; ++i)
        deep = Batch({deep});
    struct Case
    {
        const char* name;
        Command received;
        std::vector<std::string> application;
        std::vector<std::string> window;
        bool windowGetsTheCommandItself;
    };
    const Case cases[] = {
        {"a nested batch of both sides",
         Batch({Named(Command_Type_LOAD_IMAGE, "a"), Single(Command_Type_CREATE_WINDOW),
                Batch({Single(Command_Type_PLAY_SOUND_COMMAND), Named(Command_Type_SET_TAB_TEXT, "t"),
                       Batch({Single(Command_Type_RESTART_APPLICATION)})}),
                Named(Command_Type_UNLOAD_IMAGE, "a"), Named(Command_Type_SET_TAB_TEXT, "u"),
                Single(Command_Type_ACTIVATE_TAB)}),
         {"load:a", "sound", "restart", "unload:a"},
         {"window", "tab:t", "tab:u", "activate"},
         false},
        {"a batch of the application's only", Batch({Single(Command_Type_PLAY_SOUND_COMMAND)}), {"sound"}, {}, false},
        {"a single command of the window's", Named(Command_Type_SET_TAB_TEXT, "s"), {}, {"tab:s"}, true},
        {"a single command of the application's", Named(Command_Type_LOAD_IMAGE, "b"), {"load:b"}, {}, false},
        {"a batch nested too deeply", deep, {}, {}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CRecordingApplicationCommands application;
        Command received = c.received;
        std::unique_ptr<Command> share = application.TakeWindowCommands(received);
        EXPECT_EQ(application.seen, c.application);
        ASSERT_NE(share, nullptr) << "the window is handed one command for every received one";
        if (c.windowGetsTheCommandItself)
        {
            EXPECT_NE(share->type(), Command_Type_BATCH);
        }
        else
        {
            ASSERT_EQ(share->type(), Command_Type_BATCH);
            for (const Command& inner : share->batch().commands())
                EXPECT_NE(inner.type(), Command_Type_BATCH) << "the window's share is flat";
        }
        CRecordingWindowCommands window;
        window.Process(*share);
        EXPECT_EQ(window.seen, c.window);
        EXPECT_TRUE(application.seen == c.application) << "the window's side ran nothing of the application's";
    }
}
