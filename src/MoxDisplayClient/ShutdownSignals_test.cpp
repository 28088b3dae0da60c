#include "MoxDisplayClient/ShutdownSignals.h"

#include "platform/MessageLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace
{

// The test thread's message queue takes the signal with its messages; the wait is bounded.
TEST(ShutdownSignals, ASignalReachesTheSourceOnItsThreadAndIsTakenOnce)
{
    ASSERT_TRUE(InstallShutdownSignals());
    TakeShutdownSignals();
    int calls = 0;
    bool posted = false;
    {
        CShutdownSignalSource source([&] {
            ++calls;
            Platform::PostMessage(Platform::WindowHandle(), WM_USER + 5, 0, 0);
        });
        // From another thread, as a service manager's SIGTERM may land on any thread.
        std::thread([] { ::kill(::getpid(), SIGTERM); }).join();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        Platform::Message message;
        while (!posted && std::chrono::steady_clock::now() < deadline)
        {
            if (Platform::PeekMessage(&message, true))
                posted = message.message == WM_USER + 5;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Taken once: no second call.
        for (int i = 0; i < 10; ++i)
            Platform::PeekMessage(&message, true);
    }
    EXPECT_TRUE(posted);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(TakeShutdownSignals(), 0u);
}

TEST(ShutdownSignals, SignalsWithoutASourceAreCountedForTheNextOne)
{
    ASSERT_TRUE(InstallShutdownSignals());
    TakeShutdownSignals();
    ::raise(SIGINT);
    ::raise(SIGTERM);
    EXPECT_EQ(TakeShutdownSignals(), 2u);
    EXPECT_EQ(TakeShutdownSignals(), 0u);
}

} // namespace
