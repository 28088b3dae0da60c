// X events into window messages: exposure and configuration, mapping and focus, keys (virtual
// keys, scan codes, characters) and mouse buttons and moves; and the key state that the messages
// taken from the queue leave behind.
#include "platform/ThreadQueue.h"

#include "platform/VirtualKeys.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>

namespace Platform::Detail
{
namespace
{

// X has no zero-sized windows, so a record size of 0 or less is compared as 1 against the size the
// server reports.
int xSize(std::int32_t size) { return std::max<std::int32_t>(size, 1); }

} // namespace

void ThreadQueue::pumpX()
{
    if (!m_display)
        return;
    // Reading the socket costs a system call, so it is read when the wait found it readable, or at
    // most once a millisecond while the queue is never empty; otherwise only what Xlib has already
    // read (during a round trip) is taken.
    std::int64_t now = MonotonicNs();
    // For example, with the last read at 5,000,000 ns and now at 5,800,000 ns, only 0.8 ms have
    // passed, so the socket is read only if m_xReadable is set. Resetting both fields makes the
    // next millisecond count from this read.
    bool read = m_xReadable || now - m_lastXRead >= 1000000;
    if (read)
    {
        m_xReadable = false;
        m_lastXRead = now;
    }
    // QueuedAfterReading reads the socket when needed, while QueuedAlready only counts events
    // already buffered. m_displayBroken is checked on every pass, so draining stops as soon as the
    // connection is marked broken during a translation.
    while (!m_displayBroken && XEventsQueued(m_display, read ? QueuedAfterReading : QueuedAlready) > 0)
    {
        XEvent event;
        XNextEvent(m_display, &event);
        translate(event);
    }
}

// X's Button2 is the middle button and Button3 the right one, hence the crossed pairing with
// MK_MBUTTON and MK_RBUTTON.
std::uint32_t ThreadQueue::mouseKeyFlags(unsigned int state) const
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

void ThreadQueue::translate(XEvent& event)
{
    // Keyboard mapping changes are handled before the window lookup, since they carry no window of
    // ours.
    if (event.type == MappingNotify)
    {
        XRefreshKeyboardMapping(&event.xmapping);
        return;
    }
    WindowRecord* record = FindX(event.xany.window);
    // Events for unknown windows and for windows being destroyed are dropped.
    if (!record || record->destroying)
        return;
    // Completion events exist only when m_format is set. They go to the window's surface, if it
    // has one, and produce no message.
    if (m_format && event.type == m_format->completionType)
    {
        if (record->surface)
            record->surface->NoteCompletion(event, *m_format);
        return;
    }
    WindowHandle handle = record->handle;
    // The monotonic clock in milliseconds, truncated to 32 bits, is used as the message time.
    std::uint32_t now = std::uint32_t(MonotonicNs() / 1000000);
    switch (event.type)
    {
    case Expose:
    {
        const XExposeEvent& expose = event.xexpose;
        // X gives an origin and a size, while Rect takes right and bottom: x 10 with width 5 gives
        // left 10 and right 15.
        Rect area{expose.x, expose.y, expose.x + expose.width, expose.y + expose.height};
        Invalidate(*record, &area, true);
        break;
    }
    case ConfigureNotify:
    {
        const XConfigureEvent& configure = event.xconfigure;
        bool moved = false;
        // A real ConfigureNotify for a reparented top-level has coordinates relative to the window
        // manager's frame. Only synthetic ones (send_event), which carry root coordinates, or
        // those of unreparented windows, update the position.
        if ((configure.send_event || !record->reparented) && (configure.x != record->x || configure.y != record->y))
        {
            record->x = configure.x;
            record->y = configure.y;
            moved = true;
        }
        // A record may hold 0 while X holds 1, and xSize stops such a window from counting as
        // resized at every event.
        bool sized = configure.width != xSize(record->width) || configure.height != xSize(record->height);
        if (sized)
        {
            record->width = configure.width;
            record->height = configure.height;
            if (record->classStyle & (kClassStyleHRedraw | kClassStyleVRedraw))
                Invalidate(*record, nullptr, true);
        }
        // The values are copied before the sends, so both messages carry this event's values even
        // if the WM_MOVE handler changes the record.
        std::int32_t width = record->width, height = record->height, x = record->x, y = record->y;
        if (moved)
            sendToWindow(handle, WM_MOVE, 0, MakeLParam(x, y));
        if (sized)
            sendToWindow(handle, WM_SIZE, SIZE_RESTORED, MakeLParam(width, height));
        break;
    }
    case ReparentNotify:
        // Child windows never count as reparented; a top-level counts once its parent is any
        // window other than the root.
        record->reparented = !(record->style & kStyleChild) &&
                             event.xreparent.parent != DefaultRootWindow(m_display);
        break;
    case MapNotify:
        record->mapped = true;
        // A focus request that was waiting for the window to be mapped can be tried now.
        tryPendingFocus();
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
        // WM_KILLFOCUS goes to the old window before WM_SETFOCUS goes to the new one, and each
        // carries the other's id. A repeated FocusIn for the current focus sends nothing.
        if (event.type == FocusIn && m_focus != handle)
        {
            WindowHandle previous = m_focus;
            m_focus = handle;
            if (previous)
                sendToWindow(previous, WM_KILLFOCUS, WParam(handle.Id()), 0);
            sendToWindow(handle, WM_SETFOCUS, WParam(previous.Id()), 0);
        }
        else if (event.type == FocusOut && m_focus == handle)
        {
            m_focus = {};
            sendToWindow(handle, WM_KILLFOCUS, 0, 0);
        }
        break;
    }
    case KeyPress:
    case KeyRelease:
        // Disabled windows get no key, button or move messages, but they still get exposure, size,
        // map and focus handling.
        if (!record->disabled)
            translateKey(event.xkey, *record);
        break;
    case ButtonPress:
    case ButtonRelease:
        if (!record->disabled)
            translateButton(event.xbutton, *record);
        break;
    case MotionNotify:
    {
        if (record->disabled)
            break;
        const XMotionEvent& motion = event.xmotion;
        Message move{handle, WM_MOUSEMOVE, mouseKeyFlags(motion.state), MakeLParam(motion.x, motion.y), now, 0};
        // Moves are coalesced: only the latest position of a run of moves matters.
        if (!m_input.empty() && m_input.back().message == WM_MOUSEMOVE && m_input.back().window == handle)
            m_input.back() = move;
        else
            m_input.push_back(move);
        break;
    }
    case ClientMessage:
        // Only WM_DELETE_WINDOW under WM_PROTOCOLS becomes WM_CLOSE; other client messages are
        // ignored.
        if (event.xclient.message_type == Intern("WM_PROTOCOLS") &&
            ::Atom(event.xclient.data.l[0]) == Intern("WM_DELETE_WINDOW"))
            m_input.push_back(Message{handle, WM_CLOSE, 0, 0, now, 0});
        break;
    default:
        break;
    }
}

