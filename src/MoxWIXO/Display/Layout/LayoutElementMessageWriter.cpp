// Writing elements into LayoutElement messages (LayoutElementMessages.h): the station-information
// page sends its own trees this way, and tests compare what we write with what peers read.

#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/Display/Layout/ImageElement.h"
#include "MoxWIXO/Display/Layout/LayoutElementMessages.h"
#include "MoxWIXO/Display/Layout/SettingsMessages.h"
#include "MoxWIXO/Display/Layout/TextElement.h"
#include "MoxWIXO/Display/Layout/TimerElement.h"

namespace MoxWixo
{

using Protobuf::LayoutElement;

namespace
{

// The model keeps enumerations as plain numbers, which code may set to anything; the message's
// closed enumerations can hold only their own values, so any other is left out.
bool Selected(std::uint32_t mask, int field)
{
    // Field numbers start at 1, so field n is bit n - 1. For field 17 the mask is shifted right by
    // 16 and its lowest bit is read, which is the bit that 1u << 16 sets.
    return (mask >> (field - 1)) & 1u;
}

// A timer's current time is always the present moment: local wall-clock time for DATE and TIME,
// UTC otherwise.
void WriteCurrentTime(const CTimerElement& timer, LayoutElement& out)
{
    // Both writers call this for every timer, so each timer message they produce has current_time
    // set, whatever mask is given.
    out.set_current_time(TimerTimeToMessage(timer.GetNow()));
}

// The font and the alignments, which text and timer elements carry alike.
template <typename Element>
void WriteFontAndAlignments(const Element& element, LayoutElement& out)
{
    // mutable_font marks the font as present even when FontToMessage writes nothing into it. So
    // every text and timer message written here has a font field, which the masked writer's
    // box-children test relies on.
    FontToMessage(element.GetFont(), *out.mutable_font());
    // Alignment 0 is the message default and is left out. A non-zero value the enumeration lacks
    // is dropped too, so a reader sees the default rather than a value it cannot hold.
    if (element.GetHorizontalAlignment() != 0 &&
        LayoutElement::HorizontalAlignment_IsValid(element.GetHorizontalAlignment()))
        out.set_horizontal_alignment(LayoutElement::HorizontalAlignment(element.GetHorizontalAlignment()));
    if (element.GetVerticalAlignment() != 0 && LayoutElement::VerticalAlignment_IsValid(element.GetVerticalAlignment()))
        out.set_vertical_alignment(LayoutElement::VerticalAlignment(element.GetVerticalAlignment()));
}

// Writes the part that depends on the element's kind, casting to the concrete class chosen by
// GetType(). Kinds other than the four listed write nothing here.
void WriteKindPart(const CLayoutElement& element, LayoutElement& out)
{
    switch (element.GetType())
    {
    case LayoutElementType::Box:
    {
        const auto& box = static_cast<const CBoxElement&>(element);
        // Each box setting is written only when it differs from its default (Row, NoWrap, Start,
        // and BoxJustify::Start for align-content) and is a value the message enumeration holds. A
        // box with all defaults therefore adds nothing here, as the all-default box test expects.
        if (box.GetDirection() != BoxDirection::Row && LayoutElement::BoxDirection_IsValid(box.GetDirection()))
            out.set_box_direction(LayoutElement::BoxDirection(box.GetDirection()));
        if (box.GetWrap() != BoxWrap::NoWrap && LayoutElement::BoxWrap_IsValid(box.GetWrap()))
            out.set_box_wrap(LayoutElement::BoxWrap(box.GetWrap()));
        if (box.GetJustifyContent() != BoxJustify::Start &&
            LayoutElement::BoxJustifyContent_IsValid(box.GetJustifyContent()))
            out.set_box_justify_content(LayoutElement::BoxJustifyContent(box.GetJustifyContent()));
        if (box.GetAlignItems() != BoxAlignItems::Start && LayoutElement::BoxAlignItems_IsValid(box.GetAlignItems()))
            out.set_box_align_items(LayoutElement::BoxAlignItems(box.GetAlignItems()));
        if (box.GetAlignContent() != BoxJustify::Start && LayoutElement::BoxAlignContent_IsValid(box.GetAlignContent()))
            out.set_box_align_content(LayoutElement::BoxAlignContent(box.GetAlignContent()));
        break;
    }
    case LayoutElementType::Image:
        // An image always gets an image field, even an empty one, because mutable_image creates
        // it.
        BackgroundSettingsToMessage(static_cast<const CImageElement&>(element).GetImage(), *out.mutable_image());
        break;
    case LayoutElementType::Text:
    {
        const auto& text = static_cast<const CTextElement&>(element);
        WriteFontAndAlignments(text, out);
        // An empty text is the message default and is left out.
        if (!text.GetText().empty())
            out.set_text(text.GetText());
        break;
    }
    case LayoutElementType::Timer:
    {
        const auto& timer = static_cast<const CTimerElement&>(element);
        // Elapse is the default timer type and is not written. Current and target time are written
        // whatever their values, so every timer written here carries both.
        if (timer.GetTimerType() != TimerType::Elapse && LayoutElement::TimerType_IsValid(timer.GetTimerType()))
            out.set_timer_type(LayoutElement::TimerType(timer.GetTimerType()));
        WriteCurrentTime(timer, out);
        out.set_target_time(TimerTimeToMessage(timer.GetTargetTime()));
        WriteFontAndAlignments(timer, out);
        if (!timer.GetFormat().empty())
            out.set_timer_format(timer.GetFormat());
        break;
    }
    default:
        break;
    }
}

// Writes the type only when it is a value of the message enumeration. Both writers use this.
void WriteType(const CLayoutElement& element, LayoutElement& out)
{
    if (LayoutElement::Type_IsValid(element.GetType()))
        out.set_type(LayoutElement::Type(element.GetType()));
}

void WriteLayoutMode(const CLayoutElement& element, LayoutElement& out)
{
    if (LayoutElement::LayoutMode_IsValid(element.GetLayoutMode()))
        out.set_layout_mode(LayoutElement::LayoutMode(element.GetLayoutMode()));
}

} // namespace

// Zero is each side's default, so an all-zero record yields an empty submessage.
// LayoutElementToMessage checks IsZero before calling this; the masked writer does not.
void SideSizesToMessage(const CSideSizes& sides, Protobuf::LayoutElement_RectSideSizes& out)
{
    if (sides.left != 0)
        out.set_left(sides.left);
    if (sides.right != 0)
        out.set_right(sides.right);
    if (sides.top != 0)
        out.set_top(sides.top);
    if (sides.bottom != 0)
        out.set_bottom(sides.bottom);
}

// Writes a whole element for a reader that starts from message defaults. Each field is left out
// when it equals its default, and positions are left out unless the element is Fixed. The kind
// part comes first; the id is always set.
void LayoutElementToMessage(const CLayoutElement& element, LayoutElement& out)
{
    WriteKindPart(element, out);
    out.set_id(element.GetId());
    // BOX is what a message without a type reads as, so a box writes no type. The other kinds
    // write theirs so that the reader builds the right element.
    if (element.GetType() != LayoutElementType::Box)
        WriteType(element, out);
    if (element.GetLayoutMode() != LayoutMode::Automatic)
        WriteLayoutMode(element, out);
    // A background of kind 0 is left out. A border background also needs HasBorderBackground, so
    // an element without one writes no border field.
    if (element.GetKindBackground().kind != 0)
        BackgroundSettingsToMessage(element.GetKindBackground(), *out.mutable_background());
    if (element.HasBorderBackground() && element.GetBorderBackground().kind != 0)
        BackgroundSettingsToMessage(element.GetBorderBackground(), *out.mutable_border());
    // Where the layout put an automatic element is the layout's business, not the message's.
    if (element.GetLayoutMode() == LayoutMode::Fixed)
    {
        if (element.GetZ() != 0)
            out.set_z(element.GetZ());
        if (element.GetX() != 0)
            out.set_x(element.GetX());
        if (element.GetY() != 0)
            out.set_y(element.GetY());
    }
    // Width, height and corner radius are written when non-zero, in any layout mode.
    if (element.GetWidth() != 0)
        out.set_width(element.GetWidth());
    if (element.GetHeight() != 0)
        out.set_height(element.GetHeight());
    if (element.GetCornerRadius() != 0)
        out.set_corner_radius(element.GetCornerRadius());
    // Each side record is written only when some side is non-zero, and then holds only its
    // non-zero sides.
    if (!element.GetMargin().IsZero())
        SideSizesToMessage(element.GetMargin(), *out.mutable_margin_sizes());
    if (!element.GetBorder().IsZero())
        SideSizesToMessage(element.GetBorder(), *out.mutable_border_sizes());
    if (!element.GetPadding().IsZero())
        SideSizesToMessage(element.GetPadding(), *out.mutable_padding_sizes());
    // Trees are at most kMaxElementDepth deep, which bounds this recursion.
    for (std::int32_t i = 0, n = element.GetChildCount(); i < n; ++i)
        LayoutElementToMessage(*element.GetChild(std::uint32_t(i)), *out.add_children());
}

// Writes exactly the fields the mask selects, even at their defaults, for a reader that applies
// only present fields, as Update does. Unlike LayoutElementToMessage, this writes the type for
// boxes too.
void LayoutElementFieldsToMessage(const CLayoutElement& element, std::uint32_t mask, LayoutElement& out)
{
    WriteType(element, out);
    switch (element.GetType())
    {
    case LayoutElementType::Box:
    {
        const auto& box = static_cast<const CBoxElement&>(element);
        // Box settings are fields 23 to 27 and children are field 28. Each is written when
        // selected and valid, with Row or Start included.
        if (Selected(mask, 23) && LayoutElement::BoxDirection_IsValid(box.GetDirection()))
            out.set_box_direction(LayoutElement::BoxDirection(box.GetDirection()));
        if (Selected(mask, 24) && LayoutElement::BoxWrap_IsValid(box.GetWrap()))
            out.set_box_wrap(LayoutElement::BoxWrap(box.GetWrap()));
        if (Selected(mask, 25) && LayoutElement::BoxJustifyContent_IsValid(box.GetJustifyContent()))
            out.set_box_justify_content(LayoutElement::BoxJustifyContent(box.GetJustifyContent()));
        if (Selected(mask, 26) && LayoutElement::BoxAlignItems_IsValid(box.GetAlignItems()))
            out.set_box_align_items(LayoutElement::BoxAlignItems(box.GetAlignItems()));
        if (Selected(mask, 27) && LayoutElement::BoxAlignContent_IsValid(box.GetAlignContent()))
            out.set_box_align_content(LayoutElement::BoxAlignContent(box.GetAlignContent()));
        // Selected children are written whole through LayoutElementToMessage, so each child
        // carries its id and subtree, with defaults left out.
        if (Selected(mask, 28))
            for (std::int32_t i = 0, n = box.GetChildCount(); i < n; ++i)
                LayoutElementToMessage(*box.GetChild(std::uint32_t(i)), *out.add_children());
        break;
    }
    case LayoutElementType::Image:
        // Field 22 is the image. It is written for image elements only.
        if (Selected(mask, 22))
            BackgroundSettingsToMessage(static_cast<const CImageElement&>(element).GetImage(), *out.mutable_image());
        break;
    case LayoutElementType::Text:
    {
        const auto& text = static_cast<const CTextElement&>(element);
        // Text is field 17, and the font and alignments are fields 14 to 16. Unlike the full
        // writer, an empty text or an alignment of 0 is written when selected.
        if (Selected(mask, 17))
            out.set_text(text.GetText());
        if (Selected(mask, 14))
            FontToMessage(text.GetFont(), *out.mutable_font());
        if (Selected(mask, 15) && LayoutElement::HorizontalAlignment_IsValid(text.GetHorizontalAlignment()))
            out.set_horizontal_alignment(LayoutElement::HorizontalAlignment(text.GetHorizontalAlignment()));
        if (Selected(mask, 16) && LayoutElement::VerticalAlignment_IsValid(text.GetVerticalAlignment()))
            out.set_vertical_alignment(LayoutElement::VerticalAlignment(text.GetVerticalAlignment()));
        break;
    }
    case LayoutElementType::Timer:
    {
        const auto& timer = static_cast<const CTimerElement&>(element);
        // This runs before the mask is consulted, so a timer's current time goes out with any
        // mask, even 0.
        WriteCurrentTime(timer, out);
        if (Selected(mask, 14))
            FontToMessage(timer.GetFont(), *out.mutable_font());
        if (Selected(mask, 15) && LayoutElement::HorizontalAlignment_IsValid(timer.GetHorizontalAlignment()))
            out.set_horizontal_alignment(LayoutElement::HorizontalAlignment(timer.GetHorizontalAlignment()));
        if (Selected(mask, 16) && LayoutElement::VerticalAlignment_IsValid(timer.GetVerticalAlignment()))
            out.set_vertical_alignment(LayoutElement::VerticalAlignment(timer.GetVerticalAlignment()));
        // Timer type, target time and format are fields 18, 20 and 21.
        if (Selected(mask, 18) && LayoutElement::TimerType_IsValid(timer.GetTimerType()))
            out.set_timer_type(LayoutElement::TimerType(timer.GetTimerType()));
        if (Selected(mask, 20))
            out.set_target_time(TimerTimeToMessage(timer.GetTargetTime()));
        if (Selected(mask, 21))
            out.set_timer_format(timer.GetFormat());
        break;
    }
    default:
        // Any other kind gets its type and nothing more.
        return;
    }
    // Only the four handled kinds reach the common fields: layout mode is 3; z, x and y are 6 to
    // 8, written whatever the layout mode; width and height are 9 and 10; corner radius is 29; the
    // side records are 11 to 13; and the two backgrounds are 4 and 5.
    if (Selected(mask, 3))
        WriteLayoutMode(element, out);
    if (Selected(mask, 6))
        out.set_z(element.GetZ());
    if (Selected(mask, 7))
        out.set_x(element.GetX());
    if (Selected(mask, 8))
        out.set_y(element.GetY());
    if (Selected(mask, 9))
        out.set_width(element.GetWidth());
    if (Selected(mask, 10))
        out.set_height(element.GetHeight());
    if (Selected(mask, 29))
        out.set_corner_radius(element.GetCornerRadius());
    // A selected side record is written even when every side is 0, as an empty submessage. Update
    // treats that as a record to set.
    if (Selected(mask, 11))
        SideSizesToMessage(element.GetMargin(), *out.mutable_margin_sizes());
    if (Selected(mask, 12))
        SideSizesToMessage(element.GetBorder(), *out.mutable_border_sizes());
    if (Selected(mask, 13))
        SideSizesToMessage(element.GetPadding(), *out.mutable_padding_sizes());
    if (Selected(mask, 4))
        BackgroundSettingsToMessage(element.GetKindBackground(), *out.mutable_background());
    // Written when selected even if the element has no border background; the full writer checks
    // HasBorderBackground first.
    if (Selected(mask, 5))
        BackgroundSettingsToMessage(element.GetBorderBackground(), *out.mutable_border());
}

} // namespace MoxWixo
