// The WIXO messages against an independent peer: Python's protobuf runtime compiling the same
// .proto files (tests/peers/wixo_messages_peer.py). Both sides build the same table of commands;
// the bytes must be equal and each side must read the other's bytes to the same values.

#include "MoxWIXO/WixoCommands.h"
#include "MoxWIXO/WixoTestBytes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <unistd.h>

namespace
{

using namespace MoxWixo;
using namespace MoxWixo::Protobuf;
using MoxWixo::Testing::Bytes;
using MoxWixo::Testing::Hex;

// Testing::Hex output with every blank removed, so our bytes compare directly with the peer's
// lines and can be sent to it in the same form.
std::string Compact(std::string_view bytes)
{
    std::string hex = Hex(bytes);
    std::erase(hex, ' ');
    return hex;
}

// Runs the peer in `mode` with `input` on its standard input; its output lines split at the first
// blank into a map.
std::map<std::string, std::string> RunPeer(const std::string& mode, const std::string& input)
{
    // The input goes through a private temporary file redirected to the peer's standard input.
    // mkstemp rewrites the XXXXXX in place, hence the mutable path.
    std::string inputPath = testing::TempDir() + "wixo_peer_XXXXXX";
    int fd = mkstemp(inputPath.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    // PYTHONPATH points Python at MOX_PYTHON_MODULES so the peer finds its modules. timeout kills
    // a peer that hangs, and the nonzero status then fails the test.
    const std::string commandLine = "PYTHONPATH='" MOX_PYTHON_MODULES "' /usr/bin/timeout -k 5 120 "
                                    "/usr/bin/python3 '" MOX_SOURCE_DIR "/tests/peers/wixo_messages_peer.py' " +
                                    mode + " < '" + inputPath + "'";
    std::map<std::string, std::string> out;
    FILE* peer = popen(commandLine.c_str(), "r");
    EXPECT_NE(peer, nullptr);
    if (peer)
    {
        std::string text;
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, peer)) > 0;)
            text.append(buffer, n);
        // On a nonzero exit status, the peer's whole output is printed with the failure.
        EXPECT_EQ(pclose(peer), 0) << text;
        std::istringstream lines(text);
        // Each line splits at its first blank into name and rest. A line without a blank maps to
        // an empty value, and a repeated name keeps its last value.
        for (std::string line; std::getline(lines, line);)
        {
            auto blank = line.find(' ');
            out[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
        }
    }
    unlink(inputPath.c_str());
    return out;
}

// The same table as the peer's, built with the C++ classes.

