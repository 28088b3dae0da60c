/*
 * Tests the command helpers against raw wire bytes written as hex. It checks that parsing takes
 * only complete commands within the size and nesting bounds, that serialisation keeps fields in a
 * fixed order, that each type pairs with its own field and message, and how type names print.
 * Expected bytes come from tables of hex text, turned into raw bytes by Bytes and back into text
 * by Hex. Norm runs the expected text through the same round trip, so every comparison is between
 * two outputs of Hex.
 */
#include "MoxWIXO/WixoCommands.h"

#include "MoxWIXO/WixoTestBytes.h"

#include <gtest/gtest.h>

namespace
{

using namespace MoxWixo;
using namespace MoxWixo::Protobuf;
using MoxWixo::Testing::Bytes;
using MoxWixo::Testing::Hex;

// The round trip gives the expected text exactly the form Hex gives the serialised output, so the
// spacing a table uses for its hex does not affect the comparison.
std::string Norm(std::string_view hex)
{
    return Hex(Bytes(hex));
}

// Every case parses into a command that already holds a NOTIFY_TAB field. A success must then give
// the expected type, no notify_tab and the expected rewritten bytes, which shows that the parse
// started from a cleared message.
TEST(WixoCommands, ParseCommandTakesOnlyCompleteCommands)
{
    struct Case
    {
        const char* what;
        const char* bytes;
        bool ok;
        int type;
        // Compared only when ok is true; failing cases leave it empty.
        const char* rewritten; // the serialisation of the parsed command
    };
    const Case cases[] = {
        {"empty input has no type", "", false, 0, ""},
        {"a batch without batch field", "08 00", true, Command_Type_BATCH, "08 00"},
        {"type 20 is no command type", "08 14", false, 0, ""},
        {"the last type, 19", "08 13", true, Command_Type_UPDATE_CLIENT_INFO, "08 13"},
        {"batch without type", "12 00", false, 0, ""},
        {"batched command without type, under another type", "08 01 12 02 0a 00", false, 0, ""},
        {"batched commands complete", "08 00 12 04 0a 02 08 0c", true, Command_Type_BATCH, "08 00 12 04 0a 02 08 0c"},
        {"other field than the type's is kept in field order", "1a 02 08 05 08 02", true, Command_Type_ACTIVATE_TAB,
         "08 02 1a 02 08 05"},
        {"unknown field 99 goes after field 21", "08 13 98 06 07 aa 01 02 08 07", true, Command_Type_UPDATE_CLIENT_INFO,
         "08 13 aa 01 02 08 07 98 06 07"},
        {"the last type field wins", "08 03 08 05", true, Command_Type_MODIFY_ELEMENT, "08 05"},
        {"an undeclared later type is an unknown field", "08 03 08 2a", true, Command_Type_CREATE_COMPOSITOR,
         "08 03 08 2a"},
        {"type read from the low 32 bits of a ten-byte varint", "08 81 80 80 80 f0 ff ff ff ff 01", true,
         Command_Type_CREATE_WINDOW, "08 01"},
        {"truncated tag", "08 00 98", false, 0, ""},
        {"truncated varint", "08 80", false, 0, ""},
        {"length past the end", "08 01 1a 05 08 01", false, 0, ""},
        {"length past the enclosing message", "08 00 12 03 0a 05 08 00 00 00", false, 0, ""},
        {"tag 0", "08 00 00", false, 0, ""},
        {"end-group tag", "08 00 0c", false, 0, ""},
        {"tag longer than five bytes", "08 00 80 80 80 80 80 01 00", false, 0, ""},
        {"varint longer than ten bytes", "08 80 80 80 80 80 80 80 80 80 80 00", false, 0, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Command command;
        command.set_type(Command_Type_NOTIFY_TAB); // the parse starts from a cleared message
        command.mutable_notify_tab()->set_tab_id(3);
        std::string error;
        // ASSERT stops a case whose verdict is wrong before its content is checked, and the error
        // text is streamed to show the reason.
        ASSERT_EQ(ParseCommand(Bytes(c.bytes), command, &error), c.ok) << error;
        // ParseCommand clears the error on success and sets it on every failure, so whether it is
        // empty must match ok.
        EXPECT_EQ(error.empty(), c.ok) << error;
        if (c.ok)
        {
            EXPECT_EQ(command.type(), c.type);
            EXPECT_FALSE(command.has_notify_tab());
            // Serialising the parsed message shows what the parse kept, including unknown fields,
            // and in which order they are written.
            EXPECT_EQ(Hex(SerializeCommand(command)), Norm(c.rewritten));
        }
    }
}

// A parse keeps unknown field bytes with the message. Clear must drop them as well, or they would
// come back when the cleared command is reused and serialised.
TEST(WixoCommands, ClearDropsUnknownFields)
{
    Command command;
    ASSERT_TRUE(ParseCommand(Bytes("08 13 98 06 07"), command));
    command.Clear();
    command.set_type(Command_Type_UPDATE_CLIENT_INFO);
    EXPECT_EQ(Hex(SerializeCommand(command)), Norm("08 13"));
}

// Unlike this plain parse of a batch, ParseCommand refuses empty bytes, because a Command then has
// no valid type.
TEST(WixoCommands, EmptyBytesAreAnEmptyBatchMessage)
{
    Command_Batch batch;
    ASSERT_TRUE(batch.ParseFromString(""));
    EXPECT_EQ(batch.commands_size(), 0);
}

// Each command type and the tag of the field that carries its message.
TEST(WixoCommands, EachTypeSetsItsOwnField)
{
    struct Case
    {
        int type;
        const char* tag;
    };
    // Rows are taken in the order that MOX_WIXO_COMMAND_TYPES expands, so seen both counts the
    // checks and picks the row; a list out of type order fails here.
    const Case expected[] = {{0, "12"},     {1, "1a"},     {2, "22"},     {3, "2a"},     {4, "32"},
                             {5, "3a"},     {6, "42"},     {7, "4a"},     {8, "52"},     {9, "5a"},
                             {10, "62"},    {11, "6a"},    {12, "72"},    {13, "7a"},    {14, "82 01"},
                             {15, "8a 01"}, {16, "92 01"}, {17, "9a 01"}, {18, "a2 01"}, {19, "aa 01"}};
    int seen = 0;
    // The expected bytes are assembled from the type in two hex digits, the row's tag and a final
    // 00.
    auto check = [&](auto* message, Command& command) {
        const auto& c = expected[seen++];
        SCOPED_TRACE(CommandTypeText(c.type));
        EXPECT_EQ(command.type(), c.type);
        EXPECT_EQ(SelectedMessage(command), message);
        // Two hex digits and the terminator fit, and snprintf bounds the write.
        char type[4];
        std::snprintf(type, sizeof type, "%02x", c.type);
        EXPECT_EQ(Hex(SerializeCommand(command)), Norm(std::string("08 ") + type + c.tag + "00"));

        // Without its field the type selects the default instance of the field's message.
        Command bare;
        bare.set_type(command.type());
        // remove_pointer_t of the deduced pointer names the message class, so each type is checked
        // against its own default_instance.
        EXPECT_EQ(SelectedMessage(bare), &std::remove_pointer_t<decltype(message)>::default_instance());
    };
#define MOX_CHECK_TYPE(TYPE, field, Message)                                                                           \
    {                                                                                                                  \
        Command command;                                                                                               \
        check(SetCommand<Message>(command), command);                                                                  \
    }
    MOX_WIXO_COMMAND_TYPES(MOX_CHECK_TYPE)
#undef MOX_CHECK_TYPE
}

// The last entry is itself a batch: a batch may carry a batch, and the list order must survive
// both serialisation and parse.
TEST(WixoCommands, BatchKeepsListOrder)
{
    Command command;
    auto* batch = SetCommand<Command_Batch>(command);
    AddCommand<NotifyTabCommand>(*batch)->set_tab_id(4);
    AddCommand<PlaySoundCommand>(*batch);
    AddCommand<Command_Batch>(*batch);
    const std::string bytes = SerializeCommand(command);
    EXPECT_EQ(Hex(bytes), Norm("08 00 12 14  0a 06 08 0d 7a 02 08 04  0a 04 08 0c 72 00  0a 04 08 00 12 00"));

    Command parsed;
    ASSERT_TRUE(ParseCommand(bytes, parsed));
    ASSERT_EQ(parsed.batch().commands_size(), 3);
    EXPECT_EQ(parsed.batch().commands(0).notify_tab().tab_id(), 4);
    EXPECT_EQ(parsed.batch().commands(1).type(), Command_Type_PLAY_SOUND_COMMAND);
    EXPECT_EQ(parsed.batch().commands(2).type(), Command_Type_BATCH);
}

// `wraps` batches around an innermost PLAY_SOUND command; each wrap puts it two levels deeper.
std::string NestedBatches(int wraps, bool innermostCarriesItsField)
{
    std::string command = Bytes(innermostCarriesItsField ? "08 0c 72 00" : "08 0c");
    // Writes the tag byte, then the body length as a base-128 varint, low seven bits first with
    // the high bit marking that more follows, then the body. A 300-byte body gives 0x80|44, then
    // 2.
    auto record = [](char tag, const std::string& body) {
        std::string out(1, tag);
        for (auto n = body.size();; n >>= 7)
        {
            if (n < 0x80)
            {
                out.push_back(static_cast<char>(n));
                break;
            }
            out.push_back(static_cast<char>(0x80 | (n & 0x7f)));
        }
        return out + body;
    };
    for (int i = 0; i < wraps; ++i)
        command = Bytes("08 00") + record('\x12', record('\x0a', command));
    return command;
}

TEST(WixoCommands, NestingIsBounded)
{
    struct Case
    {
        int wraps;
        bool field;
        bool ok;
    };
    // The innermost command sits at level wraps*2, and its field one level below that. 5000 wraps
    // must be refused by the parser's limit.
    const Case cases[] = {
        {49, true, true},                         // innermost field at level 99
        {50, false, true},                        // innermost command at level 100
        {50, true, false},                        // its field at level 101
        {51, false, false}, {5000, false, false}, // refused without exhausting the stack
    };
    for (const auto& c : cases)
    {
        // A bool adds 0 or 1, so the trace is the deepest level reached: 50 wraps with the field
        // give 101.
        SCOPED_TRACE(c.wraps * 2 + c.field);
        Command command;
        std::string error;
        EXPECT_EQ(ParseCommand(NestedBatches(c.wraps, c.field), command, &error), c.ok) << error;
        if (!c.ok)
        {
            // Each refusal here must be the decode failure whose text names kMaxCommandNesting,
            // not the missing-type failure.
            EXPECT_NE(error.find("nested deeper than 100"), std::string::npos) << error;
        }
    }
}

TEST(WixoCommands, LayoutTreeNestingIsBounded)
{
    // CREATE_COMPOSITOR (level 1) -> root_element (2) -> children chain below it.
    auto build = [](int depth) {
        Command command;
        LayoutElement* element = SetCommand<CreateCompositorCommand>(command)->mutable_root_element();
        for (int i = 0; i < depth; ++i)
            element = element->add_children();
        element->set_id(7);
        return SerializeCommand(command);
    };
    Command command;
    // Each added child is one level deeper, so 98 children put the deepest element at level 100,
    // the deepest that is accepted.
    EXPECT_TRUE(ParseCommand(build(98), command));  // deepest element at level 100
    EXPECT_FALSE(ParseCommand(build(99), command)); // level 101
    EXPECT_FALSE(ParseCommand(build(3000), command));
}

TEST(WixoCommands, SizeIsBounded)
{
    // A LOAD_IMAGE whose image data brings the message just under the limit.
    auto loadImage = [](std::size_t dataSize) {
        Command command;
        SetCommand<LoadImageCommand>(command)->mutable_data()->assign(dataSize, '\0');
        return SerializeCommand(command);
    };
    Command command;
    std::string error;
    // Leaving 32 bytes below the limit gives room for the type and for the data field's prefix;
    // ASSERT_LE confirms the size before the parse.
    std::string atLimit = loadImage(kMaxCommandBytes - 32);
    ASSERT_LE(atLimit.size(), kMaxCommandBytes);
    EXPECT_TRUE(ParseCommand(atLimit, command, &error)) << error;

    // One byte over the limit: it is refused on size alone, before any decoding of the content.
    std::string over(kMaxCommandBytes + 1, '\0');
    over.replace(0, 2, Bytes("08 0f"));
    EXPECT_FALSE(ParseCommand(over, command, &error));
    EXPECT_NE(error.find("exceeds the limit"), std::string::npos) << error;
    EXPECT_FALSE(command.has_type()); // cleared, as every parse does
}

TEST(WixoCommands, CommandTypeText)
{
    EXPECT_EQ(CommandTypeText(Command_Type_CREATE_COMPOSITOR), "CREATE_COMPOSITOR");
    EXPECT_EQ(CommandTypeText(Command_Type_UPDATE_CLIENT_INFO), "UPDATE_CLIENT_INFO");
    // Values outside the enumeration come back as decimal text, the negative sign included.
    EXPECT_EQ(CommandTypeText(20), "20");
    EXPECT_EQ(CommandTypeText(-1), "-1");
}

} // namespace
