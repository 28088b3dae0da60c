// A GoogleTest program of deliberate faults, each of which a run of its tests must be judged by
// (tests/helpers/run_verdicts_check.py puts it through the listing and the runs that every test
// executable goes through). It is in none of the runs of the tests: its runs fail on purpose.
//
// With MOX_RUN_FAULTS_NAME set, it also has a test of that name, registered at start, as a name
// the listing cannot hand to a run. MOX_RUN_FAULTS_START=sleep:N makes it wait N seconds before it
// does anything, as a process given no share of the processors would; =spin, spin on the
// processor until it is ended; =hold, leave a child that holds its output (its pid in
// "listing-holder.pid" in the working directory, ending by itself after 120 s).
#include <gtest/gtest.h>

#include "ClientEnds.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

// The first four run together: the second ends the process with status 0, and the two after it
// never run.
TEST(RunFaults, PassesBeforeTheEnd) {}

TEST(RunFaults, EndsTheProcessWithStatusZero)
{
    std::exit(0);
}

TEST(RunFaults, PassesAfterTheEnd) {}

TEST(RunFaults, AlsoPassesAfterTheEnd) {}

// The next four run together: names that hold characters past letters, digits and '_' are in a
// run as every other, and fail on purpose, so that their run fails only where they ran.
TEST(RunFaults, Odd$Name)
{
    FAIL() << "fails on purpose, where it runs";
}

TEST(RunFaults, NameKüche)
{
    FAIL() << "fails on purpose, where it runs";
}

TEST(RunFaults, Passes) {}

TEST(RunFaults, AlsoPasses) {}

// Each of these runs alone.
TEST(RunFaultsAlone, Passes) {}

TEST(RunFaultsAlone, Skips)
{
    GTEST_SKIP() << "skips on purpose";
}

TEST(RunFaultsAlone, SkipsThenTheProcessExitsWithOne)
{
    std::atexit([] { std::_Exit(1); });
    GTEST_SKIP() << "skips on purpose, and the process then exits with 1";
}

TEST(RunFaultsAlone, SkipsThenASignalEndsTheProcess)
{
    std::atexit([] { std::abort(); });
    GTEST_SKIP() << "skips on purpose, and the process then aborts";
}

TEST(RunFaultsAlone, EndsTheProcessWithStatusZero)
{
    ::_exit(0);
}

// Two threads write `target`, a plain int, with no order between them that ThreadSanitizer sees:
// the other thread first, then this one, while the other still runs. The flags are relaxed, so no
// order for the sanitizer, and the waits on them sleep rather than spin.
//
// The sanitizer reports a race only where it can restore the stack of the earlier write, from a
// thread's history of events. Where the earlier write was this thread's (in a forked child,
// history from before the fork), or that of a thread already ended whose history was taken for
// another's (a spin on an atomic flag fills one quickly), it gave some races up unreported: beside
// a busy machine, 39 of 400 runs of the forked child in any order, 3 of 400 with the other thread
// first and a spin, 1 of 400 without the fork.
void Race(int& target)
{
    std::atomic<bool> otherWrote{false};
    std::atomic<bool> thisWrote{false};
    const auto until = [](const std::atomic<bool>& flag)
    {
        for (int slept = 0; !flag.load(std::memory_order_relaxed) && slept < 60000; ++slept)
        {
            ::usleep(1000);
        }
    };
    std::thread other(
        [&]
        {
            target = 1;
            otherWrote.store(true, std::memory_order_relaxed);
            until(thisWrote);
        });
    until(otherWrote);
    target = 2;
    thisWrote.store(true, std::memory_order_relaxed);
    other.join();
}

// A race that ThreadSanitizer reports (at the process's end, in its exit status). Elsewhere the
// test only skips.
int g_raced = 0;

TEST(RunFaultsAlone, SkipsAfterARace)
{
    Race(g_raced);
    GTEST_SKIP() << "skips on purpose after a race";
}

// A block no pointer reaches any more, which LeakSanitizer reports at the process's end.
// Elsewhere the test only skips.
void* volatile g_leaked = nullptr;

TEST(RunFaultsAlone, SkipsAfterALeak)
{
    g_leaked = std::malloc(64);
    g_leaked = nullptr;
    GTEST_SKIP() << "skips on purpose after a leak";
}

