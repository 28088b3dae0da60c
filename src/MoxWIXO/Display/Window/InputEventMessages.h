#pragma once
// The station's input events into the commands the client sends, and back. Every field is
// written, the ids also when they are -1 and the event values also when they are 0 or false, so
// the server always finds them present.

#include "MoxWIXO/Command.pb.h"
#include "MoxWIXO/Display/Window/WixoEventArgs.h"

namespace MoxWixo
{

void KeyboardEventToMessage(const CWixoKeyboardEventArgs& args, Protobuf::KeyboardEventCommand& out);
void MouseEventToMessage(const CWixoMouseEventArgs& args, Protobuf::MouseEventCommand& out);

// The reverse: ids and event values are taken whether present or not (an absent id reads -1, an
// absent event value 0 or false).
void KeyboardEventFromMessage(CWixoKeyboardEventArgs& out, const Protobuf::KeyboardEventCommand& message);
void MouseEventFromMessage(CWixoMouseEventArgs& out, const Protobuf::MouseEventCommand& message);

} // namespace MoxWixo
