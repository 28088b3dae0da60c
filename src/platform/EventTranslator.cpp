// X events into window messages: exposure and configuration, mapping and focus, keys (virtual
// keys, scan codes, characters) and mouse buttons and moves.
#include "platform/EventTranslator.h"

#include "platform/KeyboardState.h"
#include "platform/MessageQueue.h"
#include "platform/PaintContexts.h"
#include "platform/WindowTree.h"
#include "platform/XConnection.h"

#include <X11/Xutil.h>

#include <algorithm>

namespace Platform::Detail
{
namespace
{

int xSize(std::int32_t size)
{
    // X has no zero-sized windows, so a record size of 0 or less is compared as 1 with what the
    // server reports.
    return std::max<std::int32_t>(size, 1);
}

// X's Button2 is the middle button and Button3 the right one, hence the crossed pairing of masks
// and flags.
std::uint32_t mouseKeyFlags(unsigned int state)
{
    std::uint32_t flags = 0;
    if (state & Button1Mask)
        flags |= MK_LBUTTON;
    if (state & Button3Mask)
        flags |= MK_RBUTTON;
    if (state & Button2Mask)
        flags |= MK_MBUTTON;
    if (state & ShiftMask)
        flags |= MK_SHIFT;
    if (state & ControlMask)
        flags |= MK_CONTROL;
    return flags;
}

} // namespace

// Only references are held, so the five collaborators must outlive the translator.
EventTranslator::EventTranslator(XConnection& connection, WindowTree& windows, MessageQueue& queue,
                                 PaintContexts& contexts, KeyboardState& keys)
    : m_connection(connection), m_windows(windows), m_queue(queue), m_contexts(contexts), m_keys(keys)
{}

void EventTranslator::Translate(XEvent& event)
{
    // Keyboard mapping changes carry no window of ours, so they are handled before the lookup.
    if (event.type == MappingNotify)
    {
        XRefreshKeyboardMapping(&event.xmapping);
        return;
    }
    WindowRecord* record = m_windows.FindX(event.xany.window);
    if (!record || record->destroying)
        return;
    // NoteCompletion returns true when it took the event, and then nothing else is done with it.
    if (m_contexts.NoteCompletion(record->handle, event))
        return;
    WindowHandle handle = record->handle;
    // The monotonic clock in milliseconds, truncated to 32 bits, is the message time.
    std::uint32_t now = std::uint32_t(MonotonicNs() / 1000000);
    switch (event.type)
    {
    case Expose:
    {
        const XExposeEvent& expose = event.xexpose;
        // X gives an origin and a size, while Rect takes right and bottom: x 10 with width 5 gives
        // right 15.
        Rect area{expose.x, expose.y, expose.x + expose.width, expose.y + expose.height};
        m_windows.Invalidate(*record, &area, true);
        break;
    }
    case ConfigureNotify:
    {
        const XConfigureEvent& configure = event.xconfigure;
        bool moved = false;
        // A real ConfigureNotify of a reparented top-level is relative to the frame, so only
        // synthetic ones (root coordinates) or those of unreparented windows update the position.
        if ((configure.send_event || !record->reparented) && (configure.x != record->x || configure.y != record->y))
        {
            record->x = configure.x;
            record->y = configure.y;
            moved = true;
        }
        // xSize keeps a 0×0 record, which X holds as 1×1, from counting as resized at every event.
        bool sized = configure.width != xSize(record->width) || configure.height != xSize(record->height);
        if (sized)
        {
            record->width = configure.width;
            record->height = configure.height;
            if (record->classStyle & (kClassStyleHRedraw | kClassStyleVRedraw))
                m_windows.Invalidate(*record, nullptr, true);
        }
        // Copied before sending so both messages carry this event's values, whatever the WM_MOVE
        // handler does to the record.
        std::int32_t width = record->width, height = record->height, x = record->x, y = record->y;
        if (moved)
            m_windows.Send(handle, WM_MOVE, 0, MakeLParam(x, y));
        if (sized)
            m_windows.Send(handle, WM_SIZE, SIZE_RESTORED, MakeLParam(width, height));
        break;
    }
    case ReparentNotify:
        // Child windows never count as reparented; a top-level counts once its parent is not the
        // root.
        record->reparented =
            !(record->style & kStyleChild) && event.xreparent.parent != DefaultRootWindow(m_connection.Existing());
        break;
    case MapNotify:
        record->mapped = true;
        m_windows.TryPendingFocus();
        break;
    case UnmapNotify:
        record->mapped = false;
        break;
    case FocusIn:
    case FocusOut:
    {
        // Only the focus window itself: the virtual details go to its ancestors, the pointer
        // detail to windows under the pointer while the focus is the pointer root.
        int detail = event.xfocus.detail;
        if (detail != NotifyAncestor && detail != NotifyInferior && detail != NotifyNonlinear)
            break;
        // WindowTree keeps the focus window and sends the focus messages.
        if (event.type == FocusIn)
            m_windows.NoteFocusIn(handle);
        else
            m_windows.NoteFocusOut(handle);
        break;
    }
    case KeyPress:
    case KeyRelease:
        // KeyboardState fills key and returns false when the event yields no message. The
        // if-initializer keeps key local to this case.
        if (Message key; !record->disabled && m_keys.Translate(m_connection.Existing(), event.xkey, handle, &key))
            m_queue.PushInput(key);
        break;
    case ButtonPress:
    case ButtonRelease:
        if (!record->disabled)
            translateButton(event.xbutton, *record);
        break;
    case MotionNotify:
    {
        // Disabled windows get no key, button or move messages, but they still get exposure, size,
        // map and focus handling.
        if (record->disabled)
            break;
        const XMotionEvent& motion = event.xmotion;
        Message move{handle, WM_MOUSEMOVE, mouseKeyFlags(motion.state), MakeLParam(motion.x, motion.y), now, 0};
        m_queue.PushMouseMove(move);
        break;
    }
    case ClientMessage:
        // Only WM_DELETE_WINDOW under WM_PROTOCOLS becomes WM_CLOSE; other client messages are
        // dropped.
        if (event.xclient.message_type == m_connection.Intern("WM_PROTOCOLS") &&
            ::Atom(event.xclient.data.l[0]) == m_connection.Intern("WM_DELETE_WINDOW"))
            m_queue.PushInput(Message{handle, WM_CLOSE, 0, 0, now, 0});
        break;
    default:
        break;
    }
}

void EventTranslator::translateButton(XButtonEvent& event, WindowRecord& record)
{
    std::uint32_t down, up, flag;
    switch (event.button)
    {
    case Button1:
        down = WM_LBUTTONDOWN, up = WM_LBUTTONUP, flag = MK_LBUTTON;
        break;
    case Button2:
        down = WM_MBUTTONDOWN, up = WM_MBUTTONUP, flag = MK_MBUTTON;
        break;
    case Button3:
        down = WM_RBUTTONDOWN, up = WM_RBUTTONUP, flag = MK_RBUTTON;
        break;
    default:
        return; // wheel and extra buttons: nothing here uses them
    }
    // The X state is the one before the event; the message carries the one after it.
    std::uint32_t keys = mouseKeyFlags(event.state);
    bool pressed = event.type == ButtonPress;
    // A right press with Control held gives MK_CONTROL | MK_RBUTTON; a release clears the button's
    // flag, which X still reports as down.
    keys = pressed ? (keys | flag) : (keys & ~flag);
    // The time is read from the monotonic clock, not the X event's timestamp, so it matches the
    // time of the other messages.
    m_queue.PushInput(Message{record.handle, pressed ? down : up, keys, MakeLParam(event.x, event.y),
                              std::uint32_t(MonotonicNs() / 1000000), 0});
}

} // namespace Platform::Detail
