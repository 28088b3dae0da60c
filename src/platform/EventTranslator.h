#pragma once
// Inside the window layer: X events into window messages for one thread. It owns nothing: an
// event changes the window tree (exposure, configuration, mapping, focus), the painting (a
// presentation completed), the key state, or adds input messages to the queue.
//
// Threads: the owning thread only, as the queue is pumped.

#include "platform/Window.h"

#include <X11/Xlib.h>

#include <cstdint>

namespace Platform::Detail
{

class KeyboardState;
class MessageQueue;
class PaintContexts;
class WindowTree;
class XConnection;
struct WindowRecord;

class EventTranslator
{
public:
    EventTranslator(XConnection& connection, WindowTree& windows, MessageQueue& queue, PaintContexts& contexts,
                    KeyboardState& keys);
    EventTranslator(const EventTranslator&) = delete;
    EventTranslator& operator=(const EventTranslator&) = delete;

    void Translate(XEvent& event);

private:
    void translateButton(XButtonEvent& event, WindowRecord& record);

    XConnection& m_connection;
    WindowTree& m_windows;
    MessageQueue& m_queue;
    PaintContexts& m_contexts;
    KeyboardState& m_keys;
};

} // namespace Platform::Detail
