#pragma once
// Bounds on what a peer can make the HTTP library hold. Every reader of outside bytes fails
// cleanly past them instead of growing without end.

#include <cstddef>

namespace MoxHttpd
{

// A response head (status line, headers, empty line); also the bound on one chunk-size line
// and on a chunked body's trailer section.
inline constexpr std::size_t kMaxHeadLength = 64 * 1024;

// Body limits, received and inflated alike: the default of a request, a client installation.
inline constexpr std::size_t kDefaultBodyLimit = 16u * 1024 * 1024;
inline constexpr std::size_t kInstallationBodyLimit = 256u * 1024 * 1024;

// What a body past its limit does to the message.
enum class EBodyOverLimit
{
    Fail, // the message fails; the connection's next bytes cannot be trusted and it is dropped
    Drop, // the body is read through to its end and dropped as it arrives; the message completes
          // without it (CHttpObject::IsContentDropped) and the connection stays usable
};

// A server that goes silent must not hold a request forever: a request fails when no byte has
// moved for this long, however long a steadily arriving body takes.
inline constexpr unsigned kDefaultIdleTimeoutMs = 30000;

// Nor may one that keeps a request alive without finishing it: the least progress a request must
// make, averaged over each window (CHttpClient::SetProgressFloor). The floor tells a dripping
// server from a slow link, never a slow link from a fast one: 4 KiB/s (32 kbit/s) lies far below
// any link a station works over, so a download that keeps to it is never given up for being slow
// (a 2.6 MB picture at 32 KiB/s takes 80 s and completes), while a server that holds the idle limit
// off with a byte now and then moves a few bytes a minute, not the 240 KiB a window asks for, and
// is given up at the end of its first window. A minute evens out a server that stops to think and
// a slow stretch of the link.
inline constexpr unsigned kDefaultFloorBytesPerSecond = 4 * 1024;
inline constexpr unsigned kDefaultFloorWindowMs = 60000;

// A body over its limit that is dropped as it arrives (EBodyOverLimit::Drop) is read through while
// it is within this many times its limit, or within one floor window of passing the limit: one
// merely too large ends within one or the other, and the connection carries on; one that is past
// both is taken for a body that never ends. At the floor's rate alone the drain of a picture (cap
// 64 MiB) would take hours: this ends an endless body a minute after it passed its limit on any
// link that brought it there within minutes.
inline constexpr unsigned kDroppedBodyLimitFactor = 2;

// Memory set aside for a body before any of it has arrived: a peer's announced length is a
// claim, so at most this much is reserved up front; room for the rest is made once the body
// outgrows it.
inline constexpr std::size_t kMaxBodyReserve = 1024 * 1024;

} // namespace MoxHttpd
