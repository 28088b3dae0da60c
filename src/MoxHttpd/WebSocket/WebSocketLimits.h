#pragma once
// Bounds on what a WebSocket peer can make us hold.

#include <cstddef>

namespace MoxHttpd::WebSocket
{

// A whole message after reassembly and after inflating, and therefore any single frame: large
// image batches travel as one message. Past it the connection closes with 1009.
inline constexpr std::size_t kDefaultMessageLimit = 16u * 1024 * 1024;

// Memory set aside for a frame's payload before it has arrived: a header's length is a claim.
inline constexpr std::size_t kMaxPayloadReserve = 1024 * 1024;

} // namespace MoxHttpd::WebSocket
