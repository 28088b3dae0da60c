// The WIXO event arguments and the input commands made from them, down to the bytes the server
// receives.

#include "MoxWIXO/Display/Window/InputEventMessages.h"
#include "MoxWIXO/WixoCommands.h"
#include "MoxWIXO/WixoTestBytes.h"

#include <gtest/gtest.h>

namespace
{

using namespace MoxWixo;
using MoxWixo::Testing::Bytes;
using MoxWixo::Testing::Hex;

TEST(WixoEventArgs, MouseArgumentsCopyTheWindowsValuesWithEveryIdUnset)
{
    // The window's arguments are button, clicks, delta, x and y, as the getters below confirm.
    const CMouseEventArgs window(CMouseEventArgs::kRight, 1, 0, -5, 767);
    const CWixoMouseEventArgs args(window);
    EXPECT_EQ(args.GetButton(), CMouseEventArgs::kRight);
    EXPECT_EQ(args.GetClicks(), 1);
    EXPECT_EQ(args.GetDelta(), 0);
    EXPECT_EQ(args.GetX(), -5);
    EXPECT_EQ(args.GetY(), 767);
    // Built from window arguments alone, every id starts at -1.
    for (std::int32_t id :
         {args.GetTabId(), args.GetCompositorId(), args.GetElementId(), args.GetWebBrowserId(), args.GetStationId()})
        EXPECT_EQ(id, -1);
    // Copying keeps an id that was set after construction.
    CWixoMouseEventArgs copy = args;
    copy.SetElementId(4);
    EXPECT_EQ(CWixoMouseEventArgs(copy).GetElementId(), 4);
}

TEST(WixoEventArgs, KeyboardArgumentsCarryTheKeyAndTheTab)
{
    // The constructor takes the key code, repeat count, scan code, extended flag, context,
    // previous state and transition, matching the getters checked below.
    const CKeyboardEventArgs window(0x41, 1, 28, true, false, true, false);
    // The second argument becomes the tab id, and the other ids stay -1.
    const CWixoKeyboardEventArgs args(window, 3);
    EXPECT_EQ(args.GetKeyCode(), 0x41u);
    EXPECT_EQ(args.GetRepeatCount(), 1u);
    EXPECT_EQ(args.GetScanCode(), 28u);
    EXPECT_TRUE(args.IsExtended());
    EXPECT_FALSE(args.GetContext());
    EXPECT_TRUE(args.GetPreviousState());
    EXPECT_FALSE(args.GetTransition());
    EXPECT_EQ(args.GetTabId(), 3);
    for (std::int32_t id : {args.GetCompositorId(), args.GetElementId(), args.GetWebBrowserId(), args.GetStationId()})
        EXPECT_EQ(id, -1);
}

TEST(InputEventMessages, AMouseEventIsWrittenWithEveryIdAndValue)
{
    CWixoMouseEventArgs args(CMouseEventArgs(CMouseEventArgs::kLeft, 1, 0, 10, 20));
    args.SetStationId(5);
    args.SetTabId(2);
    Protobuf::Command command;
    command.set_type(Protobuf::Command::MOUSE_EVENT_COMMAND);
    // Fills the mouse_event sub-message of the command whose type was set just before.
    MouseEventToMessage(args, *command.mutable_mouse_event());
    // Ids as zigzag varints (-1 is 0x01); then the arguments, every field present.
    const std::string arguments = Bytes("08 01 10 00 18 0A 20 14 28 80 80 40");
    // The arguments are embedded with their length in front, so the expected bytes are built from
    // that string and its size.
    const std::string event = Bytes("08 0A 10 04 18 01 20 01 28 01 32") + char(arguments.size()) + arguments;
    // Both sides go through Hex so that a mismatch prints readable bytes.
    EXPECT_EQ(Hex(SerializeCommand(command)), Hex(Bytes("08 0A 62") + char(event.size()) + event));

    // A default-built event, so every value checked afterwards must have come from the message.
    CWixoMouseEventArgs back;
    MouseEventFromMessage(back, command.mouse_event());
    EXPECT_EQ(back.GetStationId(), 5);
    EXPECT_EQ(back.GetTabId(), 2);
    // The compositor id was never set. It is written as -1 and reads back as -1.
    EXPECT_EQ(back.GetCompositorId(), -1);
    EXPECT_EQ(back.GetButton(), CMouseEventArgs::kLeft);
    EXPECT_EQ(back.GetY(), 20);
}

TEST(InputEventMessages, AKeyEventIsWrittenWithEveryIdAndFlag)
{
    // All four flags are false and the tab is 0, so the expected bytes show that zero values are
    // still written.
    CWixoKeyboardEventArgs args(CKeyboardEventArgs(0x41, 1, 30, false, false, false, false), 0);
    args.SetStationId(5);
    Protobuf::Command command;
    command.set_type(Protobuf::Command::KEYBOARD_EVENT_COMMAND);
    KeyboardEventToMessage(args, *command.mutable_keyboard_event());
    const std::string arguments = Bytes("08 41 10 01 18 1E 20 00 28 00 30 00 38 00");
    const std::string event = Bytes("08 0A 10 00 18 01 20 01 28 01 32") + char(arguments.size()) + arguments;
    EXPECT_EQ(Hex(SerializeCommand(command)), Hex(Bytes("08 0B 6A") + char(event.size()) + event));

    CWixoKeyboardEventArgs back;
    KeyboardEventFromMessage(back, command.keyboard_event());
    EXPECT_EQ(back.GetKeyCode(), 0x41u);
    EXPECT_EQ(back.GetScanCode(), 30u);
    EXPECT_EQ(back.GetStationId(), 5);
    // Tab 0 round-trips as 0, not -1, because it was present in the message.
    EXPECT_EQ(back.GetTabId(), 0);
}

TEST(InputEventMessages, AbsentFieldsReadAsTheirDefaults)
{
    // Starts from non-default values, so the reset done by the empty message is visible.
    CWixoKeyboardEventArgs key(CKeyboardEventArgs(7, 7, 7, true, true, true, true), 9);
    // An empty message overwrites everything: the ids become -1 and the key values become 0 or
    // false.
    KeyboardEventFromMessage(key, Protobuf::KeyboardEventCommand());
    EXPECT_EQ(key.GetTabId(), -1);
    EXPECT_EQ(key.GetKeyCode(), 0u);
    EXPECT_FALSE(key.IsExtended() || key.GetTransition());
    CWixoMouseEventArgs mouse(CMouseEventArgs(1, 2, 3, 4, 5));
    // Set first so the test shows that an absent station id overwrites it.
    mouse.SetStationId(8);
    MouseEventFromMessage(mouse, Protobuf::MouseEventCommand());
    EXPECT_EQ(mouse.GetStationId(), -1);
    EXPECT_EQ(mouse.GetButton(), 0u);
    EXPECT_EQ(mouse.GetX(), 0);
}

} // namespace
