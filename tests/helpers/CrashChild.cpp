// A program that installs the crash reporter and then crashes as its last argument says, so the
// tests can look at the report it leaves and at how it ended:
//
//   mox-crash-child <log folder> <data folder> segv|bus|fpe|ill|abrt|thread-overflow|exit
#include "MoxDisplayClient/CrashReporter.h"
#include "common/StringUtils.h"
#include "common/Thread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

volatile int g_zero = 0;
volatile int g_seven = 7;
volatile int* volatile g_null = nullptr;

// Each frame keeps a buffer the compiler cannot drop, so the recursion cannot become a loop.
__attribute__((noinline)) int Recurse(int depth)
{
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (g_zero == 0) // always: the condition only hides the endless recursion from the compiler
        return Recurse(depth + 1) + frame[0];
    return frame[0];
}

void Crash(const std::string& how)
{
    if (how == "segv")
    {
        *g_null = 1;
    }
    else if (how == "bus")
    {
        // A shared mapping past the end of its (empty) file faults with SIGBUS.
        char name[] = "/tmp/mox-crash-bus-XXXXXX";
        const int fd = ::mkstemp(name);
        ::unlink(name);
        auto* page = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
        std::printf("%d\n", page[0]);
    }
    else if (how == "fpe")
    {
        std::printf("%d\n", g_seven / g_zero); // 1 / x would be compiled into a comparison
    }
    else if (how == "ill")
    {
        __builtin_trap();
    }
    else if (how == "abrt")
    {
        std::abort();
    }
    else if (how == "thread-overflow")
    {
        CThread thread;
        thread.Start(CThread::Body([] { std::printf("%d\n", Recurse(0)); }));
        thread.Join();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore); // the report is what we want, not a core file
    CCrashReporter reporter(L"MoxDisplayClient", L"2023.2.1.0", Utf8ToWide(argv[1]), Utf8ToWide(argv[2]), 7, false,
                            false);
    if (!reporter.IsInstalled())
    {
        std::fprintf(stderr, "not installed: %s\n", WideToUtf8(reporter.GetErrorText()).c_str());
        return 3;
    }
    Crash(argv[3]);
    return 0;
}
