/*
 * Tests the keypad probe and the Scroll Lock beeper. The probe tests load the probe library
 * through the system-file roots, give it answers in MOX_PS2_ANSWERS and read its call counter
 * through dlsym. The beeper tests run a private Xvfb and read the Scroll Lock indicator over a
 * second X connection. They poll every 2 ms until the indicator changes or 20 s pass.
 */
#include "MoxDisplayClient/Keypad.h"

#include "MoxLogManager/LogTestSupport.h"
#include "platform/WindowTestSupport.h"
#include "sysinfo/OrloDiagLibrary.h"
#include "sysinfo/SystemFiles.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;

// The probe stand-in loaded as the maker's library, with its call counter at hand.
class KeypadProbe : public testing::Test
{
protected:
    void SetUp() override
    {
        SystemFileRoots roots = GetSystemFileRoots();
        m_savedRoots = roots;
        // Pointing the library folder at the probe library's folder is what makes
        // CreateOrloDiagLibrary load that library; TearDown restores the saved roots.
        roots.LibraryFolder = std::filesystem::path(MOX_PROBE_LIBRARY).parent_path().string();
        SetSystemFileRoots(roots);
        CreateOrloDiagLibrary();
        ASSERT_TRUE(COrloDiagLibrary::IsLoaded());
        // RTLD_NOLOAD only returns a handle to the copy already loaded, so the counter read here
        // is the one ProbeKeypad's calls raise; the extra reference is dropped in TearDown.
        m_library = ::dlopen(MOX_PROBE_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(m_library, nullptr);
        m_calls = reinterpret_cast<int (*)()>(::dlsym(m_library, "MoxProbeCalls"));
        m_reset = reinterpret_cast<void (*)()>(::dlsym(m_library, "MoxProbeReset"));
    }
    void TearDown() override
    {
        ::unsetenv("MOX_PS2_ANSWERS");
        if (m_library != nullptr)
            ::dlclose(m_library);
        DestroyOrloDiagLibrary();
        SetSystemFileRoots(m_savedRoots);
    }

    SystemFileRoots m_savedRoots;
    void* m_library = nullptr;
    int (*m_calls)() = nullptr;
    void (*m_reset)() = nullptr;
};

TEST_F(KeypadProbe, AsksOnlyOnTheKeypadsPlatformAndGivesUpAfterFiveAnswers)
{
    struct Case
    {
        std::uint32_t platform;
        const char* answers;
        bool forward;
        // How many answers the probe should ask for: with "0,0,4" it asks three times and stops at
        // the 4 with forwarding off; with "7,-1,1" it stops at the 1 with forwarding on.
        int calls;
    } cases[] = {
        {0x2003, "4", true, 0},                                      // another model: not asked
        {0, "4", true, 0},           {0x2004, "0,0,0,0,0", true, 5}, // five questions, then forwarding
        {0x2004, "0,0,4", false, 3}, {0x2004, "4", false, 1},
        {0x2004, "1", true, 1},      {0x2004, "7,-1,1", true, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.platform) + " " + c.answers);
        CLogRecorder log;
        ::setenv("MOX_PS2_ANSWERS", c.answers, 1);
        // Resetting the counter for each case makes m_calls count only that case's questions.
        m_reset();
        const auto start = Clock::now();
        EXPECT_EQ(ProbeKeypad(c.platform), c.forward);
        const auto elapsed = Clock::now() - start;
        EXPECT_EQ(m_calls(), c.calls);
        // Only the five-question case is timed: the probe pauses 5 ms after each of the five
        // answers, so it takes at least 25 ms.
        if (c.calls == 5)
        {
            EXPECT_GE(elapsed, std::chrono::milliseconds(25)); // 5 ms after each answer
        }
        if (!c.forward)
        {
            EXPECT_TRUE(log.WaitFor(L"Detected XPD keypad"));
        }
    }
}

