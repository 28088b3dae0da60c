#pragma once
// The calling thread's message queue. Its wait is one poll set: the X connection, an eventfd that
// posted messages signal, the nearest timer, and any other source that joins it.

#include "platform/WindowMessages.h"

#include <poll.h>

#include <cstdint>
#include <vector>

namespace Platform
{

// Waits for the next message: posted messages first, then input from the X server, then WM_QUIT,
// then WM_PAINT, then due timers. Returns 1, 0 for WM_QUIT, -1 when the X connection is lost.
int GetMessage(Message* message);
// As GetMessage without waiting; false when nothing is there. remove = false leaves it queued.
bool PeekMessage(Message* message, bool remove);
LResult DispatchMessage(const Message& message);
// Queues WM_CHAR (WM_SYSCHAR) for a key-down that typed a character; true when it did.
bool TranslateMessage(const Message& message);

// From any thread, to the thread that owns the window; a null window is the calling thread.
bool PostMessage(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);
void PostQuitMessage(int exitCode);
bool IsWindow(WindowHandle window);
// Drops the posted and input messages of a window of the calling thread that are still queued,
// so that none reaches an object that is going away. (Destroying a window drops them as well.)
void RemoveWindowMessages(WindowHandle window);

// A repeating timer of the window (owned by the calling thread) that queues WM_TIMER with the id
// in WPARAM; setting an id again restarts it. Intervals below 10 ms count as 10 ms, above
// 0x7FFFFFFF ms as 0x7FFFFFFF. Returns the id, 0 on failure.
std::uintptr_t SetTimer(WindowHandle window, std::uintptr_t id, std::uint32_t intervalMs);
bool KillTimer(WindowHandle window, std::uintptr_t id);

// Another source of the calling thread's wait (a GLib main context, a socket). Prepare adds its
// descriptors and may shorten the time-out (milliseconds, -1 for none); Dispatch gets back its
// descriptors with their results after the wait.
class IPollSource
{
public:
    virtual ~IPollSource() = default;
    virtual void Prepare(std::vector<pollfd>& descriptors, int& timeoutMs) = 0;
    virtual void Dispatch(const pollfd* descriptors, std::size_t count) = 0;
};
void AddPollSource(IPollSource* source);
void RemovePollSource(IPollSource* source);

} // namespace Platform
