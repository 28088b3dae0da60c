#pragma once
// What keeps one HTTP request from running for ever, judged at the moments its owner gives
// (CHttpClient gives the clock's, its tests their own): the idle limit, the progress floor of the
// answer from its first byte, the deadline, and the end of a body dropped over its limit that
// never ends. CHttpClient's header says what each is for; HttpLimits.h gives the figures and why.
//
// Threads: none of its own; its owner guards it.

#include "MoxHttpd/ProgressFloor.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace MoxHttpd
{

class CRequestPace
{
public:
    using Clock = std::chrono::steady_clock;

    enum class EVerdict
    {
        Running,
        Idle,     // no byte moved for the idle limit
        Deadline, // not complete after one window plus its body (its limit, or its declared length) at the floor's rate
        UnderFloor, // a window of the answer fell under the floor
    };

    // A request that starts at now: no byte may rest for idleMs (0: no limit); its answer must keep
    // to bytesPerSecond over each window of windowMs (0 for either: no floor, no deadline, and a
    // dropped body is read however long it runs), its body holding at most bodyLimit bytes.
    void Begin(Clock::time_point now, std::uint32_t idleMs, std::uint32_t bytesPerSecond, std::uint32_t windowMs,
               std::uint64_t bodyLimit);
    // A byte was written or read: the idle limit starts again.
    void NoteMoved(Clock::time_point now) { m_lastActivity = now; }
    // The answer's first byte has come: the floor's first window begins. True when it began now.
    bool NoteAnswerBegan(Clock::time_point now);
    // How far the answer has come by the parser's count (HttpMessageParser::GetProgress), how long
    // its body is so far and what its head declared (0: nothing). The body's first byte brings the
    // deadline nearer when the declared length is shorter than the limit (RFC 9112 §6.3: that many
    // bytes end the body): true then.
    bool NoteProgress(Clock::time_point now, std::uint64_t progress, std::uint64_t bodyLength, std::uint64_t declared);
    // Whether a body dropped over its limit still arrives past twice its limit and a window after it
    // passed the limit; notes when the drop began.
    bool IsEndlessDrop(Clock::time_point now, bool dropping, std::uint64_t bodyLength);

    // When the owner must look again (Judge): the idle limit, the end of the floor's window or the
    // deadline, whichever comes first; max() for none.
    Clock::time_point NextCheck() const;
    // Whether the request has run into one of its limits by now. A window that kept to the floor
    // gives way to the next.
    [[nodiscard]] EVerdict Judge(Clock::time_point now);

    // For the owner's log.
    std::uint32_t IdleLimitMs() const { return m_idleMs; }
    std::uint64_t BodyLimit() const { return m_bodyLimit; }
    Clock::time_point Start() const { return m_start; }
    const CProgressFloor& Floor() const { return m_floor; }

private:
    std::uint32_t m_idleMs = 0;
    std::uint32_t m_rate = 0;
    std::chrono::milliseconds m_window{0};
    bool m_hasFloor = false;
    std::uint64_t m_bodyLimit = 0;
    Clock::time_point m_start;
    Clock::time_point m_lastActivity;
    Clock::time_point m_deadline;
    CProgressFloor m_floor; // running from the answer's first byte on
    std::uint64_t m_counted = 0;
    bool m_bodyBegan = false;
    std::optional<Clock::time_point> m_dropStart;
};

} // namespace MoxHttpd