void ThreadQueue::translateKey(XKeyEvent& event, WindowRecord& record)
{
    char text[16] = {};
    KeySym resolved = NoSymbol;
    // XLookupString applies the modifiers, giving the text and the resolved keysym.
    // XkbKeycodeToKeysym with group 0 and level 0 gives the unmodified keysym.
    int length = XLookupString(&event, text, sizeof text, &resolved, nullptr);
    KeySym base = XkbKeycodeToKeysym(m_display, KeyCode(event.keycode), 0, 0);
    bool down = event.type == KeyPress;
    // Masked to the low 8 bits so it always indexes the per-keycode state.
    unsigned keycode = event.keycode & 0xFF;
    KeyMessage key;
    // TranslateKeyEvent also gets the keycode's previous down state. When it rejects the event,
    // the stored state is left unchanged and no message is queued.
    if (!TranslateKeyEvent(base, resolved, keycode, down, m_downAtTranslate[keycode],
                           (event.state & Mod1Mask) != 0, &key))
        return;
    m_downAtTranslate[keycode] = down;

    char32_t character = 0;
    if (down)
    {
        // Only presses carry a character. A keysym from 0x01000100 to 0x0110FFFF holds the code
        // point plus 0x01000000, so 0x010020AC gives U+20AC.
        if (length > 0)
            character = static_cast<unsigned char>(text[0]);   // Latin-1, control characters included
        else if (resolved >= 0x01000100 && resolved <= 0x0110FFFF)
            character = char32_t(resolved - 0x01000000);       // keysyms that carry a code point
    }
    m_input.push_back(Message{record.handle, key.message, key.virtualKey, LParam(key.flags),
                              std::uint32_t(MonotonicNs() / 1000000), character});
}