void FillElement(LayoutElement& e, int depth)
{
    // Sets nearly every field, many at signed or out-of-range values, then adds children in a
    // fixed order: text, timer, clock, image, a nested box when depth is above zero, and an
    // element with nothing set. With depth 3, the root and the boxes at depths 2 and 1 have six
    // children each. The box at depth 0 has five, with its empty element at index 4.
    e.set_type(LayoutElement_Type_BOX);
    e.set_id(100 + depth);
    e.set_layout_mode(LayoutElement_LayoutMode_FIXED);
    e.set_x(-3);
    e.set_y(4);
    e.set_z(1);
    e.set_width(300);
    e.set_height(200);
    e.mutable_margin_sizes()->set_left(1);
    e.mutable_margin_sizes()->set_right(2);
    e.mutable_border_sizes()->set_top(3);
    e.mutable_padding_sizes()->set_bottom(-4);
    e.mutable_background()->set_style(BackgroundSettings_Style_HORIZONTAL_GRADIENT);
    for (unsigned color : {0x0000FFu, 0x00FF00u, 0xFFFFFFu})
        e.mutable_background()->add_colors(color);
    e.mutable_border()->set_style(BackgroundSettings_Style_SOLID);
    e.mutable_border()->set_alpha(128);
    e.mutable_border()->add_colors(0x123456);
    e.set_box_direction(LayoutElement_BoxDirection_COLUMN);
    e.set_box_wrap(LayoutElement_BoxWrap_WRAP);
    e.set_box_justify_content(LayoutElement_BoxJustifyContent_BJC_SPACE_BETWEEN);
    e.set_box_align_items(LayoutElement_BoxAlignItems_BAI_CENTER);
    e.set_box_align_content(LayoutElement_BoxAlignContent_BAC_END);
    e.set_corner_radius(6);

    // The test reads children by index (text 0, timer 1, image 3, nested box 4, empty 5), so this
    // order must match the checks.
    auto* text = e.add_children();
    text->set_type(LayoutElement_Type_TEXT);
    text->set_id(1);
    text->set_text("Grüße 汉字");
    text->set_horizontal_alignment(LayoutElement_HorizontalAlignment_CENTER);
    text->set_vertical_alignment(LayoutElement_VerticalAlignment_V_CENTER);
    auto* font = text->mutable_font();
    font->set_face_name("Liberation Sans");
    font->set_size(18);
    font->set_style(3);
    font->set_color(0x00FFFFFF);
    font->mutable_background()->set_style(BackgroundSettings_Style_SOLID);

    auto* timer = e.add_children();
    timer->set_type(LayoutElement_Type_TIMER);
    timer->set_id(2);
    timer->set_timer_type(LayoutElement_TimerType_EXPIRATION);
    timer->set_current_time(133000000000000000);
    // target_time -1 checks that a negative value of this field survives both encoders; the test
    // reads it back from the peer's bytes.
    timer->set_target_time(-1);
    timer->set_timer_format("mm:ss");
    // The clock gets no id, so its id stays unset on both sides.
    auto* clock = e.add_children();
    clock->set_type(LayoutElement_Type_TIMER);
    clock->set_timer_type(LayoutElement_TimerType_DATE);

    auto* image = e.add_children();
    image->set_type(LayoutElement_Type_IMAGE);
    image->set_id(3);
    image->mutable_image()->set_style(BackgroundSettings_Style_IMAGE);
    image->mutable_image()->set_image_name("logo.png");
    image->mutable_image()->set_image_display_style(BackgroundSettings_ImageDisplayStyle_STRETCH);
    // 300 does not fit a byte. The test expects 300 back, so the field carries the whole value.
    image->mutable_image()->set_alpha(300);
    // Recursion stops at depth 0, so FillElement with depth 3 makes four nested boxes in all.
    if (depth)
        FillElement(*e.add_children(), depth - 1);
    // The last child has nothing set. Read back, it must have no type and the layout mode
    // AUTOMATIC.
    e.add_children();
}

