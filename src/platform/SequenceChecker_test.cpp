// The sequence checker: bound to the first thread that checks it, it accepts that thread and
// aborts on any other, naming the function; Detach lets the next thread take it.
#include "platform/SequenceChecker.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

class CThreadBound
{
public:
    int Touch()
    {
        MOX_CHECK_SEQUENCE(m_thread);
        return ++m_touches;
    }
    void HandOver() { m_thread.Detach(); }

private:
    CSequenceChecker m_thread;
    int m_touches GUARDED_BY(m_thread) = 0;
};

TEST(SequenceChecker, TheFirstThreadToCheckOwnsItUntilDetached)
{
    CThreadBound bound;
    std::thread([&] { EXPECT_EQ(bound.Touch(), 1); }).join(); // made here, first used there
    bound.HandOver();
    EXPECT_EQ(bound.Touch(), 2);
    EXPECT_EQ(bound.Touch(), 3);
}

#if defined(MOX_THREAD_CHECKS)
TEST(SequenceCheckerDeathTest, ACallFromAnotherThreadAbortsNamingTheFunction)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CThreadBound bound;
            bound.Touch();
            std::thread([&] { bound.Touch(); }).join();
        },
        "Thread check failed: int .*CThreadBound::Touch\\(\\) called on thread");
}
#endif

} // namespace