// The faults of processes other than the test's own: a child forked by a test, and the test
// process itself once its tests are done. The test passes in its own process each time, and
// GoogleTest's report of the run, written by the test process, says so.

// Waits for a child (60 s at most, then ends it): its status means nothing to the test, only what
// it printed does.
void WaitFor(pid_t child)
{
    ASSERT_GT(child, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(child, nullptr, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > until)
        {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            FAIL() << "the child did not end within 60 s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The child fails an assertion and returns into GoogleTest with the test process's state: it runs
// what is left of the run, writes its report and ends with 1. The test process waits for it and
// writes the run's report last, with the test passed.
TEST(RunFaultsAlone, AForkedChildFailsAnAssertion)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        ASSERT_EQ(1, 2) << "fails on purpose, in a forked child";
        return;
    }
    WaitFor(child);
}

TEST(RunFaultsAlone, AForkedChildFailsAnExpectationThenExitsWithZero)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        EXPECT_EQ(1, 2) << "fails on purpose, in a forked child";
        std::fflush(stdout);
        ::_exit(0);
    }
    WaitFor(child);
}

// A sanitizer's report in a forked child: a real one where the program is built with that
// sanitizer, elsewhere the report's first and last lines as the sanitizer writes them.
#if defined(MOX_RUN_FAULTS_ADDRESS)
char* volatile g_freed = nullptr;
#elif defined(MOX_RUN_FAULTS_THREAD)
int g_racedInChild = 0;
#endif

TEST(RunFaultsAlone, AForkedChildHasASanitizerReport)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
#if defined(MOX_RUN_FAULTS_ADDRESS)
        g_freed = new char[16];
        delete[] g_freed;
        g_freed[3] = 1;
#elif defined(MOX_RUN_FAULTS_THREAD)
        Race(g_racedInChild);
#else
        std::fprintf(stderr,
                     "==%d==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000013 (written by the "
                     "child in place of the sanitizer)\nSUMMARY: AddressSanitizer: heap-use-after-free\n",
                     static_cast<int>(::getpid()));
#endif
        ::_exit(0);
    }
    WaitFor(child);
}

// UndefinedBehaviorSanitizer's report in a forked child: real where the program is built with it
// (with AddressSanitizer), elsewhere its line as the sanitizer writes it.
#if defined(MOX_RUN_FAULTS_ADDRESS)
volatile int g_largest = 0x7fffffff;
#endif

TEST(RunFaultsAlone, AForkedChildHasAnUndefinedBehaviorReport)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
#if defined(MOX_RUN_FAULTS_ADDRESS)
        g_largest = g_largest + 1;
#else
        std::fprintf(stderr,
                     "%s:%d:9: runtime error: signed integer overflow: 2147483647 + 1 cannot be represented in "
                     "type 'int' (written by the child in place of the sanitizer)\n",
                     __FILE__, __LINE__);
#endif
        ::_exit(0);
    }
    WaitFor(child);
}

// Each form of a failure and of a sanitizer's report, written by a forked child after the line
// without its end that it inherited unflushed from its parent ("  sending 3 of 9 "): the child's
// line follows that partial line, which begins with a space, a tab or a carriage return. Each
// child then ends with status 0. The forms are written as text in every build (a real report
// adds lines of its own, at their lines' starts), "PID" the child's pid.
struct PartialLineFault
{
    const char* name;
    const char* partial;
    // nullptr: the child fails an expectation of GoogleTest's ("FILE:LINE: Failure").
    const char* fault;
};

const PartialLineFault kPartialLineFaults[] = {
    {"ExpectationAfterASpace", " sending 3 of 9 ", nullptr},
    {"UnknownFileFailureAfterATab", "\tsending 3 of 9 ",
     "unknown file: Failure\nC++ exception with description \"written by the child\" thrown in the test body.\n"},
    {"FailedLineAfterACarriageReturn", "\rsending 3 of 9 ", "[  FAILED  ] RunFaultsChild.Written (0 ms)\n"},
    {"AddressSanitizerErrorAfterASpace", "  ",
     "==PID==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000013 (written by the child)\n"},
    {"MemorySanitizerWarningAfterATab", "\t",
     "==PID==WARNING: MemorySanitizer: use-of-uninitialized-value (written by the child)\n"},
    {"DeadlySignalAfterACarriageReturn", "\r", "AddressSanitizer:DEADLYSIGNAL\n"},
    {"ThreadSanitizerWarningAfterASpace", "  sending ", "WARNING: ThreadSanitizer: data race (pid=PID)\n"},
    {"SummaryAfterATab", "\tsending ", "SUMMARY: AddressSanitizer: heap-use-after-free (written by the child)\n"},
    {"RuntimeErrorAfterACarriageReturn", "\rsending ",
     "src/a.cpp:10:5: runtime error: signed integer overflow (written by the child)\n"},
};

