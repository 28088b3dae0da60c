#pragma once
// Inside the window layer: one thread's keys. Which keys are down as their X events arrive (to tell
// a held key's repeats from new presses), and which are down and toggled by the key messages taken
// from the queue, as GetKeyState answers.
//
// Threads: the owning thread only.

#include "platform/MessageLoop.h"
#include "platform/Window.h"

#include <X11/Xlib.h>

#include <array>
#include <cstdint>

namespace Platform::Detail
{

class XConnection;

class KeyboardState
{
public:
    // The key message of an X key event for the window (its character, if any, carried along);
    // false when the key makes none.
    bool Translate(Display* display, XKeyEvent& event, WindowHandle window, Message* message);
    // A message taken from the queue: key messages change the state GetKeyState reports.
    void NoteTaken(const Message& message);
    // GetKeyState: the lock keys' toggles come from the server's indicators.
    std::int16_t State(int virtualKey, XConnection& connection);

private:
    std::array<std::uint8_t, 256> m_downAtTranslate{}; // keycode -> 1 when pressed (auto-repeat flag)
    std::array<std::uint8_t, 256> m_keyDown{};         // keycode -> virtual key held, as taken
    std::array<std::uint8_t, 256> m_toggled{};         // virtual key -> toggled by presses taken
};

} // namespace Platform::Detail
