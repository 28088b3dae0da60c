/*
 * Only in MOX_THREAD_CHECKS builds: prints the calling and owning thread ids to stderr, then
 * aborts, which death tests match.
 */
#include "platform/SequenceChecker.h"

#if defined(MOX_THREAD_CHECKS)
#include <cstdio>
#include <cstdlib>
#include <sstream>

void CSequenceChecker::fail(const char* where, std::thread::id bound)
{
    std::ostringstream threads;
    threads << std::this_thread::get_id() << ", but it belongs to thread " << bound;
    std::fprintf(stderr, "Thread check failed: %s called on thread %s\n", where, threads.str().c_str());
    std::abort();
}
#endif
