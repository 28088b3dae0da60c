/*
 * In checked builds, prints where a failed lock check was made to standard error, then aborts the
 * process.
 */
#include "common/CriticalSection.h"

#include <cstdio>
#include <cstdlib>

#if defined(MOX_THREAD_CHECKS)
void CCriticalSection::failNotHeld(const char* where)
{
    std::fprintf(stderr, "Lock check failed: %s needs a critical section that the calling thread does not hold\n",
                 where);
    std::abort();
}
#endif