std::map<std::string, Command> MakeCases()
{
    // Both sides build this table under the same names. std::map keeps the names sorted, so the
    // loops below visit cases and send input to the peer in name order.
    std::map<std::string, Command> cases;
    {
        // cases["create_window"] default-constructs the command, and SetCommand returns the part
        // this block fills. A case made with SetCommand alone still has that part present, as the
        // defaults_unset check shows.
        auto* w = SetCommand<CreateWindowCommand>(cases["create_window"]);
        w->set_width(1024);
        w->set_height(768);
        auto* s = w->mutable_tab_control_settings();
        s->set_tab_position(TabControlSettings_TabPosition_LEFT);
        s->set_tab_width(120);
        s->set_tab_height(-1);
        s->mutable_active_tab_font()->set_face_name("Roboto");
        s->mutable_active_tab_font()->set_size(12);
        s->mutable_inactive_tab_font()->set_style(8);
        s->mutable_notification_tab_font()->set_color(0x0000FF);
        s->mutable_notification_tab_font()->mutable_background()->add_colors(7);
        s->mutable_background()->set_style(BackgroundSettings_Style_VERTICAL_GRADIENT);
        s->mutable_background()->add_colors(1);
        s->mutable_background()->add_colors(2);
        s->set_default_tab_id(2);
        s->set_default_tab_timeout_seconds(-30);
        int id = 0;
        // Tab ids run 0, 1, 2. The middle tab's text is left unset rather than set to empty,
        // because *text is false for "".
        for (const char* text : {"Orders", "", "Ready"})
        {
            auto* tab = w->add_tabs();
            tab->set_id(id++);
            if (*text)
                tab->set_text(text);
        }
    }
    {
        auto* a = SetCommand<ActivateTabCommand>(cases["activate_tab"]);
        a->set_mode(ActivateTabCommand_Mode_INDEX);
        a->set_value(-2);
    }
    {
        auto* k = SetCommand<CreateCompositorCommand>(cases["layout_tree"]);
        k->set_tab_id(1);
        k->set_compositor_id(2);
        k->set_x(-10);
        k->set_y(20);
        k->set_width(640);
        k->set_height(480);
        k->set_z(-1);
        k->set_scale_x(0.5f);
        k->set_scale_y(1.25f);
        FillElement(*k->mutable_root_element(), 3);
    }
    // Only the compositor part with no fields, so reading it back must give the declared defaults.
    SetCommand<CreateCompositorCommand>(cases["defaults_unset"]);
    {
        auto* d = SetCommand<DeleteCompositorCommand>(cases["delete_compositor"]);
        d->set_tab_id(1);
        d->set_compositor_id(0);
    }
    {
        auto* m = SetCommand<ModifyElementCommand>(cases["modify_element_insert"]);
        m->set_operation(ModifyElementCommand_Operation_INSERT_CHILDREN);
        m->set_tab_id(1);
        m->set_compositor_id(2);
        m->set_element_id(3);
        // index -1 next to INT_MIN and a font size of -7 in the next case check that negative
        // values in signed fields encode alike on both sides.
        m->set_index(-1);
        for (int i = 0; i < 3; ++i)
        {
            auto* e = m->add_elements();
            e->set_type(LayoutElement_Type_TEXT);
            e->set_id(10 + i);
            e->set_text("line " + std::to_string(i));
        }
    }
    {
        auto* m = SetCommand<ModifyElementCommand>(cases["modify_element_update"]);
        m->set_operation(ModifyElementCommand_Operation_UPDATE_ELEMENT);
        m->set_element_id(5);
        m->set_index(INT_MIN);
        m->mutable_updated_element()->set_text("new");
        m->mutable_updated_element()->mutable_font()->set_size(-7);
    }
    {
        auto* m = SetCommand<ModifyElementsCommand>(cases["modify_elements"]);
        m->set_operation(ModifyElementsCommand_Operation_REPLACE_CHILDREN);
        m->set_tab_id(1);
        m->set_compositor_id(2);
        m->set_source_element_id(3);
        m->set_destination_element_id(4);
        m->set_index(-1);
    }
    {
        auto* b = SetCommand<CreateWebBrowserCommand>(cases["create_web_browser"]);
        b->set_tab_id(1);
        b->set_web_browser_id(9);
        b->set_x(0);
        b->set_y(0);
        b->set_width(800);
        b->set_height(600);
        b->set_url("http://127.0.0.1:8080/menu?a=1&b=2");
        b->set_navigate_on_show(true);
        b->set_use_legacy_browser(false);
    }
    {
        auto* d = SetCommand<DeleteWebBrowserCommand>(cases["delete_web_browser"]);
        d->set_tab_id(1);
        d->set_web_browser_id(9);
    }
    {
        auto* n = SetCommand<NavigateWebBrowserCommand>(cases["navigate_web_browser"]);
        n->set_web_browser_id(9);
        n->set_url("about:blank");
    }
    {
        auto* e = SetCommand<MouseEventCommand>(cases["mouse_event"]);
        e->set_station_id(5);
        e->set_tab_id(2);
        e->set_compositor_id(-1);
        e->set_element_id(INT_MIN);
        e->set_web_browser_id(INT_MAX);
        auto* a = e->mutable_mouse_event_args();
        a->set_clicks(0);
        a->set_delta(-120);
        a->set_x(-5);
        a->set_y(767);
        // Two button flags are ORed into one value. The test expects the combination back as a
        // single unsigned number.
        a->set_button(MouseEventArgs_MouseButton_LEFT | MouseEventArgs_MouseButton_RIGHT);
    }
    {
        auto* e = SetCommand<KeyboardEventCommand>(cases["keyboard_event"]);
        e->set_station_id(5);
        e->set_tab_id(0);
        e->set_compositor_id(-1);
        e->set_element_id(-1);
        e->set_web_browser_id(-1);
        auto* a = e->mutable_keyboard_event_args();
        a->set_key_code(0x41);
        a->set_repeat_count(1);
        a->set_scan_code(30);
        a->set_extended_key(true);
        // The false flags are set explicitly, so they are present fields that both sides must
        // encode the same way.
        a->set_context_code(false);
        a->set_previous_key_state(false);
        a->set_transition_state(false);
    }
    SetCommand<PlaySoundCommand>(cases["play_sound"]);
    // SetCommand's pointer is used directly to set the only field of this case.
    SetCommand<NotifyTabCommand>(cases["notify_tab"])->set_tab_id(3);
    {
        auto* t = SetCommand<SetTabTextCommand>(cases["set_tab_text"]);
        t->set_tab_id(3);
        t->set_text("Bar – 3");
    }
    {
        auto* l = SetCommand<LoadImageCommand>(cases["load_image"]);
        l->set_name("logo.png");
        std::string data;
        // data holds every byte value from 0 to 255 followed by two zero bytes, 258 bytes in all,
        // so no byte value and no trailing zero may be lost or changed.
        for (int i = 0; i < 256; ++i)
            data.push_back(static_cast<char>(i));
        data.append(2, '\0');
        l->set_data(data);
    }
    SetCommand<UnloadImageCommand>(cases["unload_image"])->set_name("logo.png");
    {
        auto* p = SetCommand<ExternalProgramCommand>(cases["external_program"]);
        p->set_application_name("/usr/bin/true");
        p->set_command_line("--version");
    }
    SetCommand<RestartApplicationCommand>(cases["restart_application"]);
    {
        auto* u = SetCommand<UpdateClientInfoCommand>(cases["update_client_info"]);
        u->set_station_id(7);
        u->set_hard_disk_free_space_mb(1000.0);
        u->set_physical_memory_free_mb(512.0);
        // A large negative 64-bit timestamp, read back again in the first test.
        u->set_timestamp(-8584592348958000000);
    }
    {
        // Copies earlier cases by value. cases[name] would insert an empty command for a name not
        // yet filled, so this block must come after create_window, notify_tab, play_sound and
        // set_tab_text. Result: a batch of three (create_window, an inner batch, set_tab_text).
        // The inner batch holds notify_tab, a batch wrapping play_sound, and a bare command typed
        // BATCH.
        Command& c = cases["nested_batches"];
        auto* batch = SetCommand<Command_Batch>(c);
        *batch->add_commands() = cases["create_window"];
        auto* inner = AddCommand<Command_Batch>(*batch);
        *inner->add_commands() = cases["notify_tab"];
        *AddCommand<Command_Batch>(*inner)->add_commands() = cases["play_sound"];
        // Typed BATCH but without its batch part; the test expects has_batch to be false after
        // reading.
        inner->add_commands()->set_type(Command_Type_BATCH);
        *batch->add_commands() = cases["set_tab_text"];
    }
    return cases;
}

