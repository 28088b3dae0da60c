#pragma once
// Building, parsing and serialising WIXO commands. Every WIXO message on the WebSocket is one
// serialised MoxWixo::Protobuf::Command; these helpers put the bounds on outside bytes and tie each
// command type to the field (number = type + 2) and message that carry it.

#include "MoxWIXO/Command.pb.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace MoxWixo
{

// Outside bytes above this size are refused before decoding. A LOAD_IMAGE command carries a whole
// image file, so the bound is generous; it keeps one message from claiming unbounded memory.
inline constexpr std::size_t kMaxCommandBytes = 64u * 1024u * 1024u;

// Embedded messages allowed on one path below the outermost command: the protobuf runtime's
// recursion limit, which bounds the parser's recursion (a command inside a batch inside a command
// is two levels down).
inline constexpr int kMaxCommandNesting = 100;

// Clears `command`, then decodes `bytes` into it. True only when the size is within
// kMaxCommandBytes, the bytes decode completely (nesting within kMaxCommandNesting) and every
// command, the batched ones at any depth included, has a valid `type`. On false the message content
// is partial and `error` (when given) says why.
bool ParseCommand(std::string_view bytes, Protobuf::Command& command, std::string* error = nullptr);

// The encoding of `command`; empty when it would exceed the 2 GB the wire format allows.
std::string SerializeCommand(const Protobuf::Command& command);

// Every command type with its field and message, in type order.
#define MOX_WIXO_COMMAND_TYPES(X)                                                                                      \
    X(BATCH, batch, Command_Batch)                                                                                     \
    X(CREATE_WINDOW, create_window, CreateWindowCommand)                                                               \
    X(ACTIVATE_TAB, activate_tab, ActivateTabCommand)                                                                  \
    X(CREATE_COMPOSITOR, create_compositor, CreateCompositorCommand)                                                   \
    X(DELETE_COMPOSITOR, delete_compositor, DeleteCompositorCommand)                                                   \
    X(MODIFY_ELEMENT, modify_element, ModifyElementCommand)                                                            \
    X(MODIFY_ELEMENTS, modify_elements, ModifyElementsCommand)                                                         \
    X(CREATE_WEB_BROWSER, create_web_browser, CreateWebBrowserCommand)                                                 \
    X(DELETE_WEB_BROWSER, delete_web_browser, DeleteWebBrowserCommand)                                                 \
    X(NAVIGATE_WEB_BROWSER, navigate_web_browser, NavigateWebBrowserCommand)                                           \
    X(MOUSE_EVENT_COMMAND, mouse_event, MouseEventCommand)                                                             \
    X(KEYBOARD_EVENT_COMMAND, keyboard_event, KeyboardEventCommand)                                                    \
    X(PLAY_SOUND_COMMAND, play_sound, PlaySoundCommand)                                                                \
    X(NOTIFY_TAB, notify_tab, NotifyTabCommand)                                                                        \
    X(SET_TAB_TEXT, set_tab_text, SetTabTextCommand)                                                                   \
    X(LOAD_IMAGE, load_image, LoadImageCommand)                                                                        \
    X(UNLOAD_IMAGE, unload_image, UnloadImageCommand)                                                                  \
    X(EXTERNAL_PROGRAM, external_program, ExternalProgramCommand)                                                      \
    X(RESTART_APPLICATION, restart_application, RestartApplicationCommand)                                             \
    X(UPDATE_CLIENT_INFO, update_client_info, UpdateClientInfoCommand)

// CommandField<Message>: the command type whose field carries Message, and that field's accessors.
template <class Message>
struct CommandField;

#define MOX_WIXO_COMMAND_FIELD(TYPE, field, Message)                                                                   \
    template <>                                                                                                        \
    struct CommandField<Protobuf::Message>                                                                             \
    {                                                                                                                  \
        static constexpr Protobuf::Command_Type kType = Protobuf::Command_Type_##TYPE;                                 \
        static Protobuf::Message* Mutable(Protobuf::Command& c) { return c.mutable_##field(); }                        \
    };
MOX_WIXO_COMMAND_TYPES(MOX_WIXO_COMMAND_FIELD)
#undef MOX_WIXO_COMMAND_FIELD

// Sets the type that Message belongs to and returns that field for filling: the program's senders
// set `type` and exactly the matching field.
template <class Message>
Message* SetCommand(Protobuf::Command& command)
{
    command.set_type(CommandField<Message>::kType);
    return CommandField<Message>::Mutable(command);
}

// Appends a command of Message's type to the batch and returns its message for filling.
template <class Message>
Message* AddCommand(Protobuf::Command_Batch& batch)
{
    return SetCommand<Message>(*batch.add_commands());
}

// The message that the command's type selects: its field, or the default instance of the field's
// message when the field is absent. Null for a type outside the enumeration.
const google::protobuf::MessageLite* SelectedMessage(const Protobuf::Command& command);

// The enumeration name of a command type ("CREATE_WINDOW"), or its number in decimal for a value
// outside the enumeration: a text for log lines.
std::string CommandTypeText(int type);

} // namespace MoxWixo