class AForkedChild : public testing::TestWithParam<PartialLineFault>
{};

TEST_P(AForkedChild, FailsAfterAPartialLine)
{
    const PartialLineFault& fault = GetParam();
    std::fputs(fault.partial, stdout);
    const pid_t child = ::fork();
    if (child == 0)
    {
        if (fault.fault == nullptr)
        {
            EXPECT_EQ(1, 2) << "fails on purpose, in a forked child";
        }
        std::fflush(stdout);
        if (fault.fault != nullptr)
        {
            std::string text = fault.fault;
            if (const std::size_t at = text.find("PID"); at != std::string::npos)
                text.replace(at, 3, std::to_string(::getpid()));
            std::fputs(text.c_str(), stderr);
        }
        ::_exit(0);
    }
    WaitFor(child);
    std::printf("done\n");
}

INSTANTIATE_TEST_SUITE_P(RunFaultsAlone, AForkedChild, testing::ValuesIn(kPartialLineFaults),
                         [](const testing::TestParamInfo<PartialLineFault>& info) { return info.param.name; });

// Text that quotes failures and reports, each line marked as a quote ("| " at its start, after
// spaces or tabs if any) as a test quotes what another process wrote, fails nothing.
TEST(RunFaultsAlone, QuotesFailures)
{
    std::printf("  | %s:%d: Failure\n| [  FAILED  ] Quoted.Test (1 ms)\n\t| ==1==ERROR: AddressSanitizer: quoted\n"
                "  | ==1==WARNING: MemorySanitizer: quoted\n \t | AddressSanitizer:DEADLYSIGNAL\n"
                "  | WARNING: ThreadSanitizer: quoted\n  | SUMMARY: AddressSanitizer: quoted\n"
                "  | %s:%d:3: runtime error: quoted\n  | unknown file: Failure\n",
                __FILE__, __LINE__, __FILE__, __LINE__);
    std::fflush(stdout);
}

// The test passes; the object's destructor, run as the process ends (after GoogleTest wrote its
// report), adds a failure. Made after GoogleTest's own objects, so destroyed before them.
bool g_failAtTheEnd = false;

TEST(RunFaultsAlone, FailsInAGlobalDestructor)
{
    g_failAtTheEnd = true;
}

struct FailsAtTheEnd
{
    ~FailsAtTheEnd()
    {
        if (g_failAtTheEnd)
            ADD_FAILURE() << "fails on purpose, in a global destructor";
    }
} g_failsAtTheEnd;

// A process that outlives the test: a child, and a grandchild in a session of its own that
// ignores SIGTERM and holds the run's output. Each writes its pid to a file in the working
// directory, "left-behind-child.pid" or "left-behind-session.pid", so that the check can tell
// it is gone. Each ends by itself after 120 s at most.
// The file holds the writer's pid, whole: it is written aside, under a name of the writer's own,
// and renamed over the file.
void WritePid(const std::string& file)
{
    const std::string aside = file + "." + std::to_string(::getpid()) + ".new";
    std::ofstream(aside) << ::getpid() << "\n";
    std::rename(aside.c_str(), file.c_str());
}

// The pid in the file, 0 where it cannot be read.
pid_t ReadPid(const char* file)
{
    pid_t pid = 0;
    std::ifstream(file) >> pid;
    return pid;
}

void WaitForFile(const char* file)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::ifstream(file).good())
    {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << file << " was not written within 60 s";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(RunFaultsAlone, LeavesAChildRunning)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        WritePid("left-behind-child.pid");
        ::sleep(120);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    WaitForFile("left-behind-child.pid");
}

