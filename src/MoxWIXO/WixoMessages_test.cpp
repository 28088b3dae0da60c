// The WIXO schema against the field numbers, types, defaults, enumerations and byte layouts the
// protocol fixes. Each check is a known encoding, so a wrong number, type or default shows here.

#include "MoxWIXO/Command.pb.h"
#include "MoxWIXO/WixoTestBytes.h"

#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

namespace
{

using namespace MoxWixo::Protobuf;
using MoxWixo::Testing::Bytes;
using MoxWixo::Testing::Hex;

// Passes the expected hex through the same Bytes-then-Hex path that Written uses. Expected and
// actual text are then both in Hex's form, so spacing or letter case in a literal cannot cause a
// mismatch; only different bytes can.
std::string NormHex(std::string_view hex)
{
    return Hex(Bytes(hex));
}

// Parses `hex` into a fresh M. A parse failure is recorded but the partly filled message is still
// returned. EXPECT rather than ASSERT is needed because gtest's ASSERT macros only compile in
// functions returning void.
template <class M>
M Parsed(std::string_view hex)
{
    M message;
    EXPECT_TRUE(message.ParseFromString(Bytes(hex))) << hex;
    return message;
}

// Serialises the message and renders it through Hex. A message with nothing present serialises to
// no bytes, so tests compare that case directly against "".
template <class M>
std::string Written(const M& message)
{
    return Hex(message.SerializeAsString());
}

// Reading `hex` and writing the result again gives `rewritten`.
template <class M>
void ExpectRewrite(std::string_view hex, std::string_view rewritten)
{
    // The input is echoed in the failure text, because several rewrite cases share one loop and
    // would otherwise be hard to tell apart.
    EXPECT_EQ(Written(Parsed<M>(hex)), NormHex(rewritten)) << "input " << hex;
}

// Every enumeration: its value list exactly, names both ways, and values outside the list.
template <class E>
struct EnumCase
{
    // Set to the generated free functions for one enumeration: the value check, value-to-name and
    // name-to-value.
    bool (*isValid)(int);
    const std::string& (*name)(E);
    bool (*parse)(const std::string&, E*);
    // Every member of the enumeration as number and name, in declaration order.
    std::vector<std::pair<int, const char*>> values;
    // Numbers just past each end of the list, or gaps inside it, that must be rejected and must
    // have no name.
    std::vector<int> outside;
};

template <class E>
void CheckEnum(const EnumCase<E>& c)
{
    // For each listed member, checks three things: the number is valid, its name matches, and
    // parsing the name gives back the same number. ASSERT on the parse stops this iteration before
    // `parsed` is read if the name is unknown.
    for (auto [value, name] : c.values)
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(c.isValid(value));
        EXPECT_EQ(c.name(static_cast<E>(value)), name);
        // Value-initialised to zero so the comparison below never reads an indeterminate value if
        // parsing fails.
        E parsed{};
        ASSERT_TRUE(c.parse(name, &parsed));
        EXPECT_EQ(static_cast<int>(parsed), value);
    }
    // Casting an unlisted int to E is allowed here because every generated enum here has a fixed
    // underlying int range covering these numbers. The name lookup must answer with an empty
    // string.
    for (int value : c.outside)
    {
        SCOPED_TRACE(value);
        EXPECT_FALSE(c.isValid(value));
        EXPECT_EQ(c.name(static_cast<E>(value)), "");
    }
    // A failed name lookup must return false; the out-parameter only needs to be a valid object.
    E unchanged{};
    EXPECT_FALSE(c.parse("NO_SUCH_NAME", &unchanged));
}

