#pragma once
// One private X server, one stand-in and one station folder for a benchmark run of the whole client:
// the station's network and settings files name the stand-in, the client runs on the private
// display with a data folder of its own, and the screen's pixels are read back.
//
// Which client: the one built beside the benchmark (MOX_CLIENT), or those MOX_BENCH_CLIENTS names,
// entries separated by ':', each "label=path" (or a path alone, labelled by its file name), e.g.
//   MOX_BENCH_CLIENTS=before=/path/to/an/older/MoxDisplayClient:after=build/src/MoxDisplayClient/MoxDisplayClient
// Each benchmark registered through RegisterForEachClient then runs once for each client, one
// right after the other ("BM_Name/client:label"), so that one run measures them side by side on
// the same machine in the same state; with --benchmark_repetitions and
// --benchmark_enable_random_interleaving=true their repetitions are interleaved as well.
//
// Include it after protobuf's headers: Xlib defines Status, a name they use.

#include "ClientProcess.h"
#include "WixoStandIn.h"

#include "MoxWIXO/WixoCommands.h"

#include "platform/WindowTestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <benchmark/benchmark.h>

#include <algorithm>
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

// A client executable a run measures, and the label its figures carry.
struct CClient
{
    std::string label;
    std::string path;
};

// The clients of this run (see the header's text), read once.
inline const std::vector<CClient>& Clients()
{
    static const std::vector<CClient> clients = [] {
        std::vector<CClient> named;
        const char* list = std::getenv("MOX_BENCH_CLIENTS");
        std::string rest = list != nullptr ? list : "";
        while (!rest.empty())
        {
            const std::size_t end = rest.find(':');
            const std::string entry = rest.substr(0, end);
            rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
            if (entry.empty())
                continue;
            const std::size_t equals = entry.find('=');
            if (equals != std::string::npos)
                named.push_back({entry.substr(0, equals), entry.substr(equals + 1)});
            else
                named.push_back({std::filesystem::path(entry).filename().string(), entry});
        }
        return named;
    }();
    return clients;
}

// Registers the benchmark `function(state, clientPath)` once for each client of the run, one right
// after the other: "name/client:label" when MOX_BENCH_CLIENTS names them, else "name" for the
// built client. `configure` sets each one's options (manual time, iterations, unit). True, for a
// static initialiser to hold.
template <typename Function, typename Configure>
bool RegisterForEachClient(const std::string& name, Function function, Configure configure)
{
    std::vector<CClient> clients = Clients();
    const bool named = !clients.empty();
    if (!named)
        clients.push_back({"built", MOX_CLIENT});
    for (const CClient& client : clients)
    {
        const std::string path = client.path;
        configure(benchmark::RegisterBenchmark((named ? name + "/client:" + client.label : name).c_str(),
                                               [function, path](benchmark::State& state) { function(state, path); }));
    }
    return true;
}

class CBenchStation
{
public:
    // The client executable to run; a folder made under the temporary folder with the name's
    // prefix; standIn gets the folder, may put the server's files in it, and gives the stand-in's
    // arguments after its address.
    CBenchStation(std::string client, const std::string& prefix,
                  const std::function<std::vector<std::string>(const std::string&)>& standIn)
        : m_xserver("1024x768x24"), m_executable(std::move(client))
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
        std::vector<std::string> arguments{m_executable, m_root};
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

