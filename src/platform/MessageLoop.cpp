/*
 * Thin entry points of the message loop, each passed to the calling thread's ThreadQueue
 * (Current), or for a window post to the queue of the thread that owns the window. GetMessage and
 * PeekMessage both take from Fetch and differ only in whether they remove the message and whether
 * they wait. Quit, timers, per-window discard and poll sources reach the thread's MessageQueue
 * through Messages().
 */
#include "platform/MessageLoop.h"

#include "platform/PlatformErrors.h"
#include "platform/ThreadQueue.h"

namespace Platform
{
using Detail::ThreadQueue;

int GetMessage(Message* message)
{
    Message taken;
    int result = ThreadQueue::Current().Fetch(&taken, true, true);
    // A negative Fetch result means the X connection is lost. The caller's message is then left
    // untouched.
    if (result < 0)
        return -1;
    if (message)
        *message = taken;
    // WM_QUIT ends a loop written as while (GetMessage(...) > 0). The quit message is still copied
    // out.
    return taken.message == WM_QUIT ? 0 : 1;
}

bool PeekMessage(Message* message, bool remove)
{
    Message taken;
    // Only a Fetch result of 1 counts as a message.
    if (ThreadQueue::Current().Fetch(&taken, remove, false) != 1)
        return false;
    if (message)
        *message = taken;
    return true;
}

LResult DispatchMessage(const Message& message)
{
    if (!message.window)
        return 0;
    Detail::WindowRecord* record = ThreadQueue::Current().Windows().Find(message.window);
    // A null window, or one not found among the calling thread's windows, reaches no procedure and
    // gives 0.
    if (!record)
        return 0;
    return record->procedure(message.window, message.message, message.wParam, message.lParam);
}

bool TranslateMessage(const Message& message)
{
    return ThreadQueue::Current().QueueTranslatedCharacter(message);
}

bool PostMessage(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)
{
    Message posted{window, message, wParam, lParam, 0, 0};
    if (!window)
        return ThreadQueue::Current().Post(posted);
    // The shared_ptr keeps the owning queue alive while Post runs, even if that thread is ending.
    std::shared_ptr<ThreadQueue> owner = ThreadQueue::OwnerOf(window);
    if (!owner)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return owner->Post(posted);
}

void PostQuitMessage(int exitCode)
{
    // Sets a flag rather than queueing, so a second call before the quit is taken replaces the
    // exit code.
    ThreadQueue::Current().Messages().PostQuit(exitCode);
}

void RemoveWindowMessages(WindowHandle window)
{
    ThreadQueue::Current().Messages().DiscardMessages(window);
}

bool IsWindow(WindowHandle window)
{
    // True only while some thread's queue still owns the handle.
    return window && ThreadQueue::OwnerOf(window) != nullptr;
}

std::uintptr_t SetTimer(WindowHandle window, std::uintptr_t id, std::uint32_t intervalMs)
{
    return ThreadQueue::Current().SetTimer(window, id, intervalMs);
}

bool KillTimer(WindowHandle window, std::uintptr_t id)
{
    return ThreadQueue::Current().KillTimer(window, id);
}

void AddPollSource(IPollSource* source)
{
    ThreadQueue::Current().Messages().AddSource(source);
}

void RemovePollSource(IPollSource* source)
{
    ThreadQueue::Current().Messages().RemoveSource(source);
}

} // namespace Platform