TEST(WixoMessages, Enumerations)
{
    // Command types run 0 to 19 without gaps, so -1 and 20 bound the list on both sides.
    CheckEnum<Command_Type>({Command_Type_IsValid,
                             Command_Type_Name,
                             Command_Type_Parse,
                             {{0, "BATCH"},
                              {1, "CREATE_WINDOW"},
                              {2, "ACTIVATE_TAB"},
                              {3, "CREATE_COMPOSITOR"},
                              {4, "DELETE_COMPOSITOR"},
                              {5, "MODIFY_ELEMENT"},
                              {6, "MODIFY_ELEMENTS"},
                              {7, "CREATE_WEB_BROWSER"},
                              {8, "DELETE_WEB_BROWSER"},
                              {9, "NAVIGATE_WEB_BROWSER"},
                              {10, "MOUSE_EVENT_COMMAND"},
                              {11, "KEYBOARD_EVENT_COMMAND"},
                              {12, "PLAY_SOUND_COMMAND"},
                              {13, "NOTIFY_TAB"},
                              {14, "SET_TAB_TEXT"},
                              {15, "LOAD_IMAGE"},
                              {16, "UNLOAD_IMAGE"},
                              {17, "EXTERNAL_PROGRAM"},
                              {18, "RESTART_APPLICATION"},
                              {19, "UPDATE_CLIENT_INFO"}},
                             {-1, 20}});
    // Tab modes start at 0, so -1 is the lower outsider and 4 the upper.
    CheckEnum<ActivateTabCommand_Mode>({ActivateTabCommand_Mode_IsValid,
                                        ActivateTabCommand_Mode_Name,
                                        ActivateTabCommand_Mode_Parse,
                                        {{0, "NEXT"}, {1, "PREVIOUS"}, {2, "ID"}, {3, "INDEX"}},
                                        {-1, 4}});
    // Lists that start at 1 leave 0 outside, which is why 0 appears among the rejected values for
    // this and several enumerations below.
    CheckEnum<ModifyElementCommand_Operation>(
        {ModifyElementCommand_Operation_IsValid,
         ModifyElementCommand_Operation_Name,
         ModifyElementCommand_Operation_Parse,
         {{1, "UPDATE_ELEMENT"}, {2, "DELETE_ELEMENT"}, {3, "DELETE_CHILDREN"}, {4, "INSERT_CHILDREN"}},
         {0, 5}});
    CheckEnum<ModifyElementsCommand_Operation>({ModifyElementsCommand_Operation_IsValid,
                                                ModifyElementsCommand_Operation_Name,
                                                ModifyElementsCommand_Operation_Parse,
                                                {{1, "MOVE_CHILDREN"}, {2, "SWAP_CHILDREN"}, {3, "REPLACE_CHILDREN"}},
                                                {0, 4}});
    CheckEnum<LayoutElement_Type>({LayoutElement_Type_IsValid,
                                   LayoutElement_Type_Name,
                                   LayoutElement_Type_Parse,
                                   {{1, "BOX"}, {2, "IMAGE"}, {3, "TEXT"}, {4, "TIMER"}},
                                   {0, 5}});
    CheckEnum<LayoutElement_LayoutMode>({LayoutElement_LayoutMode_IsValid,
                                         LayoutElement_LayoutMode_Name,
                                         LayoutElement_LayoutMode_Parse,
                                         {{1, "FIXED"}, {2, "AUTOMATIC"}},
                                         {0, 3}});
    CheckEnum<LayoutElement_HorizontalAlignment>({LayoutElement_HorizontalAlignment_IsValid,
                                                  LayoutElement_HorizontalAlignment_Name,
                                                  LayoutElement_HorizontalAlignment_Parse,
                                                  {{0, "LEFT"}, {1, "CENTER"}, {2, "RIGHT"}},
                                                  {-1, 3}});
    CheckEnum<LayoutElement_VerticalAlignment>({LayoutElement_VerticalAlignment_IsValid,
                                                LayoutElement_VerticalAlignment_Name,
                                                LayoutElement_VerticalAlignment_Parse,
                                                {{0, "TOP"}, {1, "V_CENTER"}, {2, "BOTTOM"}},
                                                {-1, 3}});
    CheckEnum<LayoutElement_TimerType>({LayoutElement_TimerType_IsValid,
                                        LayoutElement_TimerType_Name,
                                        LayoutElement_TimerType_Parse,
                                        {{1, "ELAPSE"}, {2, "EXPIRATION"}, {3, "DATE"}, {4, "TIME"}},
                                        {0, 5}});
    CheckEnum<LayoutElement_BoxDirection>({LayoutElement_BoxDirection_IsValid,
                                           LayoutElement_BoxDirection_Name,
                                           LayoutElement_BoxDirection_Parse,
                                           {{1, "ROW"}, {2, "ROW_REVERSE"}, {3, "COLUMN"}, {4, "COLUMN_REVERSE"}},
                                           {0, 5}});
    CheckEnum<LayoutElement_BoxWrap>({LayoutElement_BoxWrap_IsValid,
                                      LayoutElement_BoxWrap_Name,
                                      LayoutElement_BoxWrap_Parse,
                                      {{0, "NO_WRAP"}, {1, "WRAP"}, {2, "WRAP_REVERSE"}},
                                      {-1, 3}});
    CheckEnum<LayoutElement_BoxJustifyContent>(
        {LayoutElement_BoxJustifyContent_IsValid,
         LayoutElement_BoxJustifyContent_Name,
         LayoutElement_BoxJustifyContent_Parse,
         {{1, "BJC_START"}, {2, "BJC_CENTER"}, {3, "BJC_END"}, {4, "BJC_SPACE_BETWEEN"}, {5, "BJC_SPACE_AROUND"}},
         {0, 6}});
    CheckEnum<LayoutElement_BoxAlignItems>({LayoutElement_BoxAlignItems_IsValid,
                                            LayoutElement_BoxAlignItems_Name,
                                            LayoutElement_BoxAlignItems_Parse,
                                            {{1, "BAI_START"}, {2, "BAI_CENTER"}, {3, "BAI_END"}},
                                            {0, 4}});
    CheckEnum<LayoutElement_BoxAlignContent>(
        {LayoutElement_BoxAlignContent_IsValid,
         LayoutElement_BoxAlignContent_Name,
         LayoutElement_BoxAlignContent_Parse,
         {{1, "BAC_START"}, {2, "BAC_CENTER"}, {3, "BAC_END"}, {4, "BAC_SPACE_BETWEEN"}, {5, "BAC_SPACE_AROUND"}},
         {0, 6}});
    CheckEnum<BackgroundSettings_Style>(
        {BackgroundSettings_Style_IsValid,
         BackgroundSettings_Style_Name,
         BackgroundSettings_Style_Parse,
         {{0, "STYLE_NONE"}, {1, "SOLID"}, {2, "HORIZONTAL_GRADIENT"}, {3, "VERTICAL_GRADIENT"}, {4, "IMAGE"}},
         {-1, 5}});
    CheckEnum<BackgroundSettings_ImageDisplayStyle>({BackgroundSettings_ImageDisplayStyle_IsValid,
                                                     BackgroundSettings_ImageDisplayStyle_Name,
                                                     BackgroundSettings_ImageDisplayStyle_Parse,
                                                     {{0, "IMAGE_DISPLAY_STYLE_NONE"}, {1, "CENTER"}, {2, "STRETCH"}},
                                                     {-1, 3}});
    // Style members are single bits. Combinations such as 3 (BOLD|ITALIC) or 5, the gap value 15
    // and the next bit 16 are not members. FontSettings.style is therefore handled as a plain
    // unsigned number in the font tests, not as this enumeration.
    CheckEnum<FontSettings_Style>({FontSettings_Style_IsValid,
                                   FontSettings_Style_Name,
                                   FontSettings_Style_Parse,
                                   {{0, "REGULAR"}, {1, "BOLD"}, {2, "ITALIC"}, {4, "UNDERLINE"}, {8, "STRIKEOUT"}},
                                   {3, 5, 15, 16}});
    CheckEnum<TabControlSettings_TabPosition>({TabControlSettings_TabPosition_IsValid,
                                               TabControlSettings_TabPosition_Name,
                                               TabControlSettings_TabPosition_Parse,
                                               {{0, "NONE"}, {1, "TOP"}, {2, "BOTTOM"}, {3, "LEFT"}, {4, "RIGHT"}},
                                               {-1, 5}});
    // Button members are single bits from 0x100000 upward. 0x300000 is LEFT|RIGHT, which is not a
    // member, and 0x2000000 is the next unused bit.
    CheckEnum<MouseEventArgs_MouseButton>({MouseEventArgs_MouseButton_IsValid,
                                           MouseEventArgs_MouseButton_Name,
                                           MouseEventArgs_MouseButton_Parse,
                                           {{0, "NONE"},
                                            {0x100000, "LEFT"},
                                            {0x200000, "RIGHT"},
                                            {0x400000, "MIDDLE"},
                                            {0x800000, "MOUSE_BUTTON_XBUTTON1"},
                                            {0x1000000, "MOUSE_BUTTON_XBUTTON2"}},
                                           {1, 0x300000, 0x2000000}});
}

