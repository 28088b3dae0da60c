// Arbitrary bytes as a received WIXO command: the parse must refuse or accept cleanly, and an
// accepted command must be walkable and survive writing and reading again unchanged.

#include "MoxWIXO/WixoCommands.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

using namespace MoxWixo::Protobuf;

// Adds each value as it is, without signed arithmetic that could overflow.
template <class... Values>
void Add(std::uint64_t& sum, Values... values)
{
    ((sum += static_cast<std::uint64_t>(values)), ...);
}

// Reads every field of the element tree, as the element model does when it builds elements.
std::uint64_t Walk(const LayoutElement& e)
{
    std::uint64_t sum = 0;
    Add(sum, e.type(), e.id(), e.layout_mode(), e.z(), e.x(), e.y(), e.width(), e.height(), e.horizontal_alignment(),
        e.vertical_alignment(), e.text().size(), e.timer_type(), e.current_time(), e.target_time(),
        e.timer_format().size(), e.box_direction(), e.box_wrap(), e.box_justify_content(), e.box_align_items(),
        e.box_align_content(), e.corner_radius());
    for (const auto* sides : {&e.margin_sizes(), &e.border_sizes(), &e.padding_sizes()})
        Add(sum, sides->left(), sides->right(), sides->top(), sides->bottom());
    for (const auto* fill : {&e.background(), &e.border(), &e.image(), &e.font().background()})
    {
        Add(sum, fill->style(), fill->alpha(), fill->image_name().size(), fill->image_display_style());
        for (auto color : fill->colors())
            Add(sum, color);
    }
    Add(sum, e.font().face_name().size(), e.font().size(), e.font().style(), e.font().color());
    for (const auto& child : e.children())
        Add(sum, Walk(child));
    return sum;
}

std::uint64_t Walk(const Command& command)
{
    const auto* message = MoxWixo::SelectedMessage(command);
    if (!message)
        abort(); // a parsed command always has a valid type
    std::uint64_t sum = message->ByteSizeLong();
    switch (command.type())
    {
    case Command_Type_BATCH:
        for (const auto& inner : command.batch().commands())
            Add(sum, Walk(inner));
        break;
    case Command_Type_CREATE_WINDOW:
    {
        const auto& tabs = command.create_window().tab_control_settings();
        Add(sum, tabs.tab_position(), tabs.active_tab_font().size(), tabs.background().colors_size());
        for (const auto& tab : command.create_window().tabs())
            Add(sum, tab.id(), tab.text().size());
        break;
    }
    case Command_Type_CREATE_COMPOSITOR:
        Add(sum, std::bit_cast<std::uint32_t>(command.create_compositor().scale_x()),
            Walk(command.create_compositor().root_element()));
        break;
    case Command_Type_MODIFY_ELEMENT:
        for (const auto& element : command.modify_element().elements())
            Add(sum, Walk(element));
        Add(sum, Walk(command.modify_element().updated_element()), command.modify_element().index());
        break;
    default:
        break;
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Command command;
    if (!MoxWixo::ParseCommand({reinterpret_cast<const char*>(data), size}, command))
        return 0;
    volatile std::uint64_t sink = Walk(command);
    (void)sink;

    const std::string once = MoxWixo::SerializeCommand(command);
    Command again;
    if (!MoxWixo::ParseCommand(once, again) || MoxWixo::SerializeCommand(again) != once)
        abort();
    return 0;
}
