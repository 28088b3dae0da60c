#pragma once
// Keyboard state as the key messages the thread has taken left it, and synthetic key input.

#include <cstdint>

namespace Platform
{

// Bits 0xFF80 (negative): the key is down, as of the last key message taken from the queue.
// Bit 1: toggled; for Caps Lock, Num Lock and Scroll Lock this is the keyboard indicator, read
// from Xkb.
std::int16_t GetKeyState(int virtualKey);

// Presses or releases a key through XTest, as if it were typed.
bool SendKeyboardInput(std::uint8_t virtualKey, bool keyUp);

} // namespace Platform