TEST(RunFaultsAlone, LeavesAProcessInASessionOfItsOwn)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::setsid();
        if (::fork() == 0)
        {
            std::signal(SIGTERM, SIG_IGN);
            WritePid("left-behind-session.pid");
            ::sleep(120);
        }
        ::_exit(0);
    }
    WaitFor(child);
    WaitForFile("left-behind-session.pid");
}

// A process that moves on, over and over: every 50 ms it forks and lets its parent end, until 120 s
// have passed. A reading of the run's processes may miss it as it moves from its parent to the
// runner. It holds none of the run's output.
// Each of the chain writes its own pid in "left-behind-forking.pid" as it starts, and a parent ends
// only once the file names another: so the file names the newest of the chain that has started,
// which runs on, or one that still runs as its child starts. (Where a parent wrote its child's pid
// before it ended, a parent that a busy machine kept waiting past its child's own write of its
// grandchild's pid wrote an older pid over a newer one, and the file named one long gone while the
// chain ran on.)
[[noreturn]] void ForkAway(const char* file)
{
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    WritePid(file);
    while (std::chrono::steady_clock::now() < until)
    {
        ::usleep(50 * 1000);
        const pid_t next = ::fork();
        if (next < 0)
            break;
        if (next > 0)
        {
            while (std::chrono::steady_clock::now() < until)
            {
                // Unread (0) is taken as not yet written.
                const pid_t named = ReadPid(file);
                if (named != 0 && named != ::getpid())
                    break;
                ::usleep(1000);
            }
            ::_exit(0);
        }
        WritePid(file);
    }
    ::_exit(0);
}

TEST(RunFaultsAlone, LeavesAProcessThatForksAway)
{
    const pid_t child = ::fork();
    if (child == 0)
        ForkAway("left-behind-forking.pid");
    ASSERT_GT(child, 0);
    WaitForFile("left-behind-forking.pid");
}

// A child that ends by itself a second after the test process, as a process already ending does
// (a web engine's, told by the end of its connection): the run passes.
TEST(RunFaultsAlone, LeavesAChildThatEndsASecondLater)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::sleep(1);
        std::printf("the child ends a second after the test process\n");
        std::fflush(stdout);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
}

// A child still ending long after the test process, as one starved of the processors ends on a
// busy machine: it works a little now and then (a hundredth of a second in each tenth) until eight
// seconds after the test process ended, well past the seconds that the runner lets one idle. The
// run passes: it works, so it is not left behind.
TEST(RunFaultsAlone, LeavesAChildThatWorksWhileItEnds)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (std::chrono::steady_clock::now() < end)
        {
            const auto burst = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
            while (std::chrono::steady_clock::now() < burst)
            {
            }
            ::usleep(90 * 1000);
        }
        std::printf("the child ends eight seconds after the test process, having worked\n");
        std::fflush(stdout);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
}

// A process whose first thread ended while another still runs: it looks ended, but still holds the
// run's output.
TEST(RunFaultsAlone, LeavesAProcessWhoseFirstThreadEnded)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        WritePid("left-behind-thread.pid");
        std::thread([] {
            ::sleep(120);
            ::_exit(0);
        }).detach();
        // The thread alone ends, without unwinding into GoogleTest (as pthread_exit would).
        ::syscall(SYS_exit, 0);
    }
    ASSERT_GT(child, 0);
    WaitForFile("left-behind-thread.pid");
}

// A client of a whole-client test that, stopped by SIGTERM, writes text on its standard error and
// exits with status 0 (a shell in its place, the same in every build). The test fails by the
// judgement of the client's end (ClientEnds.h) where the text holds a sanitizer's report (the
// status alone would pass it), the report then quoted; a report the client quotes fails nothing.
// "PID" is the client's pid.
struct ClientText
{
    const char* name;
    const char* text;
};

const ClientText kClientTexts[] = {
    {"LeakReport", "==PID==ERROR: LeakSanitizer: detected memory leaks\n"
                   "SUMMARY: AddressSanitizer: 64 byte(s) leaked in 1 allocation(s).\n"},
    {"MemorySanitizerWarning", "==PID==WARNING: MemorySanitizer: use-of-uninitialized-value\n"},
    {"AddressSanitizerErrorAfterASpace", " loading ==PID==ERROR: AddressSanitizer: heap-use-after-free\n"},
    {"RuntimeErrorAfterATab", "\tloading src/a.cpp:10:5: runtime error: signed integer overflow\n"},
    {"ThreadSanitizerWarningAfterACarriageReturn", "\rloading WARNING: ThreadSanitizer: data race (pid=PID)\n"},
    {"DeadlySignalAfterAPartialLine", "loading AddressSanitizer:DEADLYSIGNAL\n"},
    {"SummaryAfterASpace", " loading SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior\n"},
    {"QuotedReports", "  | ==PID==ERROR: AddressSanitizer: quoted\n\t| WARNING: ThreadSanitizer: quoted\n"
                      "| SUMMARY: AddressSanitizer: quoted\n"},
};

