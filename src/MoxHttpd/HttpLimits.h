#pragma once
// Bounds on what a peer can make the HTTP library hold. Every reader of outside bytes fails
// cleanly past them instead of growing without end.

#include <cstddef>

namespace MoxHttpd {

// A response head (status line, headers, empty line); also the bound on one chunk-size line
// and on a chunked body's trailer section.
inline constexpr std::size_t kMaxHeadLength = 64 * 1024;

// Body limits, received and inflated alike: an image or font, a client installation.
inline constexpr std::size_t kDefaultBodyLimit = 16u * 1024 * 1024;
inline constexpr std::size_t kInstallationBodyLimit = 256u * 1024 * 1024;

// A server that goes silent must not hold a request forever.
inline constexpr unsigned kDefaultRequestTimeoutMs = 30000;

// Memory set aside for a body before any of it has arrived: a peer's announced length is a
// claim, so at most this much is reserved up front; the rest grows as bytes come in.
inline constexpr std::size_t kMaxBodyReserve = 1024 * 1024;

} // namespace MoxHttpd
