#pragma once
// The reference screen of the display benchmarks, as the display server sends it: a kitchen
// station's screen of 50 boxes, 30 texts and 5 images (ten order tickets in two rows on a dark
// ground), and the batch that rewrites one ticket with 100 new elements. Fonts are the system's
// (Roboto); the tickets' logo is a picture made here and put into the image cache.

#include "MoxWIXO/Display/Resources/WixoImageCache.h"
#include "MoxWIXO/WixoCommands.h"
#include "window/DibSection.h"
#include "window/GraphicImage.h"

#include <cstdint>
#include <memory>
#include <string>

namespace BenchScreens
{

using MoxWixo::Protobuf::LayoutElement;
using Background = MoxWixo::Protobuf::BackgroundSettings;

constexpr std::int32_t kScreenWidth = 1920, kScreenHeight = 1080;
// The ticket whose content the batch replaces.
constexpr std::int32_t kRewrittenTicket = 19;

inline void Solid(Background* fill, std::uint32_t colour, std::uint32_t alpha = 255)
{
    fill->set_style(Background::SOLID);
    fill->add_colors(colour);
    if (alpha != 255)
        fill->set_alpha(alpha);
}

inline LayoutElement Box(std::int32_t id, std::int32_t width, std::int32_t height, std::uint32_t colour)
{
    LayoutElement box;
    box.set_id(id);
    box.set_width(width);
    box.set_height(height);
    Solid(box.mutable_background(), colour);
    return box;
}

inline LayoutElement Text(std::int32_t id, const std::string& text, std::int32_t width, std::int32_t size,
                          std::uint32_t colour)
{
    LayoutElement element;
    element.set_type(LayoutElement::TEXT);
    element.set_id(id);
    element.set_width(width);
    element.set_height(size * 2);
    element.set_text(text);
    element.set_vertical_alignment(LayoutElement::V_CENTER);
    element.mutable_font()->set_face_name("Roboto");
    element.mutable_font()->set_size(size);
    element.mutable_font()->set_color(colour);
    return element;
}

// "#" and the number, appended: GCC 12 warns falsely (-Wrestrict) on "#" + std::to_string(...).
inline std::string OrderNumber(int number)
{
    std::string text = "#";
    return text.append(std::to_string(number));
}

// Each ticket: a header box with the order's number (and, on five of them, the brand's logo), two
// item lines (a box with a text each) and two status boxes.
inline LayoutElement StationScreen()
{
    LayoutElement root = Box(1, kScreenWidth, kScreenHeight, 0x202020);
    root.set_layout_mode(LayoutElement::FIXED);
    root.set_box_wrap(LayoutElement::WRAP);
    std::int32_t id = 100;
    for (int ticket = 0; ticket < 10; ++ticket)
    {
        LayoutElement* card = root.add_children();
        *card = Box(10 + ticket, 360, 500, 0xF0F0F0);
        card->set_box_direction(LayoutElement::COLUMN);
        card->mutable_margin_sizes()->set_left(12);
        card->mutable_margin_sizes()->set_top(12);
        card->mutable_border_sizes()->set_left(2);
        card->mutable_border_sizes()->set_right(2);
        card->mutable_border_sizes()->set_top(2);
        card->mutable_border_sizes()->set_bottom(2);
        Solid(card->mutable_border(), 0x808080);
        LayoutElement* header = card->add_children();
        *header = Box(id++, 356, 64, ticket % 3 ? 0x30A030 : 0x1B1BE0);
        *header->add_children() =
            Text(id++, OrderNumber(4711 + ticket) + " Table " + std::to_string(ticket + 3), 280, 20, 0xFFFFFF);
        if (ticket % 2 == 0)
        {
            LayoutElement* logo = header->add_children();
            logo->set_type(LayoutElement::IMAGE);
            logo->set_id(id++);
            logo->set_width(64);
            logo->set_height(64);
            logo->mutable_image()->set_style(Background::IMAGE);
            logo->mutable_image()->set_image_name("/logo.png");
            logo->mutable_image()->set_image_display_style(Background::STRETCH);
        }
        for (int line = 0; line < 2; ++line)
        {
            LayoutElement* item = card->add_children();
            *item = Box(id++, 356, 48, line ? 0xFFFFFF : 0xE8E8FF);
            item->mutable_padding_sizes()->set_left(8);
            *item->add_children() =
                Text(id++, line ? "2x Cheeseburger, no onions" : "1x Fries large", 330, 14, 0x202020);
        }
        for (int status = 0; status < 2; ++status)
            *card->add_children() = Box(id++, 356, 24, status ? 0x40C0FF : 0xFFC040);
    }
    return root;
}

// The image cache with the tickets' logo in it.
inline void InstallLogo()
{
    MoxWixo::CWixoImageCache::CreateInstance();
    if (MoxWixo::CWixoImageCache::GetInstance()->GetImage(L"/logo.png"))
        return;
    CDIBSection logo;
    logo.Create(128, 128, 32);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            logo.SetPixel(x, y, 0xFF000000u | std::uint32_t(x * 2) << 16 | std::uint32_t(y * 2) << 8 | 0x40);
    MoxWixo::CWixoImageCache::GetInstance()->AddImage(L"/logo.png", std::make_unique<CGraphicImage>(logo));
}

// The last ticket's content gives way to 100 new elements (50 item boxes, each with a text), as a
// server rewrites a ticket; from the second round on, the 100 elements of the round before are the
// ones deleted.
inline void AddTicketRewrite(MoxWixo::Protobuf::Command_Batch& batch, int round, std::int32_t tab = 0,
                             std::int32_t compositor = 0)
{
    using MoxWixo::Protobuf::ModifyElementCommand;
    ModifyElementCommand* clear = MoxWixo::AddCommand<ModifyElementCommand>(batch);
    clear->set_operation(ModifyElementCommand::DELETE_CHILDREN);
    clear->set_tab_id(tab);
    clear->set_compositor_id(compositor);
    clear->set_element_id(kRewrittenTicket);
    ModifyElementCommand* insert = MoxWixo::AddCommand<ModifyElementCommand>(batch);
    insert->set_operation(ModifyElementCommand::INSERT_CHILDREN);
    insert->set_tab_id(tab);
    insert->set_compositor_id(compositor);
    insert->set_element_id(kRewrittenTicket);
    insert->set_index(-1);
    for (int i = 0; i < 50; ++i)
    {
        LayoutElement* item = insert->add_elements();
        *item = Box(10000 + round * 100 + i * 2, 356, 9, i % 2 ? 0xFFFFFF : 0xE8E8FF);
        *item->add_children() =
            Text(10000 + round * 100 + i * 2 + 1, "1x Item " + std::to_string(i + round), 300, 4, 0x202020);
    }
}

// A ground box of the whole screen and `count` children in rows over it: boxes of 2 × 2 two units
// apart (ids 100 on), or timers of 8 × 8 four units apart counting from `startTime` (100-ns units
// since 1601): no two of their rectangles touch.
inline LayoutElement SeparateElements(std::int32_t count, bool timers, std::int64_t startTime = 0)
{
    LayoutElement root = Box(1, kScreenWidth, kScreenHeight, 0x202020);
    root.set_box_wrap(LayoutElement::WRAP);
    for (std::int32_t i = 0; i < count; ++i)
    {
        LayoutElement* child = root.add_children();
        if (timers)
        {
            child->set_type(LayoutElement::TIMER);
            child->set_id(100 + i);
            child->set_width(8);
            child->set_height(8);
            child->set_timer_type(LayoutElement::ELAPSE);
            child->set_current_time(startTime);
            child->set_target_time(startTime);
            child->mutable_font()->set_face_name("Roboto");
            child->mutable_font()->set_size(5);
            child->mutable_font()->set_color(0xFFFFFF);
            Solid(child->mutable_font()->mutable_background(), 0x603000);
        }
        else
            *child = Box(100 + i, 2, 2, 0x30A030);
        const std::int32_t gap = timers ? 4 : 2;
        child->mutable_margin_sizes()->set_right(gap);
        child->mutable_margin_sizes()->set_bottom(gap);
    }
    return root;
}

// The first `count` boxes of SeparateElements recoloured, each by an element command of its own.
inline void AddRecolour(MoxWixo::Protobuf::Command_Batch& batch, std::int32_t count, std::uint32_t colour,
                        std::int32_t tab = 0, std::int32_t compositor = 0)
{
    using MoxWixo::Protobuf::ModifyElementCommand;
    for (std::int32_t i = 0; i < count; ++i)
    {
        ModifyElementCommand* modify = MoxWixo::AddCommand<ModifyElementCommand>(batch);
        modify->set_tab_id(tab);
        modify->set_compositor_id(compositor);
        modify->set_element_id(100 + i);
        LayoutElement* update = modify->mutable_updated_element();
        update->set_type(LayoutElement::BOX);
        Solid(update->mutable_background(), colour);
    }
}

} // namespace BenchScreens
