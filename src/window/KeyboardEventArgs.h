#pragma once
// A key message: the virtual-key code and the fields of the key message's LPARAM (repeat count,
// scan code, and the extended, context, previous-state and transition flags).

#include "platform/WindowMessages.h"
#include "window/EventArgs.h"

#include <cstdint>

class CKeyboardEventArgs : public CEventArgs
{
public:
    CKeyboardEventArgs() = default;
    CKeyboardEventArgs(std::uint32_t keyCode, std::uint32_t repeatCount, std::uint32_t scanCode, bool extended,
                       bool context, bool previousState, bool transition)
        : m_keyCode(keyCode), m_repeatCount(repeatCount), m_scanCode(scanCode), m_extended(extended),
          m_context(context), m_previousState(previousState), m_transition(transition)
    {}
    // From a key message: the virtual key in WPARAM; LPARAM bits 0-15 repeat count, 16-23 scan
    // code, 24 extended, 29 context (Alt held), 30 previous state (down before), 31 transition.
    CKeyboardEventArgs(Platform::WParam virtualKey, Platform::LParam flags);
    CKeyboardEventArgs(const CKeyboardEventArgs&) = default;
    CKeyboardEventArgs& operator=(const CKeyboardEventArgs&) = default;

    std::uint32_t GetKeyCode() const { return m_keyCode; }
    std::uint32_t GetRepeatCount() const { return m_repeatCount; }
    std::uint32_t GetScanCode() const { return m_scanCode; }
    bool IsExtended() const { return m_extended; }
    bool GetContext() const { return m_context; }
    bool GetPreviousState() const { return m_previousState; }
    bool GetTransition() const { return m_transition; }

private:
    std::uint32_t m_keyCode = 0;
    std::uint32_t m_repeatCount = 0;
    std::uint32_t m_scanCode = 0;
    bool m_extended = false;
    bool m_context = false;
    bool m_previousState = false;
    bool m_transition = false;
};
