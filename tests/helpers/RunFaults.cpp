// A GoogleTest program of deliberate faults, each of which a run of its tests must be judged by
// (tests/helpers/run_verdicts_check.py puts it through the listing and the runs that every test
// executable goes through). It is in none of the runs of the tests: its runs fail on purpose.
//
// With MOX_RUN_FAULTS_NAME set, it also has a test of that name, registered at start, as a name
// the listing cannot hand to a run.
#include <gtest/gtest.h>

#include <cstdlib>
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

// A race that ThreadSanitizer reports (at the process's end, in its exit status): two threads
// write one plain int. Elsewhere the test only skips.
int g_raced = 0;

TEST(RunFaultsAlone, SkipsAfterARace)
{
    std::thread other([] { g_raced = 1; });
    g_raced = 2;
    other.join();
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

class Registered : public testing::Test
{
public:
    void TestBody() override {}
};

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (const char* name = std::getenv("MOX_RUN_FAULTS_NAME"))
        testing::RegisterTest("RunFaultsRegistered", name, nullptr, nullptr, __FILE__, __LINE__,
                              []() -> testing::Test* { return new Registered; });
    return RUN_ALL_TESTS();
}