// Full names carry the package and, for nested messages, the enclosing message joined by dots.
TEST(WixoMessages, TypeNames)
{
    const std::pair<std::string, std::string> names[] = {
        {Command().GetTypeName(), "MoxWixo.Protobuf.Command"},
        {Command_Batch().GetTypeName(), "MoxWixo.Protobuf.Command.Batch"},
        {CreateWindowCommand_Tab().GetTypeName(), "MoxWixo.Protobuf.CreateWindowCommand.Tab"},
        {LayoutElement_RectSideSizes().GetTypeName(), "MoxWixo.Protobuf.LayoutElement.RectSideSizes"},
        {UpdateClientInfoCommand().GetTypeName(), "MoxWixo.Protobuf.UpdateClientInfoCommand"},
        {TabControlSettings().GetTypeName(), "MoxWixo.Protobuf.TabControlSettings"},
        {KeyboardEventArgs().GetTypeName(), "MoxWixo.Protobuf.KeyboardEventArgs"},
    };
    for (const auto& [actual, expected] : names)
        EXPECT_EQ(actual, expected);
}

// Window, tab, compositor and element commands.

TEST(WixoMessages, DisplayCommandDefaults)
{
    // An empty input leaves every field absent, so each getter returns the field's default. For
    // these operation enumerations that default is the first listed member, not 0.
    EXPECT_EQ(Parsed<ActivateTabCommand>("").mode(), ActivateTabCommand_Mode_NEXT);
    EXPECT_EQ(Parsed<ModifyElementCommand>("").operation(), ModifyElementCommand_Operation_UPDATE_ELEMENT);
    EXPECT_EQ(Parsed<ModifyElementsCommand>("").operation(), ModifyElementsCommand_Operation_MOVE_CHILDREN);
    // Reading an absent sub-message gives a default instance, whose own enumeration default (BOX)
    // shows through without allocating anything.
    EXPECT_EQ(Parsed<ModifyElementCommand>("").updated_element().type(), LayoutElement_Type_BOX);

    // The scales default to 1.0f rather than 0, so an absent scale means "unscaled".
    auto compositor = Parsed<CreateCompositorCommand>("");
    EXPECT_EQ(compositor.scale_x(), 1.0f);
    EXPECT_EQ(compositor.scale_y(), 1.0f);
    EXPECT_FALSE(compositor.has_root_element());
    compositor.set_scale_x(0.5f);
    compositor.set_scale_y(3.0f);
    // Scales are fixed32 floats. Tag 0x3d is field 7 × 8 + wire type 5. 0.5f has bit pattern
    // 0x3f000000, written little-endian as 00 00 00 3f. Tag 0x45 is field 8, and 3.0f is
    // 0x40400000.
    EXPECT_EQ(Written(compositor), NormHex("3d 00 00 00 3f 45 00 00 40 40"));
    // Clear drops presence as well as values, so the getters fall back to 1.0f and nothing is
    // written.
    compositor.Clear();
    EXPECT_EQ(compositor.scale_x(), 1.0f);
    EXPECT_EQ(compositor.scale_y(), 1.0f);
    EXPECT_EQ(Written(compositor), "");

    auto window = Parsed<CreateWindowCommand>("");
    EXPECT_EQ(window.width(), 0);
    // The tab position default is TOP (1), not NONE (0), so an absent tab_control_settings still
    // puts tabs on top.
    EXPECT_EQ(window.tab_control_settings().tab_position(), TabControlSettings_TabPosition_TOP);
}