void ThreadQueue::translateButton(XButtonEvent& event, WindowRecord& record)
{
    std::uint32_t down, up, flag;
    switch (event.button)
    {
    case Button1: down = WM_LBUTTONDOWN, up = WM_LBUTTONUP, flag = MK_LBUTTON; break;
    case Button2: down = WM_MBUTTONDOWN, up = WM_MBUTTONUP, flag = MK_MBUTTON; break;
    case Button3: down = WM_RBUTTONDOWN, up = WM_RBUTTONUP, flag = MK_RBUTTON; break;
    default: return;   // wheel and extra buttons: nothing here uses them
    }
    // The X state is the one before the event; the message carries the one after it.
    std::uint32_t keys = mouseKeyFlags(event.state);
    bool pressed = event.type == ButtonPress;
    // A left press with Shift held gives MK_SHIFT | MK_LBUTTON; a left release clears MK_LBUTTON
    // even though X still reports the button down.
    keys = pressed ? (keys | flag) : (keys & ~flag);
    m_input.push_back(Message{record.handle, pressed ? down : up, keys, MakeLParam(event.x, event.y),
                              std::uint32_t(MonotonicNs() / 1000000), 0});
}

bool ThreadQueue::QueueTranslatedCharacter(const Message& keyDown)
{
    // Only key-down messages that carry a character qualify; others return false and queue
    // nothing.
    if ((keyDown.message != WM_KEYDOWN && keyDown.message != WM_SYSKEYDOWN) || keyDown.character == 0)
        return false;
    // Pushed to the front so that the next message taken is this key's WM_CHAR or WM_SYSCHAR, with
    // the key's lParam and time.
    m_input.push_front(Message{keyDown.window, keyDown.message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR,
                               WParam(keyDown.character), keyDown.lParam, keyDown.time, 0});
    return true;
}

void ThreadQueue::noteKeyState(const Message& message)
{
    bool down = message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN;
    if (!down && message.message != WM_KEYUP && message.message != WM_SYSKEYUP)
        return;
    // The scan code sits in bits 16 to 23 of lParam, and adding 8 gives the index into m_keyDown:
    // scan code 30 gives 38. Results above 255 are ignored.
    unsigned keycode = ((std::uint32_t(message.lParam) >> 16) & 0xFF) + 8;
    if (keycode > 255)
        return;
    auto virtualKey = std::uint8_t(message.wParam);
    if (down)
    {
        // The toggle flips only on the first press, not on repeats while the key is held.
        // m_keyDown stores the virtual key so that KeyState can search it by value.
        if (!m_keyDown[keycode])
            m_toggled[virtualKey] ^= 1;
        m_keyDown[keycode] = virtualKey;
    }
    else
    {
        m_keyDown[keycode] = 0;
    }
}

std::int16_t ThreadQueue::KeyState(int virtualKey)
{
    // Values outside 1 to 255 read as neither down nor toggled.
    if (virtualKey <= 0 || virtualKey > 255)
        return 0;
    // Down reads as 0xFF80, as Windows answers: callers test the sign or any of the high bits.
    std::uint16_t state = 0;
    // Any held keycode mapped to this virtual key counts, so either of two keys sharing a virtual
    // key makes it read as down.
    for (std::uint8_t held : m_keyDown)
        if (held == virtualKey)
            state = 0xFF80;
    const char* indicator = virtualKey == VK_SCROLL    ? "Scroll Lock"
                            : virtualKey == VK_NUMLOCK ? "Num Lock"
                            : virtualKey == VK_CAPITAL ? "Caps Lock"
                                                       : nullptr;
    // The three lock keys read the server's named indicator instead of the local toggle, so a lock
    // set outside this program is seen; if the display is missing or broken, they read as off. Bit
    // 0 marks toggled.
    if (indicator)
    {
        Display* display = OpenDisplay();
        Bool on = False;
        if (display && !m_displayBroken)
        {
            XkbGetNamedIndicator(display, Intern(indicator), nullptr, &on, nullptr, nullptr);
            if (on)
                state |= 1;
        }
    }
    else if (m_toggled[std::size_t(virtualKey)])
    {
        state |= 1;
    }
    // For example, Caps Lock held and lit gives 0xFF81, which is negative as an int16.
    return std::int16_t(state);
}

} // namespace Platform::Detail