class AClientEnds : public testing::TestWithParam<ClientText>
{};

TEST_P(AClientEnds, WithTextOnItsStandardError)
{
    char folder[] = "/tmp/mox-run-faults-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string ready = std::string(folder) + "/ready";
    {
        ClientEndsTest::CClientEnds clients{std::filesystem::path(folder)};
        // The text in double quotes, inside the trap's single quotes: "$$" is the shell's pid.
        std::string text = GetParam().text;
        for (std::size_t at = text.find("PID"); at != std::string::npos; at = text.find("PID", at))
            text.replace(at, 3, "$$");
        std::string script =
            "trap 'printf \"%s\" \"" + text + "\" >&2; exit 0' TERM; : > '" + ready + "'; while :; do sleep 0.05; done";
        std::string shell = "/bin/sh", option = "-c";
        char* argv[] = {shell.data(), option.data(), script.data(), nullptr};
        ASSERT_GT(clients.Start(argv, environ), 0);
        WaitForFile(ready.c_str()); // its handler is set
        clients.StopAll();
        clients.JudgeStandardErrors();
    }
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(RunFaultsAlone, AClientEnds, testing::ValuesIn(kClientTexts),
                         [](const testing::TestParamInfo<ClientText>& info) { return info.param.name; });

// Clients of a whole-client test that it waits for itself, stopped by SIGTERM, its own checks
// asking only that they ended (as a stop's test asks): one exits with status 1 at its stop, the
// other is ended by the signal (shells in their place, the same in every build). Each fails the
// test by the judgement of its end (ClientEnds.h), which the status taken by the wait once passed.
TEST(RunFaultsAlone, WaitedClientsEndWithStatusOneAndBySignal)
{
    char folder[] = "/tmp/mox-run-faults-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    {
        ClientEndsTest::CClientEnds clients{std::filesystem::path(folder)};
        const std::string ready[] = {std::string(folder) + "/first ready", std::string(folder) + "/second ready"};
        std::string scripts[] = {"trap 'exit 1' TERM; : > '" + ready[0] + "'; while :; do sleep 0.05; done",
                                 ": > '" + ready[1] + "'; exec sleep 120"};
        for (int i = 0; i < 2; ++i)
        {
            std::string shell = "/bin/sh", option = "-c";
            char* argv[] = {shell.data(), option.data(), scripts[i].data(), nullptr};
            const pid_t client = clients.Start(argv, environ);
            ASSERT_GT(client, 0);
            WaitForFile(ready[i].c_str());
            ASSERT_EQ(::kill(client, SIGTERM), 0);
            EXPECT_TRUE(clients.WaitExit(client, std::chrono::seconds(30)).has_value());
        }
        clients.StopAll();
        clients.JudgeStandardErrors();
    }
    std::filesystem::remove_all(folder);
}

class Registered : public testing::Test
{
public:
    void TestBody() override {}
};

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (const char* start = std::getenv("MOX_RUN_FAULTS_START"))
    {
        const std::string how(start);
        if (how.rfind("sleep:", 0) == 0)
            std::this_thread::sleep_for(std::chrono::seconds(std::atoi(how.c_str() + 6)));
        else if (how == "spin")
            for (volatile bool spinning = true; spinning;)
            {
            }
        else if (how == "hold" && ::fork() == 0)
        {
            WritePid("listing-holder.pid");
            ::sleep(120);
            ::_exit(0);
        }
    }
    if (const char* name = std::getenv("MOX_RUN_FAULTS_NAME"))
        testing::RegisterTest("RunFaultsRegistered", name, nullptr, nullptr, __FILE__, __LINE__,
                              []() -> testing::Test* { return new Registered; });
    return RUN_ALL_TESTS();
}