    // The screen's pixel as 0xRRGGBB, 0xFFFFFFFF when it cannot be read (off the screen: which the
    // X server would answer with an error that ends the process).
    std::uint32_t Pixel(int x, int y)
    {
        const int screen = DefaultScreen(m_reader);
        if (x < 0 || y < 0 || x >= DisplayWidth(m_reader, screen) || y >= DisplayHeight(m_reader, screen))
            return 0xFFFFFFFF;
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

    // Waits (bounded) until a window of the client has the input focus.
    bool WaitForFocus()
    {
        using namespace std::chrono_literals;
        const auto deadline = WixoTest::Clock::now() + 30s;
        for (;;)
        {
            ::Window focus = 0;
            int revert = 0;
            XGetInputFocus(m_reader, &focus, &revert);
            if (focus > PointerRoot)
                return true;
            if (WixoTest::Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(10ms);
        }
    }
    // Presses and releases "a" through XTest; the time of the press (WixoTest::Now(), seconds).
    double PressKey()
    {
        const KeyCode code = XKeysymToKeycode(m_reader, XK_a);
        const double pressed = WixoTest::Now();
        XTestFakeKeyEvent(m_reader, code, True, CurrentTime);
        XTestFakeKeyEvent(m_reader, code, False, CurrentTime);
        XFlush(m_reader);
        return pressed;
    }

    Display* Reader() { return m_reader; }
    WixoTest::CStandIn& Server() { return *m_server; }
    pid_t Client() const { return m_client; }

protected:
    Platform::Test::PrivateXServer m_xserver;
    const std::string m_executable;
    std::string m_folder;
    std::string m_root;
    Display* m_reader = nullptr;
    std::unique_ptr<WixoTest::CStandIn> m_server;
    pid_t m_client = -1;
};

// The window thread's answer to an exposure, seen from outside, without the I/O thread: a small
// window of our own (override-redirect, of one colour) is mapped over the client's window and
// unmapped again; the X server then asks the client to paint what it uncovered (Expose) and leaves
// our colour there until the client does (the client's window has no background for the server to
// fill). The time from the unmapping until the colour is gone is how long the window thread took to
// get to it; the longest over many rounds is its longest pause. Step() is called often (every
// millisecond or so); a round starts every `period`.
class CExposeProbe
{
public:
    static constexpr std::uint32_t kColour = 0x00FF00; // 0xRRGGBB

    CExposeProbe(CBenchStation& station, int x, int y, std::chrono::milliseconds period)
        : m_station(station), m_display(station.Reader()), m_x(x), m_y(y), m_period(period)
    {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = kColour; // a 24-bit TrueColor screen: the pixel is the colour
        m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), x, y, 4, 4, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(m_display, m_window);
        XSync(m_display, False);
        m_next = WixoTest::Clock::now() + period;
    }
    ~CExposeProbe()
    {
        XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
    }
    CExposeProbe(const CExposeProbe&) = delete;
    CExposeProbe& operator=(const CExposeProbe&) = delete;

    void Step()
    {
        const auto now = WixoTest::Clock::now();
        if (!m_waiting)
        {
            if (now < m_next)
                return;
            XUnmapWindow(m_display, m_window);
            XSync(m_display, False);
            m_unmapped = WixoTest::Clock::now();
            m_waiting = true;
            return;
        }
        if (m_station.Pixel(m_x + 1, m_y + 1) == kColour)
            return;
        m_delays.push_back(std::chrono::duration<double, std::milli>(now - m_unmapped).count());
        XMapRaised(m_display, m_window);
        XSync(m_display, False);
        m_next = now + m_period;
        m_waiting = false;
    }
    // The rounds' delays in ms; a round still waiting counts with its time so far.
    std::vector<double> Delays() const
    {
        std::vector<double> delays = m_delays;
        if (m_waiting)
            delays.push_back(std::chrono::duration<double, std::milli>(WixoTest::Clock::now() - m_unmapped).count());
        return delays;
    }

private:
    CBenchStation& m_station;
    Display* m_display;
    const int m_x, m_y;
    const std::chrono::milliseconds m_period;
    ::Window m_window = 0;
    bool m_waiting = false;
    WixoTest::Clock::time_point m_unmapped, m_next;
    std::vector<double> m_delays;
};

// What became of keys pressed: each press's time to the stand-in's reading of its keyboard event
// (by order: the client sends the keys in the order pressed, the presses only), the longest time
// between two arrivals, and how many never came.
struct CKeyFigures
{
    std::vector<double> latencies; // ms
    double longestGap = 0;         // ms
    std::size_t lost = 0;
};

// Waits for the keyboard events of the presses (their times, WixoTest::Now()) that the stand-in
// receives from its event `from` on, however late: the pause they waited for is what is measured.
// Keys that a lost connection dropped never come: the wait ends two minutes after the last arrival.
inline CKeyFigures CollectKeys(WixoTest::CStandIn& server, std::size_t from, const std::vector<double>& pressed)
{
    using namespace std::chrono_literals;
    const auto isKey = [](const Json::Value& e) {
        MoxWixo::Protobuf::Command command;
        return e["e"].asString() == "ws-binary" &&
               MoxWixo::ParseCommand(WixoTest::FromHex(e["hex"].asString()), command) &&
               command.type() == MoxWixo::Protobuf::Command::KEYBOARD_EVENT_COMMAND;
    };
    std::vector<double> arrived;
    std::size_t scanned = from;
    for (auto changed = WixoTest::Clock::now(); WixoTest::Clock::now() - changed < 120s;)
    {
        const std::vector<Json::Value> events = server.Events();
        const std::size_t before = arrived.size();
        for (; scanned < events.size(); ++scanned)
            if (isKey(events[scanned]))
                arrived.push_back(events[scanned]["t"].asDouble());
        if (arrived.size() != before)
            changed = WixoTest::Clock::now();
        if (arrived.size() >= pressed.size())
            break;
        std::this_thread::sleep_for(100ms);
    }
    CKeyFigures figures;
    for (std::size_t i = 0; i < std::min(pressed.size(), arrived.size()); ++i)
        figures.latencies.push_back((arrived[i] - pressed[i]) * 1e3);
    for (std::size_t i = 1; i < arrived.size(); ++i)
        figures.longestGap = std::max(figures.longestGap, (arrived[i] - arrived[i - 1]) * 1e3);
    figures.lost = pressed.size() - figures.latencies.size();
    return figures;
}

// Keys pressed every `period` until `done(now)` holds, which is asked every millisecond, the probe
// (when one is given) stepped as often; the presses' times.
template <typename Done>
std::vector<double> PressKeysUntil(CBenchStation& station, std::chrono::milliseconds period, Done done,
                                   CExposeProbe* probe = nullptr)
{
    using namespace std::chrono_literals;
    std::vector<double> pressed;
    auto nextKey = WixoTest::Clock::now();
    for (auto tick = nextKey;; tick += 1ms)
    {
        std::this_thread::sleep_until(tick);
        const auto now = WixoTest::Clock::now();
        if (done(now))
            break;
        if (now >= nextKey)
        {
            pressed.push_back(station.PressKey());
            // On time again after a late wake-up, without a burst of the presses missed.
            nextKey = std::max(nextKey + period, now);
        }
        if (probe != nullptr)
            probe->Step();
        if (now - tick > 100ms)
            tick = now; // a long sleep (a loaded machine): no burst of ticks after it
    }
    return pressed;
}

} // namespace BenchClient