TEST(WixoMessagesPeer, PeerBytesEqualOursAndParseToTheSameValues)
{
    const auto cases = MakeCases();
    const auto peer = RunPeer("build", "");
    // Equal counts plus a lookup for each of our names mean the peer printed exactly our names.
    ASSERT_EQ(peer.size(), cases.size());
    for (const auto& [name, command] : cases)
    {
        SCOPED_TRACE(name);
        auto it = peer.find(name);
        ASSERT_NE(it, peer.end());
        // Three checks per case. Our bytes must equal the peer's. The peer's bytes must parse. The
        // parsed command must serialize back to the same bytes, so reading loses nothing.
        const std::string ours = SerializeCommand(command);
        EXPECT_EQ(Compact(ours), it->second);

        Command parsed;
        std::string error;
        ASSERT_TRUE(ParseCommand(Bytes(it->second), parsed, &error)) << error;
        EXPECT_EQ(Compact(SerializeCommand(parsed)), it->second);
        EXPECT_EQ(parsed.type(), command.type());
    }

    // Values read from the peer's bytes, where a sign, a default or an order could go astray.
    auto read = [&](const char* name) {
        Command c;
        EXPECT_TRUE(ParseCommand(Bytes(peer.at(name)), c));
        return c;
    };
    const auto mouse = read("mouse_event").mouse_event();
    EXPECT_EQ(mouse.compositor_id(), -1);
    EXPECT_EQ(mouse.element_id(), INT_MIN);
    EXPECT_EQ(mouse.web_browser_id(), INT_MAX);
    EXPECT_EQ(mouse.mouse_event_args().x(), -5);
    EXPECT_EQ(mouse.mouse_event_args().delta(), -120);
    EXPECT_EQ(mouse.mouse_event_args().button(), 0x300000u);

    const auto unset = read("defaults_unset");
    EXPECT_TRUE(unset.has_create_compositor());
    // The unset scale reads as 1.0, its declared default rather than zero, and the root element
    // stays absent.
    EXPECT_EQ(unset.create_compositor().scale_x(), 1.0f);
    EXPECT_FALSE(unset.create_compositor().has_root_element());

    const auto tree = read("layout_tree").create_compositor();
    EXPECT_EQ(tree.scale_y(), 1.25f);
    const LayoutElement* box = &tree.root_element();
    // Checks the root and the boxes at depths 2 and 1, stepping into children(4) each time. It
    // stops before the depth 0 box, which has only five children.
    for (int depth = 3; depth > 0; --depth)
    {
        ASSERT_EQ(box->children_size(), 6);
        EXPECT_EQ(box->children(0).text(), "Grüße 汉字");
        EXPECT_EQ(box->children(1).target_time(), -1);
        EXPECT_EQ(box->children(3).image().alpha(), 300u);
        EXPECT_EQ(box->padding_sizes().bottom(), -4);
        EXPECT_FALSE(box->children(5).has_type());
        EXPECT_EQ(box->children(5).layout_mode(), LayoutElement_LayoutMode_AUTOMATIC);
        box = &box->children(4);
    }

    const auto batch = read("nested_batches").batch();
    ASSERT_EQ(batch.commands_size(), 3);
    EXPECT_EQ(batch.commands(0).type(), Command_Type_CREATE_WINDOW);
    EXPECT_EQ(batch.commands(0).create_window().tabs(2).text(), "Ready");
    // commands(1) is the inner batch, and its commands(1) is the batch wrapping play_sound.
    EXPECT_EQ(batch.commands(1).batch().commands(1).batch().commands(0).type(), Command_Type_PLAY_SOUND_COMMAND);
    EXPECT_FALSE(batch.commands(1).batch().commands(2).has_batch());
    EXPECT_EQ(batch.commands(2).set_tab_text().text(), "Bar – 3");

    EXPECT_EQ(read("update_client_info").update_client_info().timestamp(), -8584592348958000000);
}

