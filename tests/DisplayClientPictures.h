#pragma once
// What the tests of pictures shown by the whole client share: PNG files of one colour (others are
// made row by row by the stand-in's MakePngByRows), a station started against a stand-in with a
// folder of pictures of its own, the batch that shows pictures in boxes of one compositor over
// the whole screen with other elements beside them, and what the station does meanwhile: how
// long a key takes to reach the server, and how much processor time the client spends, beside
// what a decode of a picture takes here.
//
// Include it after gtest (it includes DisplayClientFixture.h).

#include "DisplayClientFixture.h"

#include "MoxWIXO/WixoCommands.h"
#include "platform/ResidentSetTestSupport.h"
#include "window/GraphicImage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace DisplayClientTest
{

// A PNG file of one colour (0xRRGGBB), with an alpha channel or without.
inline std::string OneColourPng(std::uint32_t rgb, bool alpha, int width, int height)
{
    const int channels = alpha ? 4 : 3;
    return WixoTest::MakePngByRows(width, height, alpha, 9, [&](int y, char* row) {
        for (int x = 0; y == 0 && x < width; ++x)
        {
            char* pixel = row + std::size_t(x) * channels;
            pixel[0] = char(rgb >> 16);
            pixel[1] = char(rgb >> 8);
            pixel[2] = char(rgb);
            if (alpha)
                pixel[3] = char(0xFF);
        }
    });
}

// The processor time the process has spent, user and system, in seconds; negative when it cannot
// be read.
inline double CpuSeconds(pid_t pid)
{
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // After the name: the state (field 3) ... utime (14), stime (15), in clock ticks.
    const char* field = stat.c_str() + close + 2;
    for (int number = 3; number < 14 && field != nullptr; ++number)
        if ((field = std::strchr(field, ' ')) != nullptr)
            ++field;
    if (field == nullptr)
        return -1;
    char* end = nullptr;
    const double user = std::strtod(field, &end);
    const double system = std::strtod(end, nullptr);
    return (user + system) / double(::sysconf(_SC_CLK_TCK));
}

// The state of the process as /proc gives it ('R', 'S', 'Z' for one that has ended and was not yet
// waited for, whose processor time can still be read...); 0 when it cannot be read.
// The state in a stat file of /proc (a process's, or one of its threads').
inline char StateInStat(const fs::path& statFile)
{
    const std::string stat = ReadAll(statFile);
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}
inline char ProcessState(pid_t pid)
{
    return StateInStat("/proc/" + std::to_string(pid) + "/stat");
}

// Whether every thread of the process is stopped (SIGSTOP). A stop sent to a process of several
// threads is taken by one of them, which then stops the others: until it has run, on a busy
// machine a while, the others go on (the stand-in's reader of its control lines took a line sent
// after the stop, and acted on it).
inline bool EveryThreadStopped(pid_t pid)
{
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    bool any = false;
    for (const fs::directory_entry& task : fs::directory_iterator(tasks, error))
    {
        if (StateInStat(task.path() / "stat") != 'T')
            return false;
        any = true;
    }
    return any && !error;
}

// The processor time this thread has spent, in seconds.
inline double ThreadCpuSeconds()
{
    timespec spent{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
    return double(spent.tv_sec) + double(spent.tv_nsec) / 1e9;
}

// The processor time this thread takes to decode the file with the decoder the station's pictures
// go through, built as the client's is: the work of one decode, the measure of what the client may
// do while a key or a change is on its way. Negative when the file does not decode.
inline double DecodeProcessorSeconds(const std::string& file)
{
    const double start = ThreadCpuSeconds();
    const bool decoded = CGraphicImage::FromBytes(file.data(), std::int64_t(file.size())) != nullptr;
    return decoded ? ThreadCpuSeconds() - start : -1;
}

class DisplayClientPictureStation : public DisplayClient
{
protected:
    // The ground the pictures' boxes lie on (0xRRGGBB), where no picture is drawn.
    static constexpr std::uint32_t kGround = 0x101010;

    // The stand-in serving the pictures of m_serverRoot (none yet) and the station connected to
    // it, its page painted: what the client holds then is measured, and its peak starts anew.
    void StartWithoutPictures()
    {
        fs::create_directories(m_serverRoot / "Images");
        fs::create_directories(m_serverRoot / "Fonts");
        m_server = std::make_unique<CStandIn>(std::vector<std::string>{
            "--listen", "127.0.0.1", "--root", m_serverRoot.string(), "--set", "update-interval=600"});
        ASSERT_NE(m_server->Port(), 0);
        WriteStationOfServer();
        WriteSettingsFile("Critical|General|Network", "<Mode>Full</Mode>");
        if (m_launcher.empty())
            m_client = StartClient();
        else
        {
            std::vector<std::string> arguments(m_launcher.begin() + 1, m_launcher.end());
            arguments.push_back(m_executable);
            arguments.push_back(m_root.string());
            m_client = StartClient(arguments, m_launcher.front());
        }
        ASSERT_TRUE(WaitForMainWindow());
        ASSERT_GE(m_server->WaitEvent("ws-open", 0, 60s), 0);
        std::this_thread::sleep_for(1s); // the station page is painted
        m_before = Platform::Test::ResidentBytes("VmRSS", m_client);
        m_peakReset = Platform::Test::ResetPeakResident(m_client);
    }
    // The stand-in closes the connection with 1000: the station comes back with a new bootstrap (a
    // POST of its client information, answered with a manifest of what the folder of pictures holds
    // now) and is online again. A station that gave up its connection by itself meanwhile (its
    // server silent for 6 s, as a busy machine or a held stand-in makes it) reopens its WebSocket
    // with the manifest it had, and the close may reach only the connection it gave up: such a
    // reopened connection, one with no POST between the close and its opening, or one opened as
    // the close was taken, is closed again, until a new bootstrap follows a close. False when the
    // station did not come back in time.
    bool Reconnect(std::chrono::milliseconds limit = 120s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const auto left = [&] {
            return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     deadline - std::chrono::steady_clock::now()));
        };
        const int manifests = CountMessages("Client manifest received");
        for (;;)
        {
            // The stand-in takes its lines in order: what follows the echo followed the close.
            const std::string marker = "reconnect " + std::to_string(m_server->Events().size());
            m_server->Control("close 1000");
            m_server->Control("echo " + marker);
            const int closed = m_server->WaitFor(
                [&](const Json::Value& e) { return e["e"] == "echo" && e["text"] == marker; }, 0, left());
            if (closed < 0)
                return false;
            // The station's own reopening may also have been recorded before the marker: the
            // stand-in's threads record it while the close is taken, and the close then reached
            // only the connection the station gave up. Nothing after the marker for 20 s: the
            // station is online on such a connection, which the next close reaches.
            const int next = m_server->WaitFor(
                [](const Json::Value& e) {
                    return e["e"] == "ws-open" ||
                           (e["e"] == "request" && e["method"] == "POST" && e["target"] == "/WIXO/ClientInfo/");
                },
                std::size_t(closed), std::min<std::chrono::milliseconds>(left(), 20s));
            if (next < 0 && left() > 0ms)
                continue;
            if (next < 0)
                return false;
            if (m_server->At(next)["e"] == "ws-open")
                continue; // the station's own reopening, with the manifest it had
            if (m_server->WaitEvent("ws-open", std::size_t(next), left()) < 0)
                return false;
            // The stand-in's side of the handshake is done before the station has read the answer:
            // until the station says it is connected after the new manifest, it is offline, and
            // drops the keys pressed.
            return Eventually(
                [&] {
                    int received = 0;
                    std::string last;
                    for (const std::string& message : LogMessages())
                        if (message == "Client manifest received" || message == "Client Connected" ||
                            message == "Client disconnected")
                        {
                            received += message == "Client manifest received";
                            last = message;
                        }
                    return received > manifests && last == "Client Connected";
                },
                left());
        }
    }
    void Send(const MoxWixo::Protobuf::Command& command)
    {
        m_server->Control("send " + WixoTest::ToHex(MoxWixo::SerializeCommand(command)));
    }
    // A batch that shows a window of one compositor over the whole screen, the boxes of the
    // pictures stretched (or centred) to their places on the ground.
    struct Box
    {
        std::string picture;
        int x, y, width, height;
        bool centred = false;
    };
    static std::unique_ptr<MoxWixo::Protobuf::Command>
    ShowPictures(const std::vector<Box>& boxes, std::unique_ptr<MoxWixo::Protobuf::Command> batch = {})
    {
        using MoxWixo::Protobuf::BackgroundSettings;
        using MoxWixo::Protobuf::Command;
        using MoxWixo::Protobuf::LayoutElement;
        if (!batch)
        {
            batch = std::make_unique<Command>();
            batch->set_type(Command::BATCH);
        }
        auto* window = MoxWixo::AddCommand<MoxWixo::Protobuf::CreateWindowCommand>(*batch->mutable_batch());
        window->set_width(1024);
        window->set_height(768);
        window->add_tabs()->set_id(1);
        window->mutable_tab_control_settings()->set_tab_height(0);
        auto* compositor = MoxWixo::AddCommand<MoxWixo::Protobuf::CreateCompositorCommand>(*batch->mutable_batch());
        compositor->set_tab_id(1);
        compositor->set_compositor_id(1);
        compositor->set_width(1024);
        compositor->set_height(768);
        LayoutElement* root = compositor->mutable_root_element();
        root->set_type(LayoutElement::BOX);
        root->set_layout_mode(LayoutElement::FIXED);
        root->set_width(1024);
        root->set_height(768);
        root->mutable_background()->set_style(BackgroundSettings::SOLID);
        root->mutable_background()->add_colors(0x00101010);
        for (std::size_t i = 0; i < boxes.size(); ++i)
        {
            LayoutElement* image = root->add_children();
            image->set_type(LayoutElement::IMAGE);
            image->set_id(10 + int(i));
            image->set_layout_mode(LayoutElement::FIXED);
            image->set_x(boxes[i].x);
            image->set_y(boxes[i].y);
            image->set_width(boxes[i].width);
            image->set_height(boxes[i].height);
            image->mutable_image()->set_style(BackgroundSettings::IMAGE);
            image->mutable_image()->set_image_name(boxes[i].picture);
            image->mutable_image()->set_image_display_style(boxes[i].centred ? BackgroundSettings::CENTER
                                                                             : BackgroundSettings::STRETCH);
        }
        return batch;
    }
    // An element at a fixed place.
    static MoxWixo::Protobuf::LayoutElement Fixed(int id, MoxWixo::Protobuf::LayoutElement::Type type, int x, int y,
                                                  int width, int height)
    {
        MoxWixo::Protobuf::LayoutElement element;
        element.set_type(type);
        element.set_id(id);
        element.set_layout_mode(MoxWixo::Protobuf::LayoutElement::FIXED);
        element.set_x(x);
        element.set_y(y);
        element.set_width(width);
        element.set_height(height);
        return element;
    }
    // A box of one colour (a COLORREF, 0x00BBGGRR) at a fixed place.
    static MoxWixo::Protobuf::LayoutElement SolidBox(int id, int x, int y, int width, int height,
                                                     std::uint32_t colorRef)
    {
        MoxWixo::Protobuf::LayoutElement box = Fixed(id, MoxWixo::Protobuf::LayoutElement::BOX, x, y, width, height);
        box.mutable_background()->set_style(MoxWixo::Protobuf::BackgroundSettings::SOLID);
        box.mutable_background()->add_colors(colorRef);
        return box;
    }
    // Adds the element to the root of the batch's last compositor (ShowPictures); its place there,
    // null for a batch without a compositor.
    static MoxWixo::Protobuf::LayoutElement* AddToShown(MoxWixo::Protobuf::Command& batch,
                                                        const MoxWixo::Protobuf::LayoutElement& element)
    {
        MoxWixo::Protobuf::LayoutElement* root = nullptr;
        for (MoxWixo::Protobuf::Command& command : *batch.mutable_batch()->mutable_commands())
            if (command.has_create_compositor())
                root = command.mutable_create_compositor()->mutable_root_element();
        if (root == nullptr)
            return nullptr;
        *root->add_children() = element;
        return root->mutable_children(root->children_size() - 1);
    }
    // The server changes an element of the shown compositor to the one given (same id).
    void Update(const MoxWixo::Protobuf::LayoutElement& element)
    {
        MoxWixo::Protobuf::Command update;
        auto* modify = MoxWixo::SetCommand<MoxWixo::Protobuf::ModifyElementCommand>(update);
        modify->set_operation(MoxWixo::Protobuf::ModifyElementCommand::UPDATE_ELEMENT);
        modify->set_tab_id(1);
        modify->set_compositor_id(1);
        modify->set_element_id(element.id());
        *modify->mutable_updated_element() = element;
        Send(update);
    }
    // A key pressed on the station, until its keyboard event reached the stand-in: the seconds
    // that took, by the stand-in's clock; negative when it did not come within 30 s.
    double KeyToServer()
    {
        const std::size_t from = m_server->Events().size();
        const double pressed = WixoTest::Now();
        PressKey(XK_a);
        const int key = m_server->WaitFor(
            [](const Json::Value& e) {
                MoxWixo::Protobuf::Command command;
                return e["e"] == "ws-binary" &&
                       MoxWixo::ParseCommand(WixoTest::FromHex(e["hex"].asString()), command) &&
                       command.type() == MoxWixo::Protobuf::Command::KEYBOARD_EVENT_COMMAND;
            },
            from, 30s);
        return key < 0 ? -1.0 : m_server->At(key)["t"].asDouble() - pressed;
    }
    // Adds a load-image command of the file under the name to the batch.
    static void AddLoadImage(MoxWixo::Protobuf::Command& batch, const std::string& name, const std::string& file)
    {
        auto* load = MoxWixo::AddCommand<MoxWixo::Protobuf::LoadImageCommand>(*batch.mutable_batch());
        load->set_name(name);
        load->set_data(file);
    }
    // How many lines of the log carry the message.
    int CountMessages(const std::string& message)
    {
        int count = 0;
        for (const std::string& logged : LogMessages())
            count += logged == message;
        return count;
    }

    const fs::path m_serverRoot = m_folder.Path() / "server";
    // A program and its arguments that start the client in its place, followed by the client's
    // path and its data root (the program execs the client, keeping its process); none: the
    // client itself.
    std::vector<std::string> m_launcher;
    pid_t m_client = 0;
    std::size_t m_before = 0;
    bool m_peakReset = false;
};

} // namespace DisplayClientTest