TEST(KeypadProbeWithoutLibrary, ForwardsKeyPresses)
{
    // Without the library the probe returns true even on the keypad's platform, without asking
    // anything.
    DestroyOrloDiagLibrary();
    EXPECT_FALSE(COrloDiagLibrary::IsLoaded());
    EXPECT_TRUE(ProbeKeypad(kKeypadPlatformCode));
}

// The Scroll Lock indicator is one per X server: these tests take an Xvfb of their own.
class KeypadBeeps : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_server.Name().empty()) << "Xvfb did not start";
        m_display = std::make_unique<Platform::Test::ScopedDisplay>(m_server.Name());
        m_watcher = XOpenDisplay(m_server.Name().c_str());
        ASSERT_NE(m_watcher, nullptr);
    }
    void TearDown() override
    {
        if (m_watcher != nullptr)
            XCloseDisplay(m_watcher);
        m_display.reset();
    }
    bool ScrollLockOn()
    {
        Bool on = False;
        // The indicator is read through m_watcher, the test's own connection, not through the
        // connection the code under test sends keys on.
        XkbGetNamedIndicator(m_watcher, XInternAtom(m_watcher, "Scroll Lock", False), nullptr, &on, nullptr, nullptr);
        return on == True;
    }
    bool WaitForScrollLock(bool on)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (ScrollLockOn() != on)
        {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    Platform::Test::PrivateXServer m_server;
    std::unique_ptr<Platform::Test::ScopedDisplay> m_display;
    Display* m_watcher = nullptr;
};

TEST_F(KeypadBeeps, UntogglingTurnsScrollLockOffOnlyWhenItIsOn)
{
    // On a thread of its own: each thread reaches the X server through its own connection.
    Platform::Test::RunOnOwnThread([&] {
        CLogRecorder log;
        EXPECT_FALSE(UntoggleScrollLock());
        ToggleScrollLock();
        ASSERT_TRUE(WaitForScrollLock(true));
        EXPECT_TRUE(UntoggleScrollLock());
        EXPECT_TRUE(WaitForScrollLock(false));
        EXPECT_TRUE(log.WaitFor(L"Untoggling Scroll Lock to stop bump bar beep"));
    });
}

TEST_F(KeypadBeeps, ABeepIsScrollLockOnForHalfASecondAndRequestsWhileItIsPendingAddNone)
{
    CEventThread<CWorkerThread::IJob> worker(true);
    CKeypadBeeper beeper(worker);
    const auto start = Clock::now();
    EXPECT_TRUE(beeper.RequestBeep());
    // Both later requests come while the first beep is still queued or running, so each is
    // refused.
    EXPECT_FALSE(beeper.RequestBeep());
    EXPECT_FALSE(beeper.RequestBeep());
    EXPECT_TRUE(beeper.IsBeepPending());
    ASSERT_TRUE(WaitForScrollLock(true));
    ASSERT_TRUE(WaitForScrollLock(false));
    // Scroll Lock stayed on for kBeepMilliseconds, so at least 500 ms have passed since the first
    // request.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(CKeypadBeeper::kBeepMilliseconds));
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // The job clears the flag only after its second toggle, so the flag may still be set just
    // after the indicator goes off; this loop waits for it to clear.
    while (beeper.IsBeepPending() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(beeper.IsBeepPending());
    EXPECT_FALSE(ScrollLockOn());
    // The next sound beeps again.
    EXPECT_TRUE(beeper.RequestBeep());
    ASSERT_TRUE(WaitForScrollLock(true));
}

TEST_F(KeypadBeeps, ABeepTheWorkerCannotTakeIsNotLeftPending)
{
    // This worker takes no job, so RequestBeep must undo the flag it set and report false.
    CEventThread<CWorkerThread::IJob> stopped{CEventThread<CWorkerThread::IJob>::Handler(), true};
    CKeypadBeeper beeper(stopped);
    EXPECT_FALSE(beeper.RequestBeep());
    EXPECT_FALSE(beeper.IsBeepPending());
}

} // namespace
