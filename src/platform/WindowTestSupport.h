#pragma once
// Helpers shared by the window layer's tests: a window procedure that records what it gets, a
// bounded message pump, a private X server for tests that need the keyboard and pointer to
// themselves, running a test body on a thread of its own (so it has its own queue and X
// connection, closed when the body ends), and collecting what the layer reports.

#include "platform/MessageLoop.h"
#include "platform/PlatformErrors.h"
#include "platform/Utf8.h"
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Platform::Test
{

struct Recorder
{
    std::vector<Message> messages;
    LResult createResult = 0;
    bool quitOnDestroy = false;
    bool validatePaint = true;

    std::vector<Message> Of(std::uint32_t message) const
    {
        std::vector<Message> result;
        for (const Message& m : messages)
            if (m.message == message)
                result.push_back(m);
        return result;
    }
    void Clear() { messages.clear(); }
};

inline LResult RecordingProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)
{
    if (message == WM_CREATE)
        SetWindowUserData(window, reinterpret_cast<CreateStruct*>(lParam)->createParam);
    auto* recorder = static_cast<Recorder*>(GetWindowUserData(window));
    if (!recorder)
        return DefWindowProc(window, message, wParam, lParam);
    Message record{window, message, wParam, lParam, 0, 0};
    if (message == WM_PAINT)
    {
        PaintInfo paint;
        if (recorder->validatePaint)
            BeginPaint(window, &paint);
        // The painted rectangle travels in the record: left/top in wParam, right/bottom in lParam.
        record.wParam = WParam(std::uint32_t(MakeLParam(paint.paint.left, paint.paint.top)));
        record.lParam = MakeLParam(paint.paint.right, paint.paint.bottom);
        record.character = paint.erase ? 1 : 0;
        recorder->messages.push_back(record);
        return 0;
    }
    recorder->messages.push_back(record);
    if (message == WM_CREATE)
        return recorder->createResult;
    if (message == WM_DESTROY && recorder->quitOnDestroy)
        PostQuitMessage(7);
    return DefWindowProc(window, message, wParam, lParam);
}

inline const std::wstring& RecordingClass()
{
    static const std::wstring name = [] {
        RegisterWindowClass(WindowClass(L"RecordingWindow", RecordingProc));
        return std::wstring(L"RecordingWindow");
    }();
    return name;
}

inline WindowHandle MakeWindow(Recorder& recorder, std::int32_t x, std::int32_t y, std::int32_t width,
                               std::int32_t height, std::uint32_t style = kStylePopup | kStyleVisible,
                               WindowHandle parent = {})
{
    WindowCreation creation;
    creation.className = RecordingClass();
    creation.style = style;
    creation.x = x;
    creation.y = y;
    creation.width = width;
    creation.height = height;
    creation.parent = parent;
    creation.createParam = &recorder;
    return CreateWindow(creation);
}

// Takes and dispatches messages until the condition holds; gives up after the limit. A timer on
// a hidden window wakes the wait regularly so the limit is noticed.
inline bool PumpUntil(const std::function<bool()>& condition, int limitMs = 5000)
{
    thread_local Recorder idle;
    WindowHandle waker = MakeWindow(idle, 0, 0, 1, 1, kStylePopup);
    SetTimer(waker, 1, 10);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    bool met = condition();
    while (!met && std::chrono::steady_clock::now() < end)
    {
        Message message;
        if (GetMessage(&message) <= 0)
            break;
        TranslateMessage(message);
        DispatchMessage(message);
        met = condition();
    }
    DestroyWindow(waker);
    idle.Clear();
    return met;
}

// Dispatches everything the X server has sent so far (after a round trip), then returns.
inline void Settle()
{
    SynchronizeDisplay();
    Message message;
    while (PeekMessage(&message, true))
    {
        TranslateMessage(message);
        DispatchMessage(message);
    }
}

inline void RunOnOwnThread(const std::function<void()>& body)
{
    std::thread thread(body);
    thread.join();
}

// Collects what the window layer reports (X errors, a display it cannot open) while it lives, to
// check it or to say in a failure message why a window could not be made. The layer has one report
// callback for the whole process: one collector at a time.
class PlatformReports
{
public:
    PlatformReports()
    {
        Clear();
        SetLogCallback(&collect);
    }
    ~PlatformReports()
    {
        SetLogCallback(nullptr);
        Clear();
    }
    PlatformReports(const PlatformReports&) = delete;
    PlatformReports& operator=(const PlatformReports&) = delete;

    std::vector<std::wstring> Texts() const
    {
        std::lock_guard guard(store().lock);
        return store().texts;
    }
    // The reports so far, a line each, for a failure message.
    std::string Lines() const
    {
        std::string lines = "window layer reports:";
        for (const std::wstring& text : Texts())
            lines += "\n  " + ToUtf8(text);
        return lines;
    }
    void Clear()
    {
        std::lock_guard guard(store().lock);
        store().texts.clear();
    }

private:
    struct Store
    {
        std::mutex lock;
        std::vector<std::wstring> texts;
    };
    static Store& store()
    {
        static Store instance;
        return instance;
    }
    static void collect(const std::wstring& text)
    {
        std::lock_guard guard(store().lock);
        store().texts.push_back(text);
    }
};

// An Xvfb of our own: the keyboard focus and the pointer are shared by every client of a server,
// and the tests run in parallel.
class PrivateXServer
{
public:
    // The screen as Xvfb takes it (width x height x depth); extra arguments such as
    // "-extension", "MIT-SHM" take an extension away.
    explicit PrivateXServer(const std::string& screen = "1024x768x24", const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> arguments = {"Xvfb", "-displayfd", "3",   "-screen", "0",
                                              screen, "-nolisten",  "tcp", "-noreset"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0)
        {
            // A test process that aborts (a sanitizer finding) takes its server with it, instead of
            // leaving it behind holding the test's output open.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(fds[1], 3);
            execvp("Xvfb", argv.data());
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd descriptor{fds[0], POLLIN, 0};
        char c;
        while (poll(&descriptor, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
            number.push_back(c);
        close(fds[0]);
        if (!number.empty())
            m_name = ":" + number;
    }
    ~PrivateXServer() { Stop(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const std::string& Name() const { return m_name; }
    void Stop()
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
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

// Points DISPLAY at a server for the life of the object.
class ScopedDisplay
{
public:
    explicit ScopedDisplay(const std::string& name)
    {
        if (const char* old = std::getenv("DISPLAY"))
            m_old = old;
        setenv("DISPLAY", name.c_str(), 1);
    }
    ~ScopedDisplay()
    {
        if (m_old.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", m_old.c_str(), 1);
    }

private:
    std::string m_old;
};

// Every test process of the window layer runs on an X server of its own: windows of parallel
// tests on a shared server cover each other (and cause exposures) and share focus and pointer.
class PrivateServerEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_server = std::make_unique<PrivateXServer>();
        ASSERT_FALSE(m_server->Name().empty()) << "Xvfb did not start";
        m_display = std::make_unique<ScopedDisplay>(m_server->Name());
    }
    void TearDown() override
    {
        m_display.reset();
        m_server.reset();
    }
    static const std::string& Name() { return s_instance->m_server->Name(); }

    static PrivateServerEnvironment* s_instance;

private:
    std::unique_ptr<PrivateXServer> m_server;
    std::unique_ptr<ScopedDisplay> m_display;
};

} // namespace Platform::Test
