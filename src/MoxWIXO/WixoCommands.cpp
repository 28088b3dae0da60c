#include "MoxWIXO/WixoCommands.h"

namespace MoxWixo
{

bool ParseCommand(std::string_view bytes, Protobuf::Command& command, std::string* error)
{
    auto fail = [&](std::string why) {
        if (error)
            *error = std::move(why);
        return false;
    };
    if (bytes.size() > kMaxCommandBytes)
    {
        command.Clear();
        return fail("message of " + std::to_string(bytes.size()) + " bytes exceeds the limit of " +
                    std::to_string(kMaxCommandBytes) + " bytes");
    }
    // The partial parse clears first and bounds nesting by the runtime's recursion limit; the
    // completeness test is separate so that the two failures can be told apart.
    if (!command.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return fail("bytes do not decode as a Command (malformed, truncated, or nested deeper than " +
                    std::to_string(kMaxCommandNesting) + " levels)");
    if (!command.IsInitialized())
        return fail("a command, or a command inside one of its batches, has no valid type");
    if (error)
        error->clear();
    return true;
}

std::string SerializeCommand(const Protobuf::Command& command)
{
    std::string bytes;
    // Completeness is not tested here; the runtime refuses (and logs) an encoding above 2 GB.
    if (!command.SerializePartialToString(&bytes))
        bytes.clear();
    return bytes;
}

const google::protobuf::MessageLite* SelectedMessage(const Protobuf::Command& command)
{
    switch (command.type())
    {
#define MOX_WIXO_SELECT(TYPE, field, Message)                                                                          \
    case Protobuf::Command_Type_##TYPE:                                                                                \
        return &command.field();
        MOX_WIXO_COMMAND_TYPES(MOX_WIXO_SELECT)
#undef MOX_WIXO_SELECT
    }
    return nullptr;
}

std::string CommandTypeText(int type)
{
    if (Protobuf::Command_Type_IsValid(type))
        return Protobuf::Command_Type_Name(type);
    return std::to_string(type);
}

} // namespace MoxWixo
