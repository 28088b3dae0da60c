/*
 * Builds mouse event arguments from a mouse message: each MK_ button bit present in the key flags
 * sets its matching k-flag, and the position's low and high words give x and y.
 */
#include "window/MouseEventArgs.h"

CMouseEventArgs::CMouseEventArgs(Platform::WParam keyFlags, Platform::LParam position, std::int32_t clicks)
    : m_clicks(clicks), m_x(Platform::LowWord(position)), m_y(Platform::HighWord(position))
{
    if (keyFlags & MK_LBUTTON)
        m_button |= kLeft;
    if (keyFlags & MK_RBUTTON)
        m_button |= kRight;
    if (keyFlags & MK_MBUTTON)
        m_button |= kMiddle;
    if (keyFlags & MK_XBUTTON1)
        m_button |= kExtra1;
    if (keyFlags & MK_XBUTTON2)
        m_button |= kExtra2;
}
