#pragma once
// What the tests of the whole display client share: the real executable started as a station on
// an Xvfb of the test's own, in a folder of its own (data root, product folder, lock files), with
// the station's files written as a station's installer writes them, against the project's
// stand-in display server; its log read back, its window found and its pixels read on a
// connection of the test's own, keys and clicks sent through XTest.
//
// Include it after gtest (Xlib's macros would rename what gtest declares).

#include <gtest/gtest.h>

#include "ClientEnds.h"
#include "WixoStandIn.h"

#include "MoxWIXO/WixoCommands.h"
#include "common/StringUtils.h"
#include "platform/Sanitizers.h"
#include "platform/TestFolder.h"
#include "platform/WindowTestSupport.h"

#include <json/json.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace DisplayClientTest
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using WixoTest::CStandIn;

const std::string kShuttingDown = "---------- MoxDisplayClient Shutting Down ----------";

// What could be read of a file: a /proc entry of a process that has just ended fails its read with
// ESRCH, and gives nothing.
using MoxDisplayClientTesting::ReadAll;

// Written as the station's tools write them: UTF-16LE with a byte-order mark.
inline void WriteUtf16File(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::string bytes("\xFF\xFE", 2);
    for (char32_t c : Utf8ToWide(text))
    {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One line of the log file: its process id and level, and the message.
struct CLogLine
{
    std::string time; // local, as the log writes it
    std::string process;
    std::string level;
    std::string message;
};

// The lines of the log file, decoded from UTF-16LE; the message is everything after the seventh comma.
inline std::vector<CLogLine> LogLines(const fs::path& log)
{
    const std::string bytes = ReadAll(log);
    if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0)
        return {};
    const std::string text = WideToUtf8(Utf16LeToWide(bytes.substr(2)));
    std::vector<CLogLine> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    {
        std::vector<std::size_t> commas;
        for (std::size_t field = at; commas.size() < 7;)
        {
            field = text.find(',', field);
            if (field == std::string::npos || field > end)
                break;
            commas.push_back(field++);
        }
        if (commas.size() < 7)
            continue;
        lines.push_back({text.substr(at, commas[0] - at), text.substr(commas[0] + 1, commas[1] - commas[0] - 1),
                         text.substr(commas[2] + 1, commas[3] - commas[2] - 1),
                         text.substr(commas[6] + 1, end - commas[6] - 1)});
    }
    return lines;
}

// Whether the build judges absolute times (a latency, a stop): the plain one only. Under the
// sanitizers the instrumentation and the load of their legs move them; there a test judges what
// load cannot move: the outcome, an order or a count, or the work done beside the same work
// measured in the same run.
constexpr bool kTimesJudged = !MOX_ADDRESS_SANITIZER && !MOX_THREAD_SANITIZER;

inline bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// 0xRRGGBB of a COLORREF (0x00BBGGRR).
constexpr std::uint32_t RgbOf(std::uint32_t colorRef)
{
    return ((colorRef & 0xFF) << 16) | (colorRef & 0xFF00) | ((colorRef >> 16) & 0xFF);
}

class DisplayClient : public testing::Test
{
protected:
    explicit DisplayClient(const std::string& screen = "1024x768x24") : m_screen(screen) {}

    void SetUp() override
    {
        // Instances the client starts (restarts, updates) become ours when it ends, so their exit
        // is seen and they are never left behind.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        m_xserver = std::make_unique<Platform::Test::PrivateXServer>(m_screen);
        ASSERT_FALSE(m_xserver->Name().empty()) << "Xvfb did not start";
        m_reader = XOpenDisplay(m_xserver->Name().c_str());
        ASSERT_NE(m_reader, nullptr);
        fs::create_directories(m_root);
        m_executable = fs::canonical(MOX_CLIENT).string();
        m_clientExecutables.push_back(m_executable);
    }
    void TearDown() override
    {
        m_clients.StopAll();
        // Instances that clients started and that outlived them are ours now (subreaper).
        for (pid_t pid : AdoptedClients())
            m_clients.Stop(pid);
        m_clients.JudgeStandardErrors();
        // A failed test shows the end of what the client logged: a run on a busy machine that
        // failed there can be read from its output alone.
        if (HasFailure())
        {
            const std::vector<CLogLine> lines = Log();
            const std::size_t from = lines.size() > 40 ? lines.size() - 40 : 0;
            std::printf("the client's log, its last %zu lines:\n", lines.size() - from);
            // Quoted ("| "), as what another process wrote: a fault's text in it is not the run's.
            // With the time of each line: a test that waits for a line reads the order of events.
            for (std::size_t i = from; i < lines.size(); ++i)
                std::printf("  | %s %s %s\n", lines[i].time.c_str(), lines[i].process.c_str(),
                            lines[i].message.c_str());
            // And what the stand-in saw last, with its times (seconds of its clock).
            if (m_server)
            {
                const std::vector<Json::Value> events = m_server->Events();
                const std::size_t first = events.size() > 30 ? events.size() - 30 : 0;
                std::printf("the stand-in's events, its last %zu:\n", events.size() - first);
                Json::StreamWriterBuilder compact;
                compact["indentation"] = "";
                for (std::size_t i = first; i < events.size(); ++i)
                {
                    std::string text = Json::writeString(compact, events[i]);
                    if (text.size() > 200)
                        text = text.substr(0, 197) + "...";
                    std::printf("  | %s\n", text.c_str());
                }
            }
        }
        m_server.reset();
        if (m_reader)
            XCloseDisplay(m_reader);
        m_xserver.reset();
    }

    // Our children that run a client executable (the build's, or a copy the test made).
    std::vector<pid_t> AdoptedClients()
    {
        std::vector<pid_t> clients;
        for (const MoxDisplayClientTesting::ChildProcess& child : MoxDisplayClientTesting::ChildProcesses())
        {
            // One that has ended has no executable to read any more: its name tells.
            std::error_code error;
            const std::string exe = fs::read_symlink("/proc/" + std::to_string(child.pid) + "/exe", error).string();
            for (const std::string& client : m_clientExecutables)
                if (child.state == 'Z' ? child.name == fs::path(client).filename().string().substr(0, 15)
                                       : !error && exe.rfind(client, 0) == 0)
                {
                    clients.push_back(child.pid);
                    break;
                }
        }
        return clients;
    }

    // The stand-in with the demo content folder.
    void StartServer(std::vector<std::string> arguments = {})
    {
        arguments.insert(arguments.begin(),
                         {"--listen", "127.0.0.1", "--root", std::string(MOX_SOURCE_DIR) + "/tools/demo"});
        m_server = std::make_unique<CStandIn>(arguments);
        ASSERT_NE(m_server->Port(), 0);
    }

    void WriteNetworkFile(int stationId, const std::string& ipAddress, int port,
                          const std::vector<std::pair<std::string, std::string>>& servers)
    {
        std::string roles;
        for (const auto& [product, address] : servers)
            roles += "<NetworkConfiguration><Product>" + product + "</Product><IPAddress>" + address +
                     "</IPAddress></NetworkConfiguration>";
        WriteUtf16File(m_root / "Data" / "TessaweaveNetwork.xml",
                       "<?xml version=\"1.0\" encoding=\"utf-16\" ?>\n<TessaweaveNetwork.xml><Header><FileVersion>1.0"
                       "</FileVersion></Header><DetailData><StationId>" +
                           std::to_string(stationId) + "</StationId><IPAddress>" + ipAddress +
                           "</IPAddress><BasePort>" + std::to_string(port) + "</BasePort><NetworkConfigurations>" +
                           roles + "</NetworkConfigurations></DetailData></TessaweaveNetwork.xml>\n");
    }
    // A station of the stand-in: station 7 on the loopback address.
    void WriteStationOfServer()
    {
        WriteNetworkFile(7, "127.0.0.1", m_server->Port(), {{"PrimaryKitchen", "127.0.0.1"}});
    }

    void WriteSettingsFile(const std::string& logLevel, const std::string& window)
    {
        WriteUtf16File(m_root / "Data" / "MoxDisplayClient.xml",
                       "<?xml version=\"1.0\" encoding=\"utf-16\" ?>\n<MoxDisplayClient.xml><Header><FileVersion>1.0"
                       "</FileVersion></Header><DetailData><LogLevel>" +
                           logLevel + "</LogLevel><Window>" + window +
                           "</Window></DetailData></MoxDisplayClient.xml>\n");
    }

    // The client with the data root as its argument, on the test's X server.
    pid_t StartClient(std::vector<std::string> arguments = {}, std::string executable = {})
    {
        if (executable.empty())
            executable = m_executable;
        if (arguments.empty())
            arguments.push_back(m_root.string());
        arguments.insert(arguments.begin(), executable);
        // The test's own entries first; each name once.
        std::vector<std::string> environment = m_environment;
        const auto add = [&](const std::string& entry) {
            const std::size_t name = entry.find('=') + 1;
            if (std::none_of(environment.begin(), environment.end(),
                             [&](const std::string& e) { return e.compare(0, name, entry, 0, name) == 0; }) &&
                std::none_of(m_unsetEnvironment.begin(), m_unsetEnvironment.end(),
                             [&](const std::string& unset) { return entry.compare(0, name, unset + '=') == 0; }))
                environment.push_back(entry);
        };
        add("DISPLAY=" + m_xserver->Name());
        add("PROGRAMDATA=" + (m_folder.Path() / "programdata").string());
        add("XDG_RUNTIME_DIR=" + m_folder.Path().string());
        add("SDL_AUDIODRIVER=dummy");
        for (char** e = environ; *e != nullptr; ++e)
            add(*e);
        std::vector<char*> argv, envp;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        return m_clients.Start(argv.data(), envp.data());
    }
    // The exit status (1000 + signal for a signal), or nullopt when it did not end in time; an end
    // other than the one expected fails the test (ClientEnds.h).
    std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds limit = 30s, int expected = 0)
    {
        return m_clients.WaitExit(pid, limit, expected);
    }

    std::vector<CLogLine> Log() { return LogLines(m_root / "Log" / "MoxDisplayClient.log"); }
    // How many lines of one client's run carry the message.
    int CountLogged(pid_t client, const std::string& message)
    {
        const std::vector<CLogLine> lines = Log();
        return int(std::count_if(lines.begin(), lines.end(), [&](const CLogLine& line) {
            return line.process == std::to_string(client) && line.message == message;
        }));
    }
    std::vector<std::string> LogMessages()
    {
        std::vector<std::string> messages;
        for (const CLogLine& line : Log())
            messages.push_back(line.message);
        return messages;
    }
    bool Logged(const std::string& message)
    {
        for (const std::string& m : LogMessages())
            if (m == message)
                return true;
        return false;
    }
    bool WaitLogged(const std::string& message, std::chrono::milliseconds limit = 30s)
    {
        return Eventually([&] { return Logged(message); }, limit);
    }

    // The client's main window, found by its class among the screen's top-level windows.
    ::Window FindMainWindow()
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        ::Window found = 0;
        if (!XQueryTree(m_reader, DefaultRootWindow(m_reader), &root, &parent, &children, &count))
            return 0;
        for (unsigned i = 0; i < count && found == 0; ++i)
        {
            XClassHint hint{};
            if (XGetClassHint(m_reader, children[i], &hint))
            {
                if (hint.res_class != nullptr && std::string(hint.res_class) == "MOXDISPLAYCLIENT")
                    found = children[i];
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        XFree(children);
        return found;
    }
    bool WaitForMainWindow()
    {
        return Eventually([&] { return (m_window = FindMainWindow()) != 0 && Viewable(); });
    }
    bool Viewable()
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(m_reader, m_window, &attributes) && attributes.map_state == IsViewable;
    }
    bool HasFocus()
    {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_reader, &focus, &revert);
        return focus == m_window;
    }
    std::string Title()
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(m_reader, m_window, XInternAtom(m_reader, "_NET_WM_NAME", False), 0, 1024, False,
                               XInternAtom(m_reader, "UTF8_STRING", False), &type, &format, &count, &after,
                               &data) == Success &&
            data != nullptr)
            title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    std::vector<std::string> WindowStates()
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<std::string> states;
        if (XGetWindowProperty(m_reader, m_window, XInternAtom(m_reader, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                               &type, &format, &count, &after, &data) == Success &&
            data != nullptr)
        {
            const Atom* atoms = reinterpret_cast<const Atom*>(data);
            for (unsigned long i = 0; i < count; ++i)
            {
                char* name = XGetAtomName(m_reader, atoms[i]);
                states.emplace_back(name != nullptr ? name : "");
                XFree(name);
            }
        }
        XFree(data);
        return states;
    }

    // What the screen shows, 0xRRGGBB.
    std::uint32_t Pixel(int x, int y)
    {
        XImage* image = XGetImage(m_reader, DefaultRootWindow(m_reader), x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return 0xFFFFFFFF;
        const std::uint32_t pixel = std::uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }
    bool WaitForPixel(int x, int y, std::uint32_t rgb, std::chrono::milliseconds limit = 30s)
    {
        return Eventually([&] { return Pixel(x, y) == rgb; }, limit);
    }
    // The number of pixels of the row's span that are the colour.
    int CountInRow(int y, int left, int right, std::uint32_t rgb)
    {
        XImage* image =
            XGetImage(m_reader, DefaultRootWindow(m_reader), left, y, unsigned(right - left), 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return 0;
        int count = 0;
        for (int x = 0; x < right - left; ++x)
            count += (std::uint32_t(XGetPixel(image, x, 0)) & 0xFFFFFF) == rgb;
        XDestroyImage(image);
        return count;
    }

    // The first and last x of the row's span that show the colour; false when none does.
    bool InkExtent(int y, int left, int right, std::uint32_t rgb, int& first, int& last)
    {
        XImage* image =
            XGetImage(m_reader, DefaultRootWindow(m_reader), left, y, unsigned(right - left), 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return false;
        first = last = -1;
        for (int x = 0; x < right - left; ++x)
            if ((std::uint32_t(XGetPixel(image, x, 0)) & 0xFFFFFF) == rgb)
            {
                if (first < 0)
                    first = left + x;
                last = left + x;
            }
        XDestroyImage(image);
        return first >= 0;
    }

    void PressKey(KeySym key)
    {
        const KeyCode code = XKeysymToKeycode(m_reader, key);
        XTestFakeKeyEvent(m_reader, code, True, CurrentTime);
        XTestFakeKeyEvent(m_reader, code, False, CurrentTime);
        XFlush(m_reader);
    }
    void Click(int x, int y)
    {
        XTestFakeMotionEvent(m_reader, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(m_reader, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_reader, 1, False, CurrentTime);
        XFlush(m_reader);
    }

    // The WIXO commands the stand-in received over the WebSocket, from event index `from` on.
    std::vector<MoxWixo::Protobuf::Command> ReceivedCommands(std::size_t from = 0)
    {
        std::vector<MoxWixo::Protobuf::Command> commands;
        const std::vector<Json::Value> events = m_server->Events();
        for (std::size_t i = from; i < events.size(); ++i)
        {
            if (events[i]["e"].asString() != "ws-binary")
                continue;
            MoxWixo::Protobuf::Command command;
            if (MoxWixo::ParseCommand(WixoTest::FromHex(events[i]["hex"].asString()), command))
                commands.push_back(command);
        }
        return commands;
    }

    // The stand-in's demo screen is up: the active tab's header colour at the strip's left end.
    bool WaitForDemoScreen(int x = 10, int y = 10) { return WaitForPixel(x, y, RgbOf(0xA06030)); }

    MoxPlatform::Testing::TestFolder m_folder;
    const fs::path m_root = m_folder.Path() / "station root";
    std::string m_screen;
    std::string m_executable;
    std::unique_ptr<Platform::Test::PrivateXServer> m_xserver;
    Display* m_reader = nullptr;
    ::Window m_window = 0;
    std::unique_ptr<CStandIn> m_server;
    // The clients started, judged at their end, their standard error in files of the test's folder.
    ClientEndsTest::CClientEnds m_clients{m_folder.Path()};
    std::vector<std::string> m_clientExecutables;
    // "NAME=value" entries the client gets in place of the test's own.
    std::vector<std::string> m_environment;
    // Names the client's environment goes without, the fixture's own entries among them.
    std::vector<std::string> m_unsetEnvironment;
};

} // namespace DisplayClientTest
