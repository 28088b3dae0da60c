/*
 * Pins how each errno maps to two codes: the one a failing call leaves as the thread's last error,
 * and the one handed to a completion handler. It also checks that every mapped code in the Winsock
 * range has its own sentence, and that an errno with no mapping keeps its own number in the text.
 * Most rows give the same code to both callers; seven network errors, from ENETUNREACH to
 * EHOSTUNREACH, give completions a different code. EPROTO and EIO map to ErrnoBase plus the errno
 * value.
 */
#include "net/NetErrors.h"

#include "net/MoxWinsock.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace
{

// One row of the table: an errno and the two codes expected for it.
struct ErrnoCase
{
    // The errno value fed to both mapping functions; 0 must map to 0 for both callers.
    int error;
    uint32_t winsock;    // left as the thread's last error by a failing call
    uint32_t completion; // handed to a completion handler
};

// The one table that maps errno to what each kind of caller expects. Changing a row changes what
// the HTTP, WebSocket and WIXO code above sees, so every row is pinned here.
const ErrnoCase kErrnoTable[] = {
    {0, 0, 0},
    {EINTR, 10004, 10004},
    {EBADF, 10009, 10009},
    {EACCES, 10013, 10013},
    {EPERM, 10013, 10013},
    {EFAULT, 10014, 10014},
    {EINVAL, 10022, 10022},
    {EMFILE, 10024, 10024},
    {ENFILE, 10024, 10024},
    {EAGAIN, 10035, 10035},
    {EWOULDBLOCK, 10035, 10035},
    {EINPROGRESS, 10036, 10036},
    {EALREADY, 10037, 10037},
    {ENOTSOCK, 10038, 10038},
    {EDESTADDRREQ, 10039, 10039},
    {EMSGSIZE, 10040, 10040},
    {EPROTOTYPE, 10041, 10041},
    {ENOPROTOOPT, 10042, 10042},
    {EPROTONOSUPPORT, 10043, 10043},
    {ESOCKTNOSUPPORT, 10044, 10044},
    {EOPNOTSUPP, 10045, 10045},
    {EPFNOSUPPORT, 10046, 10046},
    {EAFNOSUPPORT, 10047, 10047},
    {EADDRINUSE, 10048, 10048},
    {EADDRNOTAVAIL, 10049, 10049},
    {ENETDOWN, 10050, 10050},
    {ENETUNREACH, 10051, 1231},
    {ENETRESET, 10052, 10052},
    {ECONNABORTED, 10053, 1236},
    {ECONNRESET, 10054, 64},
    {EPIPE, 10054, 64},
    {ENOBUFS, 10055, 10055},
    {ENOMEM, 10055, 10055},
    {EISCONN, 10056, 10056},
    {ENOTCONN, 10057, 10057},
    {ESHUTDOWN, 10058, 10058},
    {ETOOMANYREFS, 10059, 10059},
    {ETIMEDOUT, 10060, 121},
    {ECONNREFUSED, 10061, 1225},
    {ELOOP, 10062, 10062},
    {ENAMETOOLONG, 10063, 10063},
    {EHOSTDOWN, 10064, 10064},
    {EHOSTUNREACH, 10065, 1232},
    {ECANCELED, 995, 995},
    {EPROTO, MoxNetError::ErrnoBase + EPROTO, MoxNetError::ErrnoBase + EPROTO},
    {EIO, MoxNetError::ErrnoBase + EIO, MoxNetError::ErrnoBase + EIO},
};

TEST(NetErrors, ErrnoMapsToTheCodeEachCallerExpects)
{
    for (const ErrnoCase& c : kErrnoTable)
    {
        // All rows run inside one test, so the errno is attached to any failure message to show
        // which row broke.
        SCOPED_TRACE(c.error);
        EXPECT_EQ(WinsockErrorFromErrno(c.error), c.winsock);
        EXPECT_EQ(CompletionErrorFromErrno(c.error), c.completion);
    }
}

TEST(NetErrors, EveryMappedWinsockCodeHasASentence)
{
    for (const ErrnoCase& c : kErrnoTable)
    {
        // Only codes from 10000 up to ErrnoBase are checked. Rows 0 and 995 fall outside that
        // range, and so do the ErrnoBase+errno rows, whose text is built from the errno number
        // rather than looked up.
        if (c.winsock >= 10000 && c.winsock < MoxNetError::ErrnoBase)
        {
            SCOPED_TRACE(c.winsock);
            EXPECT_NE(CMoxWinsock::GetErrorText(c.winsock), L"Unknown error code.");
        }
    }
}

TEST(NetErrors, UnmappedErrnoKeepsItsNumberInTheSentence)
{
    // EPROTO has no row of its own, so it maps to ErrnoBase + EPROTO, and the sentence carries the
    // platform's own number for EPROTO along with its description.
    EXPECT_EQ(CMoxWinsock::GetErrorText(WinsockErrorFromErrno(EPROTO)), L"System error 71: Protocol error.");
}

} // namespace
