/*
 * Tests of the message loop. They cover the order of posts from many threads, dropping a window's
 * messages, waking a waiting loop, quit after posted messages, peeking, timers, extra poll
 * sources, and X errors or a lost server. Most bodies are handed to RunOnOwnThread. The Recorder's
 * per-message lists are the evidence for what was dispatched. BlockedInPoll and WaitUntil let a
 * test post only once the loop's thread really sits in its wait.
 */
#include "platform/MessageLoop.h"

#include "platform/PlatformErrors.h"
#include "platform/Window.h"
#include "platform/WindowTestSupport.h"

#include <X11/Xlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace Platform
{
namespace
{
using namespace Test;

TEST(MessageLoop, PostedMessagesFromManyThreadsArriveInEachThreadsOrder)
{
    RunOnOwnThread([] {
        Recorder recorder;
        WindowHandle window = MakeWindow(recorder, 0, 0, 10, 10, kStylePopup);
        ASSERT_TRUE(window);
        // 4 threads × 500 posts make 2000 messages. wParam carries the posting thread's index and
        // lParam its running count, so each thread's order can be checked even though the threads
        // interleave.
        constexpr int kThreads = 4, kEach = 500;
        std::vector<std::thread> posters;
        for (int t = 0; t < kThreads; ++t)
            posters.emplace_back([window, t] {
                for (int i = 0; i < kEach; ++i)
                    EXPECT_TRUE(PostMessage(window, WM_USER + 1, WParam(t), i));
            });
        // Joined first, so the marker WM_USER + 2 is posted after every WM_USER + 1. Its arrival
        // then means all of them have been taken.
        for (auto& poster : posters)
            poster.join();
        PostMessage(window, WM_USER + 2, 0, 0);
        ASSERT_TRUE(PumpUntil([&] { return !recorder.Of(WM_USER + 2).empty(); }));

        // next[t] is the count expected next from thread t. For example, after thread 2's messages
        // 0 and 1, next[2] is 2, and its next message must carry lParam 2.
        std::vector<LParam> next(kThreads, 0);
        for (const Message& m : recorder.Of(WM_USER + 1))
        {
            ASSERT_LT(m.wParam, WParam(kThreads));
            EXPECT_EQ(m.lParam, next[m.wParam]++) << "thread " << m.wParam;
        }
        // Each counter ending at 500 shows that no message was lost or delivered twice.
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(next[t], kEach);
        DestroyWindow(window);
    });
}

TEST(MessageLoop, AWindowsQueuedMessagesGoWithItOrOnRequest)
{
    RunOnOwnThread([] {
        Recorder first, second;
        WindowHandle kept = MakeWindow(first, 0, 0, 10, 10, kStylePopup);
        WindowHandle dropped = MakeWindow(second, 0, 0, 10, 10, kStylePopup);
        // dropped and destroyed share one Recorder. Only the queue's contents are checked here,
        // not what was recorded.
        WindowHandle destroyed = MakeWindow(second, 0, 0, 10, 10, kStylePopup);
        for (WindowHandle window : {kept, dropped, destroyed})
            PostMessage(window, WM_USER + 3, 0, 0);
        RemoveWindowMessages(dropped);
        DestroyWindow(destroyed);
        std::vector<WindowHandle> left;
        Message message;
        // A removing peek drains everything without waiting. Other messages that creating the
        // windows may have queued are filtered out by their number.
        while (PeekMessage(&message, true))
            if (message.message == WM_USER + 3)
                left.push_back(message.window);
        EXPECT_EQ(left, std::vector<WindowHandle>{kept});
        DestroyWindow(kept);
        DestroyWindow(dropped);
    });
}

// Whether the thread is blocked in ppoll(2), the loop's one wait: /proc names the system call a
// blocked thread sits in.
bool BlockedInPoll(pid_t thread)
{
    // The file starts with the decimal number of the system call the thread is blocked in. A
    // running thread's file starts with text instead, so it does not match.
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string call;
    // A file that cannot be opened or read fails the extraction and gives false.
    return file >> call && call == std::to_string(SYS_ppoll);
}

// Polls the condition every millisecond until it holds; false when the limit passes first.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    // steady_clock, so a change of the wall clock cannot stretch or cut the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        // The condition is tested before the deadline, so a condition already true succeeds even
        // with a zero limit.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(MessageLoop, PostingWakesALoopThatIsWaiting)
{
    // Shared with the loop's thread by ownership, so a loop that never wakes can be left behind.
    struct Shared
    {
        // Stored only after thread, so a non-null target guarantees that BlockedInPoll reads the
        // right thread id.
        std::atomic<WindowHandle> target{};
        std::atomic<pid_t> thread{0};
        std::atomic<bool> received{false};
        // Lets the main thread wait with a limit, which join cannot do.
        std::promise<void> finished;
    };
    auto shared = std::make_shared<Shared>();
    std::future<void> finished = shared->finished.get_future();
    std::thread loop([shared] {
        shared->thread = gettid();
        Recorder recorder;
        recorder.quitOnDestroy = true;
        WindowHandle window = MakeWindow(recorder, 0, 0, 10, 10, kStylePopup);
        shared->target = window;
        Message message;
        int result;
        // Ends on 0 for WM_QUIT or -1 for a lost connection. The result check below tells the two
        // apart.
        while ((result = GetMessage(&message)) > 0)
        {
            if (message.message == WM_USER + 5)
            {
                shared->received = true;
                DestroyWindow(message.window); // posts WM_QUIT with 7
            }
            DispatchMessage(message);
        }
        EXPECT_EQ(result, 0);
        // GetMessage copied the WM_QUIT into message even though it returned 0.
        EXPECT_EQ(message.message, WM_QUIT);
        EXPECT_EQ(message.wParam, 7u);
        shared->finished.set_value();
    });
    // The post must be what wakes the loop: it goes only once the loop sits in its wait.
    const bool waiting =
        WaitUntil([&] { return shared->target.load() && BlockedInPoll(shared->thread); }, std::chrono::seconds(20));
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(PostMessage(shared->target.load(), WM_USER + 5, 0, 0));
    // After 20 seconds the thread is detached. Its lambda holds its own shared_ptr, so Shared
    // outlives this test's frame.
    if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    {
        loop.detach();
        FAIL() << "the posted message did not wake the loop";
    }
    loop.join();
    EXPECT_TRUE(shared->received);
    // The window and its thread are gone: posting fails.
    EXPECT_FALSE(IsWindow(shared->target.load()));
    EXPECT_FALSE(PostMessage(shared->target.load(), WM_USER + 5, 0, 0));
    // OwnerOf found no queue for the handle, which is the case where PostMessage sets this error.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(MessageLoop, QuitComesAfterPostedMessagesAndNullWindowPostsToOwnThread)
{
    RunOnOwnThread([] {
        // The quit is posted first, yet the posted message must come out ahead of it.
        PostQuitMessage(3);
        PostMessage(WindowHandle(), WM_USER + 9, 1, 2);
        Message message;
        ASSERT_EQ(GetMessage(&message), 1);
        EXPECT_EQ(message.message, WM_USER + 9);
        EXPECT_FALSE(message.window);
        EXPECT_EQ(message.lParam, 2);
        ASSERT_EQ(GetMessage(&message), 0);
        EXPECT_EQ(message.message, WM_QUIT);
        EXPECT_EQ(message.wParam, 3u);
        // The removing GetMessage cleared the quit flag, so nothing is left.
        EXPECT_FALSE(PeekMessage(&message, true));
    });
}

TEST(MessageLoop, PeekCanLeaveTheMessageQueued)
{
    RunOnOwnThread([] {
        PostMessage(WindowHandle(), WM_USER + 1, 0, 0);
        PostMessage(WindowHandle(), WM_USER + 2, 0, 0);
        Message message;
        // Without removal, the next removing peek returns the same first message.
        ASSERT_TRUE(PeekMessage(&message, false));
        EXPECT_EQ(message.message, WM_USER + 1);
        ASSERT_TRUE(PeekMessage(&message, true));
        EXPECT_EQ(message.message, WM_USER + 1);
        ASSERT_TRUE(PeekMessage(&message, true));
        EXPECT_EQ(message.message, WM_USER + 2);
        EXPECT_FALSE(PeekMessage(&message, true));
    });
}

TEST(MessageLoop, TimersFireInExpiryOrderRepeatAndStopWhenKilled)
{
    RunOnOwnThread([] {
        Recorder recorder;
        WindowHandle window = MakeWindow(recorder, 0, 0, 10, 10, kStylePopup);
        // Set in an order unlike their expiry; 1 is set twice, which restarts it at 10 ms.
        EXPECT_EQ(SetTimer(window, 3, 60), 3u);
        EXPECT_EQ(SetTimer(window, 1, 500), 1u);
        EXPECT_EQ(SetTimer(window, 2, 30), 2u);
        EXPECT_EQ(SetTimer(window, 1, 10), 1u);
        auto firstIndex = [&](WParam id) {
            auto timers = recorder.Of(WM_TIMER);
            for (std::size_t i = 0; i < timers.size(); ++i)
                if (timers[i].wParam == id)
                    return int(i);
            return -1;
        };
        ASSERT_TRUE(PumpUntil([&] { return firstIndex(3) >= 0; }));
        // Timer 1 repeats, so it may appear many times. Only first occurrences are compared.
        EXPECT_LT(firstIndex(1), firstIndex(2));
        EXPECT_LT(firstIndex(2), firstIndex(3));

        EXPECT_TRUE(KillTimer(window, 1));
        EXPECT_TRUE(KillTimer(window, 2));
        EXPECT_TRUE(KillTimer(window, 3));
        // Timer 3 no longer exists, so the second kill fails.
        EXPECT_FALSE(KillTimer(window, 3));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        recorder.Clear();
        EXPECT_EQ(SetTimer(window, 4, 10), 4u);
        // WM_TIMER is made from the timer set when taken, not queued ahead of time, so a killed
        // timer leaves none waiting. Three messages take about 30 ms.
        ASSERT_TRUE(PumpUntil([&] { return recorder.Of(WM_TIMER).size() >= 3; }));
        for (const Message& m : recorder.Of(WM_TIMER))
            EXPECT_EQ(m.wParam, 4u) << "a killed timer fired";
        // Id 0 is refused.
        EXPECT_EQ(SetTimer(window, 0, 10), 0u);
        DestroyWindow(window);
        EXPECT_EQ(SetTimer(window, 5, 10), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    });
}

TEST(MessageLoop, TimersOfADestroyedWindowAreGone)
{
    RunOnOwnThread([] {
        Recorder dying, living;
        WindowHandle doomed = MakeWindow(dying, 0, 0, 10, 10, kStylePopup);
        WindowHandle survivor = MakeWindow(living, 0, 0, 10, 10, kStylePopup);
        // Left in place, the doomed timer at 10 ms would fire well before the survivor's at 40 ms.
        // So an empty list for dying shows it went with the window.
        SetTimer(doomed, 1, 10);
        SetTimer(survivor, 1, 40);
        DestroyWindow(doomed);
        ASSERT_TRUE(PumpUntil([&] { return !living.Of(WM_TIMER).empty(); }));
        EXPECT_TRUE(dying.Of(WM_TIMER).empty());
        DestroyWindow(survivor);
    });
}

// A pipe joins the wait; its data wakes the loop and is handled by the source.
class PipeSource : public IPollSource
{
public:
    // Non-blocking, so the read in Dispatch returns at once when no byte is there.
    PipeSource() { EXPECT_EQ(pipe2(m_fds, O_CLOEXEC | O_NONBLOCK), 0); }
    ~PipeSource() override
    {
        close(m_fds[0]);
        close(m_fds[1]);
    }
    // The time-out is left alone, so this source never shortens the wait.
    void Prepare(std::vector<pollfd>& descriptors, int&) override
    {
        descriptors.push_back(pollfd{m_fds[0], POLLIN, 0});
    }
    void Dispatch(const pollfd* descriptors, std::size_t count) override
    {
        // Prepare adds exactly one descriptor, so this source's span is always one long.
        ASSERT_EQ(count, 1u);
        char c;
        // One byte per dispatch. Any further bytes keep the pipe readable and wake the next wait.
        if ((descriptors[0].revents & POLLIN) && read(m_fds[0], &c, 1) == 1)
            PostMessage(WindowHandle(), WM_USER + 20, WParam(static_cast<unsigned char>(c)), 0);
    }
    int WriteEnd() const { return m_fds[1]; }

private:
    int m_fds[2] = {-1, -1};
};

TEST(MessageLoop, OtherSourcesJoinTheWait)
{
    RunOnOwnThread([] {
        PipeSource source;
        AddPollSource(&source);
        std::thread writer([&] {
            // Delayed so that the write usually finds GetMessage already waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            EXPECT_EQ(write(source.WriteEnd(), "x", 1), 1);
        });
        Message message;
        ASSERT_EQ(GetMessage(&message), 1); // no window, no timer: only the pipe can wake it
        EXPECT_EQ(message.message, WM_USER + 20);
        EXPECT_EQ(message.wParam, WParam('x'));
        writer.join();
        // The queue keeps only the raw pointer, so the source must leave before it goes out of
        // scope.
        RemovePollSource(&source);
    });
}

TEST(MessageLoop, XErrorsAreLoggedAndTheProgramGoesOn)
{
    PlatformReports reports;
    RunOnOwnThread([] {
        Recorder recorder;
        WindowHandle window = MakeWindow(recorder, 0, 0, 10, 10, kStylePopup);
        ASSERT_TRUE(window);
        XMapWindow(GetNativeDisplay(), 0x7FFFFF0); // no such window
        SynchronizeDisplay();
        // Delivered after the error, this shows the loop carries on.
        PostMessage(window, WM_USER + 1, 0, 0);
        ASSERT_TRUE(PumpUntil([&] { return !recorder.Of(WM_USER + 1).empty(); }));
        DestroyWindow(window);
    });
    const std::vector<std::wstring> texts = reports.Texts();
    ASSERT_FALSE(texts.empty());
    // The first report must be the BadWindow from the map of the missing window.
    EXPECT_NE(texts.front().find(L"X error: BadWindow"), std::wstring::npos) << reports.Lines();
}

TEST(MessageLoop, ALostXServerEndsTheLoopWithMinusOne)
{
    PrivateXServer server;
    ASSERT_FALSE(server.Name().empty());
    PlatformReports reports;
    {
        ScopedDisplay display(server.Name());
        RunOnOwnThread([&] {
            Recorder recorder;
            WindowHandle window = MakeWindow(recorder, 0, 0, 10, 10);
            ASSERT_TRUE(window);
            Settle();
            server.Stop();
            Message message;
            // Stopping the server makes Fetch report the lost connection.
            EXPECT_EQ(GetMessage(&message), -1);
            // Posted messages still work without the server.
            PostMessage(WindowHandle(), WM_USER + 1, 0, 0);
            // Posts wake the loop through the eventfd, not the X connection.
            EXPECT_EQ(GetMessage(&message), 1);
            EXPECT_EQ(message.message, WM_USER + 1);
        });
    }
    bool lost = false;
    for (const auto& text : reports.Texts())
        lost = lost || text.find(L"connection to the X server is lost") != std::wstring::npos;
    EXPECT_TRUE(lost) << reports.Lines();
}

} // namespace
} // namespace Platform