TEST(WixoMessages, DisplayCommandEncodings)
{
    // Enumeration values outside the list stay absent and travel as unrecognised fields.
    auto tab = Parsed<ActivateTabCommand>("08 04 10 02");
    EXPECT_FALSE(tab.has_mode());
    EXPECT_EQ(tab.mode(), ActivateTabCommand_Mode_NEXT);
    // Known fields are written first and unrecognised ones after them, so the order reverses
    // compared with the input.
    EXPECT_EQ(Written(tab), NormHex("10 02 08 04"));
    // 0 and 5 lie just outside UPDATE_ELEMENT..INSERT_CHILDREN (1..4).
    for (const char* op : {"08 00", "08 05"})
    {
        auto modify = Parsed<ModifyElementCommand>(op);
        EXPECT_FALSE(modify.has_operation());
        EXPECT_EQ(modify.operation(), ModifyElementCommand_Operation_UPDATE_ELEMENT);
    }
    // The same holds for the three-member list 1..3 of ModifyElementsCommand.
    for (const char* op : {"08 00", "08 04"})
        EXPECT_EQ(Parsed<ModifyElementsCommand>(op).operation(), ModifyElementsCommand_Operation_MOVE_CHILDREN);

    // `index` is sint32 in one command and int32 in the other.
    ModifyElementCommand modify;
    // Field 5 is sint32 here: zigzag maps -1 to 1, one byte after tag 0x28.
    modify.set_index(-1);
    EXPECT_EQ(Written(modify), NormHex("28 01"));
    ModifyElementsCommand move;
    // Field 6 is int32 here: -1 is sign-extended to 64 bits and needs the full ten-byte varint.
    move.set_index(-1);
    EXPECT_EQ(Written(move), NormHex("30 ff ff ff ff ff ff ff ff ff 01"));

    ModifyElementCommand insert;
    insert.set_operation(ModifyElementCommand_Operation_INSERT_CHILDREN);
    insert.set_tab_id(1);
    insert.set_compositor_id(2);
    insert.set_element_id(3);
    insert.set_index(2);
    insert.add_elements()->set_id(8);
    insert.add_elements()->set_id(9);
    insert.mutable_updated_element()->set_type(LayoutElement_Type_TEXT);
    // Trace: 08 04 is operation 4; 10 01, 18 02 and 20 03 are the ids; 28 04 is index 2 zigzagged.
    // Each 32 02 10 xx is one element whose field 2 (id) is 8 or 9. 3a 02 08 03 is updated_element
    // with type TEXT (3). Repeated elements keep insertion order.
    EXPECT_EQ(Written(insert), NormHex("08 04 10 01 18 02 20 03 28 04 32 02 10 08 32 02 10 09 3a 02 08 03"));

    CreateWindowCommand window;
    window.set_width(1024);
    window.set_height(768);
    window.mutable_tab_control_settings()->set_tab_height(40);
    auto* first = window.add_tabs();
    first->set_id(0);
    first->set_text("A");
    window.add_tabs()->set_id(2);
    // 1024 = 0x400 encodes as 80 08: the low 7 bits are 0 with the continuation bit set, then 1024
    // >> 7 = 8. 768 gives 80 06 in the same way. 1a 02 18 28 is tab_control_settings with field 3
    // = 40. The first tab writes id 0 (08 00) because it was set explicitly, even though it equals
    // the default.
    const std::string bytes = "08 80 08 10 80 06 1a 02 18 28 22 05 08 00 12 01 41 22 02 08 02";
    EXPECT_EQ(Written(window), NormHex(bytes));
    // Parsing the same bytes back must restore both repeated tabs in order.
    auto parsed = Parsed<CreateWindowCommand>(bytes);
    ASSERT_EQ(parsed.tabs_size(), 2);
    EXPECT_EQ(parsed.tabs(0).text(), "A");
    EXPECT_EQ(parsed.tabs(1).id(), 2);

    CreateCompositorCommand compositor;
    compositor.set_tab_id(1);
    compositor.set_compositor_id(2);
    compositor.set_x(-1);
    compositor.set_y(4);
    compositor.set_width(5);
    compositor.set_height(6);
    compositor.set_z(9);
    // Calling mutable_root_element alone makes the sub-message present. It is written as field 10
    // with length 0 (52 00). The scales, never set, are left out between height (30 06) and z (48
    // 09).
    compositor.mutable_root_element();
    EXPECT_EQ(Written(compositor),
              NormHex("08 01 10 02 18 ff ff ff ff ff ff ff ff ff 01 20 04 28 05 30 06 48 09 52 00"));

    DeleteCompositorCommand del;
    del.set_tab_id(3);
    del.set_compositor_id(4);
    EXPECT_EQ(Written(del), NormHex("08 03 10 04"));
    ModifyElementsCommand full;
    full.set_operation(ModifyElementsCommand_Operation_SWAP_CHILDREN);
    full.set_tab_id(1);
    full.set_compositor_id(2);
    full.set_source_element_id(3);
    full.set_destination_element_id(4);
    full.set_index(5);
    EXPECT_EQ(Written(full), NormHex("08 02 10 01 18 02 20 03 28 04 30 05"));
}

// Web-browser commands.

TEST(WixoMessages, BrowserCommands)
{
    auto empty = Parsed<CreateWebBrowserCommand>("");
    EXPECT_FALSE(empty.navigate_on_show());
    EXPECT_EQ(empty.url(), "");
    // A bool is a varint, and any non-zero value reads as true. Writing it back normalises it to
    // 1, so 40 02 becomes 40 01.
    ExpectRewrite<CreateWebBrowserCommand>("40 02", "40 01");
    EXPECT_TRUE(Parsed<CreateWebBrowserCommand>("40 02").navigate_on_show());

    CreateWebBrowserCommand create;
    create.set_tab_id(1);
    create.set_web_browser_id(2);
    create.set_x(3);
    create.set_y(4);
    create.set_width(5);
    create.set_height(6);
    create.set_url("u");
    create.set_navigate_on_show(true);
    // Setting false still marks the field present, so 48 00 is written rather than nothing.
    create.set_use_legacy_browser(false);
    EXPECT_EQ(Written(create), NormHex("08 01 10 02 18 03 20 04 28 05 30 06 3a 01 75 40 01 48 00"));

    // Strings are bytes: no UTF-8 check either way.
    auto navigate = Parsed<NavigateWebBrowserCommand>("08 01 10 02 1a 03 ff c0 00");
    // The comparison goes through std::string, so the embedded zero byte counts and the length
    // stays 3.
    EXPECT_EQ(navigate.url(), Bytes("ff c0 00"));
    EXPECT_EQ(Written(navigate), NormHex("08 01 10 02 1a 03 ff c0 00"));

    DeleteWebBrowserCommand del;
    del.set_tab_id(-2);
    del.set_web_browser_id(7);
    EXPECT_EQ(Written(del), NormHex("08 fe ff ff ff ff ff ff ff ff 01 10 07"));
}

// Application and tab-status commands.

