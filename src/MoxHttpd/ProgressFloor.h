#pragma once
// The progress floor of one transfer, judged window by window (HttpLimits.h gives its figures
// and why). An HTTP request counts the bytes of its answer, heads and body (CHttpClient); the WIXO
// client counts the bytes of the WebSocket message under way: both hold a peer to the same figure
// by this one rule.
//
// A window is judged once it has lasted at least its length: it must then hold rate x length
// bytes. A judgement that comes late makes a longer window, never a higher bar, so a peer that
// keeps exactly to the floor is kept however late the owner looks; the next window begins at the
// judgement. What counts toward a window is the owner's to say (Add): only what brings the
// transfer nearer its end, never what merely moves.
//
// Threads: none of its own; its owner guards it.

#include <chrono>
#include <cstdint>

namespace MoxHttpd
{

class CProgressFloor
{
public:
    using Clock = std::chrono::steady_clock;

    // Begins the first window at now. A rate or a window of 0 sets no floor (IsRunning false).
    void Start(std::uint32_t bytesPerSecond, std::chrono::milliseconds window, Clock::time_point now);
    // No floor until the next Start.
    void Stop() { m_rate = 0; }
    bool IsRunning() const { return m_rate != 0; }

    // Bytes that count toward the current window.
    void Add(std::uint64_t bytes) { m_windowBytes += bytes; }

    // Whether the current window, once it has lasted its length by now, fell short of the floor.
    // A window that ended within the floor gives way to the next, which begins now; one that fell
    // short stays as it was, for the owner's log. False while no floor runs.
    [[nodiscard]] bool IsUnder(Clock::time_point now);

    // When the current window will have lasted its length: the owner looks then at the latest.
    Clock::time_point WindowEnd() const { return m_windowStart + m_window; }
    Clock::time_point WindowStart() const { return m_windowStart; }
    std::uint64_t WindowBytes() const { return m_windowBytes; }
    std::uint32_t Rate() const { return m_rate; }
    std::chrono::milliseconds Window() const { return m_window; }
    // What a window must hold: rate x window.
    std::uint64_t BytesPerWindow() const;

private:
    std::uint32_t m_rate = 0;
    std::chrono::milliseconds m_window{0};
    Clock::time_point m_windowStart;
    std::uint64_t m_windowBytes = 0;
};

} // namespace MoxHttpd
