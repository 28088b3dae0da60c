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
// make, averaged over each window, and so the longest it may take (CHttpClient::SetProgressFloor).
inline constexpr unsigned kDefaultFloorBytesPerSecond = 64 * 1024;
inline constexpr unsigned kDefaultFloorWindowMs = 60000;

// Memory set aside for a body before any of it has arrived: a peer's announced length is a
// claim, so at most this much is reserved up front; room for the rest is made once the body
// outgrows it.
inline constexpr std::size_t kMaxBodyReserve = 1024 * 1024;

} // namespace MoxHttpd
