#pragma once
// Helpers shared by the web view tests and benchmarks (no test framework in here): the page server
// of tests/peers/web_page_peer.py (Python's http.server) with the log of what it received, the
// colour the X server shows at a point of the screen, and the proportional memory (PSS) of
// processes.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace Platform::Test
{

// An Xvfb of our own for one process. It ends with the process that started it, also when that
// process ends abruptly (GDK ends the process on a fatal X error), and writes nowhere: an
// orphaned server holding the test's output open would keep the test runner waiting.
class OwnXServer
{
public:
    OwnXServer()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0)
        {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            dup2(fds[1], 3);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd descriptor{fds[0], POLLIN, 0};
        char c;
        while (m_pid > 0 && poll(&descriptor, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
            number.push_back(c);
        close(fds[0]);
        if (!number.empty())
            m_name = ":" + number;
    }
    ~OwnXServer()
    {
        if (m_pid > 0)
        {
            // Xvfb can miss a SIGTERM that arrives just before it goes to sleep for up to ten
            // minutes; give it two seconds, then end it for sure.
            kill(m_pid, SIGTERM);
            bool ended = false;
            for (int i = 0; i < 200 && !ended; ++i)
            {
                ended = waitpid(m_pid, nullptr, WNOHANG) != 0;
                if (!ended)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!ended)
            {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
    }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    // ":n", or empty when no server could be started.
    const std::string& Name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

class WebPagePeer
{
public:
    // script: the peer's path; log: the file it appends one JSON line per request to.
    WebPagePeer(const std::string& script, const std::string& log) : m_log(log)
    {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0)
            return;
        if (pipe2(fromChild, O_CLOEXEC) != 0)
        {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        std::string python = "/usr/bin/python3", path = script, logPath = log;
        char* argv[] = {python.data(), path.data(), logPath.data(), nullptr};
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        m_stdin = toChild[1];
        std::string line;
        pollfd descriptor{fromChild[0], POLLIN, 0};
        char c;
        while (poll(&descriptor, 1, 20000) == 1 && read(fromChild[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        close(fromChild[0]);
        if (!line.empty())
            m_port = std::stoi(line);
    }
    ~WebPagePeer()
    {
        if (m_stdin >= 0)
            close(m_stdin); // the peer ends when its input closes
        if (m_pid > 0)
        {
            for (int i = 0; i < 500 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (kill(m_pid, 0) == 0)
            {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
    }
    WebPagePeer(const WebPagePeer&) = delete;
    WebPagePeer& operator=(const WebPagePeer&) = delete;

    int Port() const { return m_port; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    // The JSON lines logged so far, one per request.
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> lines;
        std::ifstream in(m_log);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    std::string m_log;
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
};

// The colour the X server shows at a point of the root window, as 0xRRGGBB; none when it cannot
// be read. The server's frame buffer is the independent judge of what a page painted.
inline std::optional<std::uint32_t> ScreenColour(Display* display, int x, int y)
{
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return std::nullopt;
    unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    Visual* visual = DefaultVisual(display, DefaultScreen(display));
    auto channel = [pixel](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1))
            mask >>= 1, ++shift;
        return std::uint32_t(((pixel >> shift) & mask) * 255 / (mask ? mask : 1));
    };
    return (channel(visual->red_mask) << 16) | (channel(visual->green_mask) << 8) | channel(visual->blue_mask);
}

// Proportional set size of a process in kB (its share of pages shared with others), 0 when gone.
inline std::uint64_t ProcessPssKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Pss:", 0) == 0)
            return std::stoull(line.substr(4));
    return 0;
}

} // namespace Platform::Test