TEST(WixoMessagesPeer, PeerReadsOurBytesToTheSameValues)
{
    std::string input;
    const auto cases = MakeCases();
    // One "name hex" line per case. The peer answers with one verdict per name.
    for (const auto& [name, command] : cases)
        input += name + " " + Compact(SerializeCommand(command)) + "\n";
    const auto verdicts = RunPeer("check", input);
    ASSERT_EQ(verdicts.size(), cases.size());
    for (const auto& [name, verdict] : verdicts)
        EXPECT_EQ(verdict, "OK") << name;
}

// `wraps` batches around a PLAY_SOUND command, with or without its (empty) field.
std::string NestedBatches(int wraps, bool withField)
{
    // Each wrap gives c a batch part and moves c to its first command. After 50 wraps, the
    // innermost command lies 100 message levels below the outer one (one Command and one
    // Command_Batch per wrap). The empty play_sound part adds a 101st level.
    Command outer;
    Command* c = &outer;
    for (int i = 0; i < wraps; ++i)
        c = SetCommand<Command_Batch>(*c)->add_commands();
    c->set_type(Command_Type_PLAY_SOUND_COMMAND);
    if (withField)
        c->mutable_play_sound();
    return SerializeCommand(outer);
}

TEST(WixoMessagesPeer, BothSidesReadOddInputAlike)
{
    // Hand-written wire bytes in spaced hex. Each is read by both sides, and the results must
    // agree.
    const std::string cases[] = {
        "",                                                   // no type
        "08 00",                                              // batch without its field
        "08 14",                                              // type outside the enumeration
        "08 13",                                              //
        "08 01 12 02 0a 00",                                  // batched command without type
        "08 02 1a 02 08 05",                                  // another type's field
        "08 13 98 06 07 aa 01 02 08 07",                      // unknown field before a known one
        "08 03 08 05",                                        // the last type wins
        "08 03 08 2a",                                        // an undeclared later type
        "08 03 2a 0b 52 09 22 07 2a 05 ff 01 80 fe 03",       // packed colours
        "08 03 2a 0d 52 0b 22 09 28 01 2a 05 ff 01 80 fe 03", // unpacked then packed colours
        "08 07 4a 02 40 02",                                  // bool written as 2
        "08 0a 62 0b 08 ff ff ff ff ff ff ff ff ff 01",       // int32 -1 in a sint32 field
        "08 03 2a 04 52 02 08 05",                            // element type outside the list
        "08 03 2a 08 52 06 e2 01 03 18 00 10 01",             // layout mode 0 inside a child
        "08 00 10 05",                                        // batch field with a varint wire type
        "08 03 2a 05 52 03 f8 06 01",                         // unknown field inside an element
        "08 01 1a 02 08 05 1a 02 10 06",                      // a repeated message field merges
        "08 00 12 03 0a 05 08 00 00 00",                      // length past the enclosing message
        "08 0f 8a 01 04 12 02 00",                            // truncated image data
        "08 00 00",                                           // tag 0
    };
    std::string input;
    std::map<std::string, std::string> ours;
    // Records the case for the peer and our own result: the reserialized bytes in compact hex, or
    // "FAIL" when ParseCommand refuses them.
    auto add = [&](const std::string& id, const std::string& bytes) {
        input += id + " " + Compact(bytes) + "\n";
        Command command;
        ours[id] = ParseCommand(bytes, command) ? Compact(SerializeCommand(command)) : "FAIL";
    };
    // Ids run case0, case1, … in table order.
    int n = 0;
    for (const auto& hex : cases)
        add("case" + std::to_string(n++), Bytes(hex));
    // Both sides must agree on these too. The test expects 100 levels to read and 101 to fail, the
    // same bound as protobuf's default recursion limit of 100.
    add("depth100", NestedBatches(50, false));
    add("depth101", NestedBatches(50, true));

    const auto peer = RunPeer("reparse", input);
    ASSERT_EQ(peer.size(), ours.size());
    for (const auto& [id, result] : ours)
        EXPECT_EQ(result, peer.at(id)) << id << ": " << input.substr(input.find(id + " "), 80);
    EXPECT_NE(ours.at("depth100"), "FAIL");
    EXPECT_EQ(ours.at("depth101"), "FAIL");
}

} // namespace
