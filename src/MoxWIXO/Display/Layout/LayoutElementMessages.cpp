#include "MoxWIXO/Display/Layout/LayoutElementMessages.h"

#include "MoxLogManager/LogMessage.h"
#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/Display/Layout/ImageElement.h"
#include "MoxWIXO/Display/Layout/SettingsMessages.h"
#include "MoxWIXO/Display/Layout/TextElement.h"
#include "MoxWIXO/Display/Layout/TimerElement.h"

#include <algorithm>
#include <tuple>

namespace MoxWixo
{

using Protobuf::LayoutElement;

static_assert(LayoutElementType::Timer == Protobuf::LayoutElement_Type_TIMER);
static_assert(LayoutMode::Automatic == Protobuf::LayoutElement_LayoutMode_AUTOMATIC);
static_assert(BoxDirection::ColumnReverse == Protobuf::LayoutElement_BoxDirection_COLUMN_REVERSE);
static_assert(BoxWrap::WrapReverse == Protobuf::LayoutElement_BoxWrap_WRAP_REVERSE);
static_assert(BoxJustify::SpaceAround == Protobuf::LayoutElement_BoxJustifyContent_BJC_SPACE_AROUND);
static_assert(BoxJustify::SpaceAround == Protobuf::LayoutElement_BoxAlignContent_BAC_SPACE_AROUND);
static_assert(BoxAlignItems::End == Protobuf::LayoutElement_BoxAlignItems_BAI_END);
static_assert(TimerType::Time == Protobuf::LayoutElement_TimerType_TIME);
static_assert(TextAlignment::Bottom == Protobuf::LayoutElement_VerticalAlignment_BOTTOM);

namespace
{

// 1601-01-01 in CDateTime ticks: the wire's epoch.
constexpr std::int64_t kFileTimeEpoch = std::int64_t(CDateTime::FileTimeEpochTicks);

CSideSizes SideSizesFromMessage(const Protobuf::LayoutElement_RectSideSizes& message)
{
    return CSideSizes(message.left(), message.right(), message.top(), message.bottom());
}

// The text's first kMaxElementTextBytes bytes, never ending inside a UTF-8 sequence that the cut
// would split.
std::string LimitText(const std::string& text)
{
    if (text.size() <= kMaxElementTextBytes)
        return text;
    std::size_t end = kMaxElementTextBytes;
    // Step back over continuation bytes to the lead byte of the sequence the cut falls in.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80 && kMaxElementTextBytes - end < 3)
        --end;
    return text.substr(0, end);
}

// The default font with its face and colour stops emptied: a copy of it allocates nothing, and a
// font read from a message sets both anyway.
const CXmlFont& BlankFont()
{
    static const CXmlFont blank = [] {
        CXmlFont font;
        font.face = std::wstring();
        font.background.colors = std::vector<CColor>();
        return font;
    }();
    return blank;
}

// A font read from the element's message; it moves into the element that keeps it.
CXmlFont FontOf(const LayoutElement& message)
{
    CXmlFont font(BlankFont());
    FontFromMessage(font, message.font());
    return font;
}

// A text's or a timer's font and alignments, each where an update carries it.
template <typename Element>
void UpdateFontAndAlignments(Element& element, const LayoutElement& message)
{
    if (message.has_font())
        element.GetFont() = FontOf(message);
    if (message.has_horizontal_alignment())
        element.SetHorizontalAlignment(message.horizontal_alignment());
    if (message.has_vertical_alignment())
        element.SetVerticalAlignment(message.vertical_alignment());
}

} // namespace

CDateTime TimerTimeFromMessage(std::int64_t value)
{
    constexpr std::int64_t lowest = -kFileTimeEpoch;
    constexpr std::int64_t highest = std::int64_t(CDateTime::MaxTicks) - kFileTimeEpoch;
    value = std::clamp(value, lowest, highest);
    return CDateTime(std::uint64_t(value + kFileTimeEpoch), CDateTime::Kind::Utc);
}

std::int64_t TimerTimeToMessage(CDateTime time)
{
    return std::int64_t(time.Ticks()) - kFileTimeEpoch;
}

// Builds trees without recursion and within the bounds of a tree.
class CLayoutElementBuilder
{
public:
    // One element without its children.
    static std::unique_ptr<CLayoutElement> CreateOne(const LayoutElement& message);
    static std::unique_ptr<CLayoutElement> CreateTree(const LayoutElement& message);
};

std::unique_ptr<CLayoutElement> CLayoutElementBuilder::CreateOne(const LayoutElement& message)
{
    std::unique_ptr<CLayoutElement> element;
    switch (message.type())
    {
    case LayoutElement::BOX:
        element =
            std::make_unique<CBoxElement>(0, message.box_direction(), message.box_wrap(), message.box_justify_content(),
                                          message.box_align_items(), message.box_align_content());
        break;
    case LayoutElement::IMAGE:
    {
        auto image = std::make_unique<CImageElement>();
        CBackgroundSettings picture;
        BackgroundSettingsFromMessage(picture, message.image());
        image->SetImage(picture);
        element = std::move(image);
        break;
    }
    case LayoutElement::TEXT:
    {
        auto text = std::make_unique<CTextElement>(0, FontOf(message));
        text->SetHorizontalAlignment(message.horizontal_alignment());
        text->SetVerticalAlignment(message.vertical_alignment());
        text->SetText(LimitText(message.text()));
        element = std::move(text);
        break;
    }
    case LayoutElement::TIMER:
    {
        auto timer = std::make_unique<CTimerElement>(FontOf(message));
        timer->SetHorizontalAlignment(message.horizontal_alignment());
        timer->SetVerticalAlignment(message.vertical_alignment());
        timer->SetTimerType(message.timer_type());
        timer->SetCurrentTime(TimerTimeFromMessage(message.current_time()));
        timer->SetTargetTime(TimerTimeFromMessage(message.target_time()));
        timer->SetFormat(LimitText(message.timer_format()));
        element = std::move(timer);
        break;
    }
    default:
        return nullptr;
    }
    element->m_id = message.id();
    element->SetLayoutMode(message.layout_mode());
    element->SetZ(message.z());
    element->SetPosition(message.x(), message.y());
    element->SetSize(message.width(), message.height());
    element->SetCornerRadius(message.corner_radius());
    // After the font, so a text's `background` wins over its font's own.
    if (message.has_background())
    {
        CBackgroundSettings background;
        BackgroundSettingsFromMessage(background, message.background());
        element->SetKindBackground(&background);
    }
    if (message.has_border())
    {
        CBackgroundSettings border;
        BackgroundSettingsFromMessage(border, message.border());
        element->SetBorderBackground(&border);
    }
    if (message.has_margin_sizes())
        element->SetMargin(SideSizesFromMessage(message.margin_sizes()));
    if (message.has_border_sizes())
        element->SetBorder(SideSizesFromMessage(message.border_sizes()));
    if (message.has_padding_sizes())
        element->SetPadding(SideSizesFromMessage(message.padding_sizes()));
    return element;
}

std::unique_ptr<CLayoutElement> CLayoutElementBuilder::CreateTree(const LayoutElement& message)
{
    std::unique_ptr<CLayoutElement> root = CreateOne(message);
    if (root == nullptr)
        return nullptr;
    // Top down: each element is appended while it has no children yet, so the depth check of
    // AppendChild costs only the walk up. Children of leaves are never built.
    std::int64_t elements = 1;
    std::vector<std::tuple<CLayoutElement*, const LayoutElement*, int>> pending;
    if (root->GetType() == LayoutElementType::Box && message.children_size() > 0)
        pending.emplace_back(root.get(), &message, 1);
    while (!pending.empty())
    {
        auto [parent, parentMessage, level] = pending.back();
        pending.pop_back();
        if (level >= kMaxElementDepth || elements + parentMessage->children_size() > kMaxElementsPerTree)
        {
            MOX_LOG(LogLevelCritical, L"Element tree refused, ID=%d: deeper than %d levels or more than %d elements",
                    message.id(), kMaxElementDepth, int(kMaxElementsPerTree));
            return nullptr;
        }
        const std::size_t firstPending = pending.size();
        static_cast<CBoxElement*>(parent)->ReserveChildren(std::size_t(parentMessage->children_size()));
        for (const LayoutElement& childMessage : parentMessage->children())
        {
            std::unique_ptr<CLayoutElement> child = CreateOne(childMessage);
            if (child == nullptr)
                continue;
            CLayoutElement* taken = child.get();
            if (parent->AppendChild(std::move(child)) != nullptr)
                continue;
            ++elements;
            // Only boxes with children have more to build.
            if (taken->GetType() == LayoutElementType::Box && childMessage.children_size() > 0)
                pending.emplace_back(taken, &childMessage, level + 1);
        }
        // The first child's subtree next, so the walk goes through the message in document order.
        std::reverse(pending.begin() + std::ptrdiff_t(firstPending), pending.end());
    }
    return root;
}

std::unique_ptr<CLayoutElement> CreateLayoutElement(const LayoutElement& message)
{
    return CLayoutElementBuilder::CreateTree(message);
}

bool CLayoutElement::Update(const LayoutElement& message, OwnedLayoutElements& removed,
                            std::vector<CLayoutElement*>& added)
{
    if (m_type != message.type())
        return false;
    // The id is not applied: an element keeps its id and kind for life.
    if (message.has_layout_mode())
        m_layoutMode = message.layout_mode();
    if (message.has_z())
        m_z = message.z();
    if (message.has_x())
        m_x = message.x();
    if (message.has_y())
        m_y = message.y();
    if (message.has_width())
        m_width = message.width();
    if (message.has_height())
        m_height = message.height();
    if (message.has_corner_radius())
        m_cornerRadius = message.corner_radius();
    if (message.has_margin_sizes())
        m_margin = SideSizesFromMessage(message.margin_sizes());
    if (message.has_border_sizes())
        m_border = SideSizesFromMessage(message.border_sizes());
    if (message.has_padding_sizes())
        m_padding = SideSizesFromMessage(message.padding_sizes());
    if (message.has_background())
    {
        CBackgroundSettings background;
        BackgroundSettingsFromMessage(background, message.background());
        SetKindBackground(&background);
    }
    if (message.has_border())
    {
        CBackgroundSettings border;
        BackgroundSettingsFromMessage(border, message.border());
        SetBorderBackground(&border);
    }
    // An update without children leaves the children alone.
    if (message.children_size() > 0)
        ReplaceChildren(message, removed, added);
    UpdateKind(message);
    return true;
}

void CBoxElement::ReplaceChildren(const LayoutElement& message, OwnedLayoutElements& removed,
                                  std::vector<CLayoutElement*>& added)
{
    // Every current child leaves, in the old order, before the new ones come.
    for (std::unique_ptr<CLayoutElement>& child : TakeChildren())
        removed.push_back(std::move(child));
    for (const LayoutElement& childMessage : message.children())
    {
        std::unique_ptr<CLayoutElement> child = CreateLayoutElement(childMessage);
        if (child == nullptr)
            continue;
        CLayoutElement* taken = child.get();
        // A child that would reach too deep is refused here and destroyed.
        if (AppendChild(std::move(child)) == nullptr)
            added.push_back(taken);
    }
}

void CBoxElement::UpdateKind(const LayoutElement& message)
{
    if (message.has_box_direction())
        m_direction = message.box_direction();
    if (message.has_box_wrap())
        m_wrap = message.box_wrap();
    if (message.has_box_justify_content())
        m_justifyContent = message.box_justify_content();
    if (message.has_box_align_items())
        m_alignItems = message.box_align_items();
    if (message.has_box_align_content())
        m_alignContent = message.box_align_content();
}

void CTextElement::UpdateKind(const LayoutElement& message)
{
    // The font replaces the whole font, its background included, after the common part: a font
    // and a `background` in one update leave the font's background.
    UpdateFontAndAlignments(*this, message);
    if (message.has_text())
        m_text = LimitText(message.text());
}

void CTimerElement::UpdateKind(const LayoutElement& message)
{
    UpdateFontAndAlignments(*this, message);
    if (message.has_timer_type())
        m_timerType = message.timer_type();
    if (message.has_target_time())
        m_targetTime = TimerTimeFromMessage(message.target_time());
    if (message.has_current_time())
        SetCurrentTime(TimerTimeFromMessage(message.current_time()));
    // A timer keeps the format it was created with.
}

void CImageElement::UpdateKind(const LayoutElement& message)
{
    if (message.has_image())
        BackgroundSettingsFromMessage(m_image, message.image());
}

} // namespace MoxWixo
