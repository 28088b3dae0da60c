#pragma once
// One private X server, one stand-in and one station folder for a benchmark run of the whole client
// (MOX_CLIENT): the station's network and settings files name the stand-in, the client runs on the
// private display with a data folder of its own, and the screen's pixels are read back.
//
// Include it after protobuf's headers: Xlib defines Status, a name they use.

#include "ClientProcess.h"
#include "WixoStandIn.h"

#include "platform/WindowTestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace BenchClient
{

class CBenchStation
{
public:
    // A folder made under the temporary folder with the name's prefix; standIn gets the folder,
    // may put the server's files in it, and gives the stand-in's arguments after its address.
    CBenchStation(const std::string& prefix, const std::function<std::vector<std::string>(const std::string&)>& standIn)
        : m_xserver("1024x768x24")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        m_folder = pattern;
        m_root = m_folder + "/station";
        std::filesystem::create_directories(m_root + "/Data");
        std::vector<std::string> arguments{"--listen", "127.0.0.1"};
        for (std::string& argument : standIn(m_folder))
            arguments.push_back(std::move(argument));
        m_reader = XOpenDisplay(m_xserver.Name().c_str());
        m_server = std::make_unique<WixoTest::CStandIn>(arguments);
        WriteUtf16(m_root + "/Data/TessaweaveNetwork.xml",
                   "<?xml version=\"1.0\" encoding=\"utf-16\" ?>\n<TessaweaveNetwork.xml><Header><FileVersion>1.0"
                   "</FileVersion></Header><DetailData><StationId>7</StationId><IPAddress>127.0.0.1</IPAddress>"
                   "<BasePort>" +
                       std::to_string(m_server->Port()) +
                       "</BasePort><NetworkConfigurations><NetworkConfiguration><Product>PrimaryKitchen</Product>"
                       "<IPAddress>127.0.0.1</IPAddress></NetworkConfiguration></NetworkConfigurations>"
                       "</DetailData></TessaweaveNetwork.xml>\n");
        WriteUtf16(m_root + "/Data/MoxDisplayClient.xml",
                   "<?xml version=\"1.0\" encoding=\"utf-16\" ?>\n<MoxDisplayClient.xml><Header><FileVersion>1.0"
                   "</FileVersion></Header><DetailData><LogLevel>Critical|General</LogLevel><Window><Mode>Full"
                   "</Mode></Window></DetailData></MoxDisplayClient.xml>\n");
    }
    ~CBenchStation()
    {
        Stop();
        m_server.reset();
        if (m_reader != nullptr)
            XCloseDisplay(m_reader);
        std::error_code ignored;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ignored);
    }
    CBenchStation(const CBenchStation&) = delete;
    CBenchStation& operator=(const CBenchStation&) = delete;

    bool Ready() const { return m_reader != nullptr && m_server && m_server->Port() != 0; }

    // Starts the client on the private display; its process, -1 when it could not be started.
    pid_t Start()
    {
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry = *e;
            if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("PROGRAMDATA=", 0) != 0 &&
                entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("SDL_AUDIODRIVER=", 0) != 0)
                environment.push_back(entry);
        }
        environment.push_back("DISPLAY=" + m_xserver.Name());
        environment.push_back("PROGRAMDATA=" + m_folder + "/programdata");
        environment.push_back("XDG_RUNTIME_DIR=" + m_folder);
        environment.push_back("SDL_AUDIODRIVER=dummy");
        std::vector<std::string> arguments{MOX_CLIENT, m_root};
        std::vector<char*> argv, envp;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (::posix_spawn(&m_client, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
            m_client = -1;
        return m_client;
    }
    // Ends the client: SIGTERM, then SIGKILL when it has not ended within 10 s.
    void Stop()
    {
        using namespace std::chrono_literals;
        if (m_client <= 0)
            return;
        ::kill(m_client, SIGTERM);
        for (int i = 0; i < 1000 && ::waitpid(m_client, nullptr, WNOHANG) != m_client; ++i)
            std::this_thread::sleep_for(10ms);
        if (::kill(m_client, 0) == 0)
        {
            ::kill(m_client, SIGKILL);
            ::waitpid(m_client, nullptr, 0);
        }
        m_client = -1;
    }

    // The screen's pixel as 0xRRGGBB, 0xFFFFFFFF when it cannot be read.
    std::uint32_t Pixel(int x, int y)
    {
        XImage* image = XGetImage(m_reader, DefaultRootWindow(m_reader), x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return 0xFFFFFFFF;
        const std::uint32_t pixel = std::uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }
    // The time the pixel was first seen to match (polled every 0.5 ms), bounded.
    template <typename Match>
    bool WaitForPixel(int x, int y, Match match, WixoTest::Clock::time_point& seen,
                      std::chrono::seconds limit = std::chrono::seconds(30))
    {
        using namespace std::chrono_literals;
        const auto deadline = WixoTest::Clock::now() + limit;
        while (!match(Pixel(x, y)))
        {
            if (WixoTest::Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(500us);
        }
        seen = WixoTest::Clock::now();
        return true;
    }

    Display* Reader() { return m_reader; }
    WixoTest::CStandIn& Server() { return *m_server; }
    pid_t Client() const { return m_client; }

protected:
    Platform::Test::PrivateXServer m_xserver;
    std::string m_folder;
    std::string m_root;
    Display* m_reader = nullptr;
    std::unique_ptr<WixoTest::CStandIn> m_server;
    pid_t m_client = -1;
};

} // namespace BenchClient