TEST(WixoMessages, ApplicationCommands)
{
    // The two empty commands keep anything inside them as unrecognised fields.
    ExpectRewrite<PlaySoundCommand>("08 01 12 01 41", "08 01 12 01 41");
    // An empty input must also come back empty, with no fields invented on the way.
    ExpectRewrite<RestartApplicationCommand>("", "");

    // The payload mixes zero bytes and non-text bytes. The bytes field must keep all 8, as the
    // length byte 08 in the input says.
    const std::string data = Bytes("00 ff 00 89 50 4e 47 00");
    auto load = Parsed<LoadImageCommand>("0a 01 6c 12 08 00 ff 00 89 50 4e 47 00");
    EXPECT_EQ(load.name(), "l");
    EXPECT_EQ(load.data(), data);

    NotifyTabCommand notify;
    notify.set_tab_id(5);
    EXPECT_EQ(Written(notify), NormHex("08 05"));
    SetTabTextCommand text;
    text.set_tab_id(1);
    text.set_text("Bar");
    EXPECT_EQ(Written(text), NormHex("08 01 12 03 42 61 72"));
    UnloadImageCommand unload;
    unload.set_name("x");
    EXPECT_EQ(Written(unload), NormHex("0a 01 78"));
    ExternalProgramCommand program;
    program.set_application_name("a");
    program.set_command_line("b");
    EXPECT_EQ(Written(program), NormHex("0a 01 61 12 01 62"));

    // A local-kind CDateTime word has its top bit set: negative, ten bytes.
    const std::int64_t timestamp = static_cast<std::int64_t>(0x88DC'1234'5678'9ABCull);
    // Fields 2 and 3 are doubles (wire type 1, tags 0x11 and 0x19). 1000.0 is 0x408F400000000000
    // and 512.0 is 0x4080000000000000, each written little-endian. The timestamp's low 7 bits 0x3C
    // with the continuation bit give the first varint byte bc.
    UpdateClientInfoCommand update;
    update.set_station_id(7);
    update.set_hard_disk_free_space_mb(1000.0);
    update.set_physical_memory_free_mb(512.0);
    update.set_timestamp(timestamp);
    const std::string bytes = Written(update);
    EXPECT_EQ(bytes, NormHex("08 07 11 00 00 00 00 00 40 8f 40 19 00 00 00 00 00 00 80 40"
                             "20 bc b5 e2 b3 c5 c6 84 ee 88 01"));
    // The negative 64-bit value must survive the ten-byte round trip unchanged.
    EXPECT_EQ(Parsed<UpdateClientInfoCommand>(bytes).timestamp(), timestamp);
}

// Input event commands and their event arguments.

TEST(WixoMessages, InputEventCommands)
{
    auto mouse = Parsed<MouseEventCommand>("");
    // All five id fields default to -1 in both event commands, so an absent id means "none" rather
    // than id 0.
    auto noIds = [](const auto& m) {
        return m.station_id() == -1 && m.tab_id() == -1 && m.compositor_id() == -1 && m.element_id() == -1 &&
               m.web_browser_id() == -1;
    };
    EXPECT_TRUE(noIds(mouse));
    EXPECT_EQ(mouse.mouse_event_args().button(), 0u);
    EXPECT_TRUE(noIds(Parsed<KeyboardEventCommand>("")));
    // The ids are sint32. 5 zigzags to 0a, 2 to 04 and -1 to 01. The -1 ids are still written
    // because setting them makes them present, even though -1 is the default.
    mouse.set_station_id(5);
    mouse.set_tab_id(2);
    mouse.set_compositor_id(-1);
    mouse.set_element_id(-1);
    mouse.set_web_browser_id(-1);
    auto* args = mouse.mutable_mouse_event_args();
    args->set_clicks(1);
    args->set_delta(0);
    args->set_x(10);
    args->set_y(20);
    args->set_button(MouseEventArgs_MouseButton_LEFT);
    // Inside 32 0c, field 1 is clicks, 2 is delta, 3 is x (0a = 10), 4 is y (14 = 20) and 5 is
    // button. LEFT = 0x100000 = 2^20: two 7-bit groups of zero (80 80), then 2^20 >> 14 = 64 (40).
    const char* mouseBytes = "08 0a 10 04 18 01 20 01 28 01 32 0c 08 01 10 00 18 0a 20 14 28 80 80 40";
    EXPECT_EQ(Written(mouse), NormHex(mouseBytes));
    Command command;
    command.set_type(Command_Type_MOUSE_EVENT_COMMAND);
    *command.mutable_mouse_event() = mouse;
    // Tag 0x62 is field 12 × 8 + 2. The length 0x18 = 24 is the 12 bytes of outer fields plus the
    // 12-byte args body, so the whole command is the type (08 0a = 10) followed by the embedded
    // event.
    EXPECT_EQ(Written(command), NormHex(std::string("08 0a 62 18 ") + mouseBytes));
    // Clear brings the ids back to -1 and removes the args sub-message entirely.
    mouse.Clear();
    EXPECT_TRUE(noIds(mouse));
    EXPECT_FALSE(mouse.has_mouse_event_args());

    KeyboardEventCommand key;
    key.set_station_id(5);
    key.set_tab_id(-1);
    key.set_compositor_id(-1);
    key.set_element_id(-1);
    key.set_web_browser_id(-1);
    auto* keyArgs = key.mutable_keyboard_event_args();
    keyArgs->set_key_code(0x41);
    keyArgs->set_repeat_count(1);
    keyArgs->set_scan_code(30);
    keyArgs->set_extended_key(false);
    keyArgs->set_context_code(false);
    keyArgs->set_previous_key_state(false);
    keyArgs->set_transition_state(false);
    // Clearing the Command drops the mouse event before the keyboard one is set, so only field 13
    // appears in the output.
    command.Clear();
    command.set_type(Command_Type_KEYBOARD_EVENT_COMMAND);
    *command.mutable_keyboard_event() = key;
    // Tag 6a is field 13. Its length 1a = 26 is 12 outer bytes plus 14 argument bytes. 18 1e is
    // scan code 30. The four false bools are written as 00 because they were set explicitly.
    EXPECT_EQ(Written(command), NormHex("08 0b 6a 1a 08 0a 10 01 18 01 20 01 28 01 32 0e"
                                        "08 41 10 01 18 1e 20 00 28 00 30 00 38 00"));

    // A sender's ten-byte int32 -1 is the zigzag value of its low 32 bits.
    EXPECT_EQ(Parsed<KeyboardEventCommand>("08 ff ff ff ff ff ff ff ff ff 01").station_id(), INT_MIN);
}

TEST(WixoMessages, EventArguments)
{
    // With nothing present, neither argument message writes any bytes.
    EXPECT_EQ(Written(Parsed<KeyboardEventArgs>("")), "");
    EXPECT_EQ(Written(Parsed<MouseEventArgs>("")), "");
    // Fields 4 and 5 are bools, so the values 2 and 127 both come back as 1.
    ExpectRewrite<KeyboardEventArgs>("20 02 28 7f", "20 01 28 01");

    KeyboardEventArgs key;
    key.set_key_code(0x41);
    // Only the field that was set appears; unset fields stay absent rather than being written as
    // zero.
    EXPECT_EQ(Written(key), NormHex("08 41"));
    key.set_key_code(0);
    key.set_repeat_count(0);
    key.set_scan_code(0);
    key.set_extended_key(false);
    key.set_context_code(false);
    key.set_previous_key_state(false);
    key.set_transition_state(false);
    // Once set, even zero values and false are written, one two-byte pair per field in field
    // order.
    EXPECT_EQ(Written(key), NormHex("08 00 10 00 18 00 20 00 28 00 30 00 38 00"));

    MouseEventArgs mouse;
    mouse.set_button(MouseEventArgs_MouseButton_LEFT);
    EXPECT_EQ(Written(mouse), NormHex("28 80 80 40"));
    // 0x300000 is not a button member, yet it survives as the field's value rather than as an
    // unrecognised field. So button is carried as a plain number, not checked against the
    // enumeration. 0x300000 >> 14 = 192 needs two bytes: c0 01.
    ExpectRewrite<MouseEventArgs>("28 80 80 c0 01", "28 80 80 c0 01"); // LEFT | RIGHT
    EXPECT_EQ(Parsed<MouseEventArgs>("28 80 80 c0 01").button(), 0x300000u);
    mouse.Clear();
    mouse.set_x(-5);
    mouse.set_clicks(-1);
    mouse.set_delta(-120);
    // The order of the setters does not matter; output follows field numbers. Clicks -1 is field
    // 1, delta -120 is field 2 (88 ff…01) and x -5 is field 3 (fb ff…01). All are int32, so each
    // negative value takes ten bytes.
    EXPECT_EQ(Written(mouse), NormHex("08 ff ff ff ff ff ff ff ff ff 01 10 88 ff ff ff ff ff ff ff ff 01"
                                      "18 fb ff ff ff ff ff ff ff ff 01"));
}

// Layout element.

TEST(WixoMessages, LayoutElementDefaults)
{
    // Checks the fully empty state. No field is present, and each getter returns its default.
    // Nested sub-message defaults show through: background and image alpha 255, font face "Roboto"
    // at size 12. Nothing is serialised.
    auto check = [](const LayoutElement& e) {
        EXPECT_FALSE(e.has_type() || e.has_id() || e.has_layout_mode() || e.has_background() || e.has_border() ||
                     e.has_z() || e.has_x() || e.has_y() || e.has_width() || e.has_height() || e.has_margin_sizes() ||
                     e.has_border_sizes() || e.has_padding_sizes() || e.has_font() || e.has_horizontal_alignment() ||
                     e.has_vertical_alignment() || e.has_text() || e.has_timer_type() || e.has_current_time() ||
                     e.has_target_time() || e.has_timer_format() || e.has_image() || e.has_box_direction() ||
                     e.has_box_wrap() || e.has_box_justify_content() || e.has_box_align_items() ||
                     e.has_box_align_content() || e.has_corner_radius());
        EXPECT_EQ(e.type(), LayoutElement_Type_BOX);
        EXPECT_EQ(e.layout_mode(), LayoutElement_LayoutMode_AUTOMATIC);
        EXPECT_EQ(e.horizontal_alignment(), LayoutElement_HorizontalAlignment_LEFT);
        EXPECT_EQ(e.vertical_alignment(), LayoutElement_VerticalAlignment_TOP);
        EXPECT_EQ(e.timer_type(), LayoutElement_TimerType_ELAPSE);
        EXPECT_EQ(e.box_direction(), LayoutElement_BoxDirection_ROW);
        EXPECT_EQ(e.box_wrap(), LayoutElement_BoxWrap_NO_WRAP);
        EXPECT_EQ(e.box_justify_content(), LayoutElement_BoxJustifyContent_BJC_START);
        EXPECT_EQ(e.box_align_items(), LayoutElement_BoxAlignItems_BAI_START);
        EXPECT_EQ(e.box_align_content(), LayoutElement_BoxAlignContent_BAC_START);
        // OR-ing the integer getters is zero only if every one of them is zero.
        EXPECT_EQ(e.id() | e.z() | e.x() | e.y() | e.width() | e.height() | e.corner_radius(), 0);
        EXPECT_EQ(e.current_time() | e.target_time(), 0);
        // The concatenation is empty only if both strings are empty.
        EXPECT_EQ(e.text() + e.timer_format(), "");
        EXPECT_EQ(e.children_size(), 0);
        EXPECT_EQ(e.background().alpha(), 255u);
        EXPECT_EQ(e.border().style(), BackgroundSettings_Style_STYLE_NONE);
        EXPECT_EQ(e.image().alpha(), 255u);
        EXPECT_EQ(e.font().face_name(), "Roboto");
        EXPECT_EQ(e.font().size(), 12);
        EXPECT_EQ(e.margin_sizes().left() | e.border_sizes().top() | e.padding_sizes().bottom(), 0);
        EXPECT_EQ(Written(e), "");
    };
    LayoutElement element = Parsed<LayoutElement>("");
    check(element);
    // A populated parse, confirmed through has_font, is then cleared. Clear must return the
    // element to exactly the state an empty parse gives.
    element = Parsed<LayoutElement>("08 03 10 05 a2 01 02 08 01 e2 01 00 72 02 10 09 8a 01 01 41");
    ASSERT_TRUE(element.has_font());
    element.Clear();
    check(element);
}

TEST(WixoMessages, LayoutElementFieldsInOrder)
{
    // Every field is set, out of number order in places, to show that output always follows field
    // numbers 1 to 29.
    LayoutElement e;
    e.set_type(LayoutElement_Type_TIMER);
    e.set_id(2);
    e.set_layout_mode(LayoutElement_LayoutMode_FIXED);
    // Sub-messages are written with only the field that was set. For example, background becomes
    // 22 02 08 01 (style SOLID), and border alpha 0 is written as 2a 02 10 00 because it was set
    // explicitly.
    e.mutable_background()->set_style(BackgroundSettings_Style_SOLID);
    e.mutable_border()->set_alpha(0);
    e.set_z(6);
    e.set_x(-1);
    e.set_y(8);
    e.set_width(9);
    e.set_height(10);
    e.mutable_margin_sizes()->set_left(1);
    e.mutable_border_sizes()->set_right(2);
    auto* padding = e.mutable_padding_sizes();
    padding->set_top(3);
    padding->set_bottom(4);
    e.mutable_font()->set_size(14);
    e.set_horizontal_alignment(LayoutElement_HorizontalAlignment_RIGHT);
    e.set_vertical_alignment(LayoutElement_VerticalAlignment_V_CENTER);
    e.set_text("t");
    e.set_timer_type(LayoutElement_TimerType_TIME);
    e.set_current_time(19);
    e.set_target_time(20);
    e.set_timer_format("f");
    e.mutable_image()->set_image_name("i");
    e.set_box_direction(LayoutElement_BoxDirection_COLUMN_REVERSE);
    e.set_box_wrap(LayoutElement_BoxWrap_WRAP_REVERSE);
    e.set_box_justify_content(LayoutElement_BoxJustifyContent_BJC_SPACE_AROUND);
    e.set_box_align_items(LayoutElement_BoxAlignItems_BAI_END);
    e.set_box_align_content(LayoutElement_BoxAlignContent_BAC_SPACE_BETWEEN);
    e.add_children()->set_id(1);
    e.add_children()->set_id(2);
    // corner_radius is field 29 (tag e8 01) and int32, so -1 takes the ten-byte form, as x does.
    e.set_corner_radius(-1);
    const std::string bytes =
        "08 04 10 02 18 01 22 02 08 01 2a 02 10 00 30 06 38 ff ff ff ff ff ff ff ff ff 01 40 08 48 09 50 0a"
        "5a 02 08 01 62 02 10 02 6a 04 18 03 20 04 72 02 10 0e 78 02"
        "80 01 01 8a 01 01 74 90 01 04 98 01 13 a0 01 14 aa 01 01 66 b2 01 03 1a 01 69"
        "b8 01 04 c0 01 02 c8 01 05 d0 01 03 d8 01 04 e2 01 02 10 01 e2 01 02 10 02"
        "e8 01 ff ff ff ff ff ff ff ff ff 01";
    // Fields from 16 on need two-byte tags, for example 80 01 for field 16. The image sub-message
    // b2 01 carries its name as field 3 (1a 01 69), the same layout BackgroundSettings uses for
    // image_name. Children appear as two separate e2 01 entries.
    EXPECT_EQ(Written(e), NormHex(bytes));
    auto parsed = Parsed<LayoutElement>(bytes);
    ASSERT_EQ(parsed.children_size(), 2);
    EXPECT_EQ(parsed.children(1).id(), 2);
    EXPECT_EQ(parsed.x(), -1);
    EXPECT_EQ(parsed.corner_radius(), -1);
    // Parsing and writing again must reproduce the bytes exactly, so no field is reordered or
    // dropped.
    EXPECT_EQ(Written(parsed), NormHex(bytes));
}

TEST(WixoMessages, LayoutElementEnumerationsAreClosed)
{
    // Values outside each list: the field stays absent and reads its default; the value is
    // written back as an unrecognised field after the known ones.
    struct Case
    {
        // One record per enumeration field, with a value just outside that field's list on one
        // side or the other.
        const char* record; // the out-of-range field
    };
    // For example, "78 03" is horizontal alignment 3 (the list is 0..2), and "c0 01 03" is box
    // wrap 3.
    const Case cases[] = {{"08 00"},    {"08 05"},    {"18 00"},    {"18 03"},    {"78 03"},    {"80 01 03"},
                          {"90 01 00"}, {"90 01 05"}, {"b8 01 00"}, {"b8 01 05"}, {"c0 01 03"}, {"c8 01 00"},
                          {"c8 01 06"}, {"d0 01 00"}, {"d0 01 04"}, {"d8 01 00"}, {"d8 01 06"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.record);
        // A known field (id = 7) is appended after the bad record, so the check also shows that
        // reading carries on past the rejected value.
        auto e = Parsed<LayoutElement>(std::string(c.record) + " 10 07");
        EXPECT_FALSE(e.has_type() || e.has_layout_mode() || e.has_horizontal_alignment() ||
                     e.has_vertical_alignment() || e.has_timer_type() || e.has_box_direction() || e.has_box_wrap() ||
                     e.has_box_justify_content() || e.has_box_align_items() || e.has_box_align_content());
        EXPECT_EQ(e.id(), 7);
        // The known id comes first in the output and the unrecognised record after it, reversing
        // the input order.
        EXPECT_EQ(Written(e), NormHex(std::string("10 07 ") + c.record));
    }
}

// Background and font settings.

TEST(WixoMessages, BackgroundSettings)
{
    auto empty = Parsed<BackgroundSettings>("");
    EXPECT_EQ(empty.style(), BackgroundSettings_Style_STYLE_NONE);
    // Alpha defaults to 255, which is why elements and fonts without a background still report
    // 255.
    EXPECT_EQ(empty.alpha(), 255u);
    EXPECT_EQ(empty.image_name(), "");
    EXPECT_EQ(empty.image_display_style(), BackgroundSettings_ImageDisplayStyle_IMAGE_DISPLAY_STYLE_NONE);
    EXPECT_EQ(empty.colors_size(), 0);
    // Setting the default value explicitly makes alpha present, so 255 is written as 10 ff 01.
    empty.set_alpha(255);
    EXPECT_EQ(Written(empty), NormHex("10 ff 01"));

    BackgroundSettings colors;
    colors.add_colors(0x0000FF);
    colors.add_colors(0x00FF00);
    // Colours are field 5, written unpacked with one tag per value. 0x0000FF is 255 (ff 01).
    // 0x00FF00 is 65280: low group 0 (80), then 510 & 0x7f = 126 (fe), then 510 >> 7 = 3.
    EXPECT_EQ(Written(colors), NormHex("28 ff 01 28 80 fe 03"));
    colors.Clear();
    colors.add_colors(0x00FFFFFF);
    // 0xFFFFFF = 16777215 needs four varint bytes: three full groups (ff) and then 07.
    EXPECT_EQ(Written(colors), NormHex("28 ff ff ff 07"));

    // Packed input is accepted, also mixed with unpacked; always written unpacked.
    const std::pair<const char*, const char*> forms[] = {
        {"2a 05 ff 01 80 fe 03", "28 ff 01 28 80 fe 03"},
        {"28 01 2a 05 ff 01 80 fe 03 28 02", "28 01 28 ff 01 28 80 fe 03 28 02"},
        {"2a 00", ""},
    };
    // 2a is field 5 with wire type 2, the packed form. Its values are unpacked in place, keep
    // their order among plain entries, and an empty packed run adds nothing.
    for (auto [input, output] : forms)
        ExpectRewrite<BackgroundSettings>(input, output);

    // Out-of-list enumeration values; alpha sets no bound.
    auto odd = Parsed<BackgroundSettings>("08 05 20 03 10 90 03");
    EXPECT_FALSE(odd.has_style());
    EXPECT_FALSE(odd.has_image_display_style());
    EXPECT_EQ(odd.alpha(), 400u);
    // Alpha, the only recognised field, is written first; the two rejected records follow in input
    // order.
    EXPECT_EQ(Written(odd), NormHex("10 90 03 08 05 20 03"));

    BackgroundSettings full;
    full.set_style(BackgroundSettings_Style_IMAGE);
    full.set_alpha(128);
    full.set_image_name("logo");
    full.set_image_display_style(BackgroundSettings_ImageDisplayStyle_STRETCH);
    // Alpha 128 needs two bytes (80 01), and the image name is a length-prefixed string (1a 04
    // "logo").
    EXPECT_EQ(Written(full), NormHex("08 04 10 80 01 1a 04 6c 6f 67 6f 20 02"));
}

TEST(WixoMessages, FontSettings)
{
    auto font = Parsed<FontSettings>("");
    EXPECT_EQ(font.face_name(), "Roboto");
    EXPECT_EQ(font.size(), 12);
    EXPECT_EQ(font.style(), 0u);
    EXPECT_EQ(font.color(), 0u);
    // The background sub-message is absent, but reading it still gives the BackgroundSettings
    // defaults.
    EXPECT_FALSE(font.has_background());
    EXPECT_EQ(font.background().alpha(), 255u);
    EXPECT_EQ(Written(font), "");

    // Setting the default face name explicitly makes it present, so all six bytes are written.
    font.set_face_name("Roboto");
    EXPECT_EQ(Written(font), NormHex("0a 06 52 6f 62 6f 74 6f"));
    // Clearing the field removes presence, and the getter returns "Roboto" again.
    font.clear_face_name();
    EXPECT_EQ(font.face_name(), "Roboto");
    EXPECT_EQ(*font.mutable_face_name(), "Roboto"); // mutable access starts from the default

    // Style is carried as a plain number. Combined bits such as 3, or 15 for all four flags, are
    // kept as the field's value and written back unchanged.
    ExpectRewrite<FontSettings>("18 03", "18 03");
    ExpectRewrite<FontSettings>("18 0f", "18 0f");

    FontSettings full;
    full.set_face_name("A");
    full.set_size(-2);
    full.set_style(FontSettings_Style_BOLD | FontSettings_Style_UNDERLINE);
    full.set_color(0x0000FF);
    full.mutable_background()->set_style(BackgroundSettings_Style_SOLID);
    // Style BOLD|UNDERLINE is 1|4 = 5 (18 05). Size -2 is int32, so it takes ten bytes. Colour
    // 0xFF is 20 ff 01, and the background holds only style SOLID.
    EXPECT_EQ(Written(full), NormHex("0a 01 41 10 fe ff ff ff ff ff ff ff ff 01 18 05 20 ff 01 2a 02 08 01"));

    // Merging: scalars overwrite, the background merges, colours append.
    FontSettings target = Parsed<FontSettings>("10 09 2a 04 10 05 28 01");
    // The result keeps size 9 and takes face "B". The two backgrounds merge field by field into
    // style 2, alpha 5 and colours [1, 2], making up the 8-byte body 08 02 10 05 28 01 28 02.
    target.MergeFrom(Parsed<FontSettings>("0a 01 42 2a 04 08 02 28 02"));
    EXPECT_EQ(Written(target), NormHex("0a 01 42 10 09 2a 08 08 02 10 05 28 01 28 02"));
    // Copying a message onto itself must leave its contents intact.
    target.CopyFrom(target);
    EXPECT_EQ(target.face_name(), "B");
}

// Tab-control settings.

TEST(WixoMessages, TabControlSettings)
{
    auto settings = Parsed<TabControlSettings>("");
    // TOP is the default even though NONE is 0, matching the tab default seen on
    // CreateWindowCommand.
    EXPECT_EQ(settings.tab_position(), TabControlSettings_TabPosition_TOP);
    EXPECT_EQ(settings.tab_width() | settings.tab_height() | settings.default_tab_id() |
                  settings.default_tab_timeout_seconds(),
              0);
    // All three tab fonts, though absent, report the FontSettings defaults.
    for (const auto* font :
         {&settings.active_tab_font(), &settings.inactive_tab_font(), &settings.notification_tab_font()})
    {
        EXPECT_EQ(font->face_name(), "Roboto");
        EXPECT_EQ(font->size(), 12);
    }
    EXPECT_EQ(settings.background().alpha(), 255u);
    EXPECT_EQ(Written(settings), "");

    // 5 and int32 -1 (ten-byte form) are both outside the list 0..4. Each is kept as an
    // unrecognised field and written back byte for byte.
    for (const char* outside : {"08 05", "08 ff ff ff ff ff ff ff ff ff 01"})
    {
        auto odd = Parsed<TabControlSettings>(outside);
        EXPECT_FALSE(odd.has_tab_position());
        EXPECT_EQ(odd.tab_position(), TabControlSettings_TabPosition_TOP);
        EXPECT_EQ(Written(odd), NormHex(outside));
    }
    // An explicit 0 is a listed member, so it is present and reads NONE. This differs from the
    // absent case, which reads TOP.
    auto none = Parsed<TabControlSettings>("08 00");
    EXPECT_TRUE(none.has_tab_position());
    EXPECT_EQ(none.tab_position(), TabControlSettings_TabPosition_NONE);

    TabControlSettings full;
    full.set_tab_position(TabControlSettings_TabPosition_LEFT);
    full.set_tab_width(100);
    full.set_tab_height(30);
    full.mutable_active_tab_font()->set_size(20);
    full.mutable_inactive_tab_font()->set_style(FontSettings_Style_ITALIC);
    full.mutable_notification_tab_font()->set_color(0xFF);
    full.mutable_background()->add_colors(1);
    full.set_default_tab_id(3);
    full.set_default_tab_timeout_seconds(-60);
    // Trace: 08 03 is LEFT, 10 64 is width 100, and 18 1e is height 30. The three fonts are fields
    // 4 to 6, each holding only its one set field. 3a 02 28 01 is a background with colour 1, and
    // 40 03 is default tab 3. The timeout -60 is int32, so it takes ten bytes starting with c4.
    const char* bytes = "08 03 10 64 18 1e 22 02 10 14 2a 02 18 02 32 03 20 ff 01 3a 02 28 01 40 03"
                        "48 c4 ff ff ff ff ff ff ff ff 01";
    EXPECT_EQ(Written(full), NormHex(bytes));
    // The encoding must also parse and write back to the identical bytes.
    ExpectRewrite<TabControlSettings>(bytes, bytes);
}

} // namespace
