#pragma once
// What has come of a WebSocket peer's data messages: what a watcher of the peer's progress reads
// (CNetworkFrameStream::GetReceiveProgress, passed up by the connection and the client). Only a
// data frame's payload counts: frame headers and control frames (a ping between a message's
// fragments) bring no message nearer its end.

#include <cstdint>

namespace MoxHttpd::WebSocket
{

struct CReceiveProgress
{
    // The GetTickCount of the last network read that brought bytes of a data frame's payload; the
    // frame stream's creation before any.
    uint32_t lastDataTick = 0;
    // The payload bytes of data frames read so far, a frame still arriving included, as they came
    // (before any inflate).
    uint64_t dataBytes = 0;
    // A data message has begun (its first frame's first byte came) and its last frame has not
    // been read whole.
    bool messageUnderWay = false;
    // How long data messages have been under way, in milliseconds of GetTickCount, added up over
    // the messages so far, the one under way included: the time a watcher of their pace judges,
    // in which the time between messages does not count.
    uint64_t underWayMs = 0;
};

} // namespace MoxHttpd::WebSocket
