#pragma once
// A mouse-button press or release (or a move): which buttons, how many clicks, the wheel delta
// (always 0 here) and the position in the window's client coordinates.

#include "platform/WindowMessages.h"
#include "window/EventArgs.h"

#include <cstdint>

class CMouseEventArgs : public CEventArgs
{
public:
    // Button flags.
    static constexpr std::uint32_t kLeft = 0x100000;
    static constexpr std::uint32_t kRight = 0x200000;
    static constexpr std::uint32_t kMiddle = 0x400000;
    static constexpr std::uint32_t kExtra1 = 0x800000;
    static constexpr std::uint32_t kExtra2 = 0x1000000;

    CMouseEventArgs() = default;
    CMouseEventArgs(std::uint32_t button, std::int32_t clicks, std::int32_t delta, std::int32_t x, std::int32_t y)
        : m_button(button), m_clicks(clicks), m_delta(delta), m_x(x), m_y(y)
    {}
    // From a mouse message: the button flags from the key flags in WPARAM (Shift and Control are
    // dropped), x and y from the signed low and high words of LPARAM.
    CMouseEventArgs(Platform::WParam keyFlags, Platform::LParam position, std::int32_t clicks);
    CMouseEventArgs(const CMouseEventArgs&) = default;
    CMouseEventArgs& operator=(const CMouseEventArgs&) = default;

    std::uint32_t GetButton() const { return m_button; }
    std::int32_t GetClicks() const { return m_clicks; }
    std::int32_t GetDelta() const { return m_delta; }
    std::int32_t GetX() const { return m_x; }
    std::int32_t GetY() const { return m_y; }
    void SetButton(std::uint32_t button) { m_button = button; }
    void SetClicks(std::int32_t clicks) { m_clicks = clicks; }
    void SetDelta(std::int32_t delta) { m_delta = delta; }
    void SetX(std::int32_t x) { m_x = x; }
    void SetY(std::int32_t y) { m_y = y; }

private:
    std::uint32_t m_button = 0;
    std::int32_t m_clicks = 0;
    std::int32_t m_delta = 0;
    std::int32_t m_x = 0;
    std::int32_t m_y = 0;
};
