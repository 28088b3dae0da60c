/*
 * Unpacks a key message's WPARAM and LPARAM into the event's fields, one shift and mask each.
 */
#include "window/KeyboardEventArgs.h"

CKeyboardEventArgs::CKeyboardEventArgs(Platform::WParam virtualKey, Platform::LParam flags)
{
    // Only the low 32 bits are read: 0xC0000001 gives repeat count 1, scan code 0, previous state
    // and transition set.
    const auto bits = std::uint32_t(flags);
    m_keyCode = std::uint32_t(virtualKey);
    m_repeatCount = bits & 0xFFFF;
    m_scanCode = (bits >> 16) & 0xFF;
    m_extended = (bits >> 24) & 1;
    m_context = (bits >> 29) & 1;
    m_previousState = (bits >> 30) & 1;
    m_transition = (bits >> 31) & 1;
}
