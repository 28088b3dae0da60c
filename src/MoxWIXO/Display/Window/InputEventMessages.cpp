/*
 * Copies the station's keyboard and mouse event arguments into the protobuf input commands and
 * back again. The five target ids come from the event's CWixoEventTargets part, and two templates
 * handle them for both command kinds. The event values go into a nested arguments message. On the
 * way out every setter is called whatever its value. On the way in every getter is read without a
 * presence check, so a field the message lacks overwrites the event's value with the field's
 * default.
 */
#include "MoxWIXO/Display/Window/InputEventMessages.h"

namespace MoxWixo
{

namespace
{

// One template serves both commands because each has the same five id setters.
template <class Command>
void WriteTargets(const CWixoEventTargets& targets, Command& out)
{
    // Each id is set even when it is -1, so all five fields are present in what is sent.
    out.set_station_id(targets.GetStationId());
    out.set_tab_id(targets.GetTabId());
    out.set_compositor_id(targets.GetCompositorId());
    out.set_element_id(targets.GetElementId());
    out.set_web_browser_id(targets.GetWebBrowserId());
}

// Fills only the CWixoEventTargets part of the event. The event values are left to the caller.
template <class Command>
void ReadTargets(CWixoEventTargets& targets, const Command& message)
{
    // No has_ check, so a missing id takes the message's default. The header gives that as -1.
    targets.SetStationId(message.station_id());
    targets.SetTabId(message.tab_id());
    targets.SetCompositorId(message.compositor_id());
    targets.SetElementId(message.element_id());
    targets.SetWebBrowserId(message.web_browser_id());
}

} // namespace

void KeyboardEventToMessage(const CWixoKeyboardEventArgs& args, Protobuf::KeyboardEventCommand& out)
{
    WriteTargets(args, out);
    // mutable_keyboard_event_args creates the nested message, so it is sent even when every key
    // value is 0 or false.
    Protobuf::KeyboardEventArgs& key = *out.mutable_keyboard_event_args();
    key.set_key_code(args.GetKeyCode());
    key.set_repeat_count(args.GetRepeatCount());
    key.set_scan_code(args.GetScanCode());
    key.set_extended_key(args.IsExtended());
    key.set_context_code(args.GetContext());
    key.set_previous_key_state(args.GetPreviousState());
    key.set_transition_state(args.GetTransition());
}

void MouseEventToMessage(const CWixoMouseEventArgs& args, Protobuf::MouseEventCommand& out)
{
    WriteTargets(args, out);
    Protobuf::MouseEventArgs& mouse = *out.mutable_mouse_event_args();
    mouse.set_clicks(args.GetClicks());
    mouse.set_delta(args.GetDelta());
    mouse.set_x(args.GetX());
    mouse.set_y(args.GetY());
    mouse.set_button(args.GetButton());
}

void KeyboardEventFromMessage(CWixoKeyboardEventArgs& out, const Protobuf::KeyboardEventCommand& message)
{
    ReadTargets(out, message);
    const Protobuf::KeyboardEventArgs& key = message.keyboard_event_args();
    // Assigns only the CKeyboardEventArgs subobject. This replaces all seven key values together
    // and keeps the ids that ReadTargets has just written into the other base.
    static_cast<CKeyboardEventArgs&>(out) =
        CKeyboardEventArgs(key.key_code(), key.repeat_count(), key.scan_code(), key.extended_key(), key.context_code(),
                           key.previous_key_state(), key.transition_state());
}

void MouseEventFromMessage(CWixoMouseEventArgs& out, const Protobuf::MouseEventCommand& message)
{
    ReadTargets(out, message);
    const Protobuf::MouseEventArgs& mouse = message.mouse_event_args();
    // The mouse part is filled one setter at a time, and each value is taken whether present or
    // not.
    out.SetClicks(mouse.clicks());
    out.SetDelta(mouse.delta());
    out.SetX(mouse.x());
    out.SetY(mouse.y());
    out.SetButton(mouse.button());
}

} // namespace MoxWixo
