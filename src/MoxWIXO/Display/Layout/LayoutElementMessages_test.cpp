// Elements from and to LayoutElement messages, the settings conversions, and the bounds put on
// what a server sends. Byte-level agreement with an independent protobuf runtime is tested in
// tests/LayoutElementsPeer_test.cpp.

#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/Display/Layout/ImageElement.h"
#include "MoxWIXO/Display/Layout/LayoutElementMessages.h"
#include "MoxWIXO/Display/Layout/SettingsMessages.h"
#include "MoxWIXO/Display/Layout/TextElement.h"
#include "MoxWIXO/Display/Layout/TimerElement.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{

using namespace MoxWixo;
using Protobuf::BackgroundSettings;
using Protobuf::LayoutElement;

// The wire epoch in CDateTime ticks, written out on its own rather than taken from
// CDateTime::FileTimeEpochTicks. The time table below therefore checks that constant as well as
// the arithmetic.
constexpr std::int64_t kEpoch = 504911232000000000;

// The caller must already know the element's concrete class; the cast checks nothing.
template <class T>
const T& As(const std::unique_ptr<CLayoutElement>& element)
{
    return static_cast<const T&>(*element);
}

LayoutElement Parsed(const std::string& bytes)
{
    LayoutElement message;
    // EXPECT rather than ASSERT, so a parse failure is recorded and the test goes on with whatever
    // was parsed.
    EXPECT_TRUE(message.ParseFromString(bytes));
    return message;
}

// No font field was set, so FontOf reads the font message's defaults into the blank font: face,
// size, style, colour and an empty background.
TEST(LayoutElementMessages, ATextWithoutFontTakesTheMessageDefaults)
{
    LayoutElement message;
    message.set_type(LayoutElement::TEXT);
    message.set_id(9);
    auto element = CreateLayoutElement(message);
    ASSERT_NE(element, nullptr);
    const CXmlFont& font = As<CTextElement>(element).GetFont();
    EXPECT_EQ(font.face, L"Roboto");
    EXPECT_EQ(font.size, 12);
    EXPECT_EQ(font.style, 0u);
    EXPECT_EQ(font.textColor, CColor::Black);
    EXPECT_EQ(font.background.kind, 0);
    EXPECT_EQ(element->GetId(), 9);
    EXPECT_EQ(element->GetLayoutMode(), LayoutMode::Automatic);
}

// Each common field is set to a non-default value, so a field that CreateOne failed to read would
// show up as its default.
TEST(LayoutElementMessages, EveryCommonFieldIsTaken)
{
    LayoutElement message;
    message.set_type(LayoutElement::IMAGE);
    message.set_id(-4);
    message.set_layout_mode(LayoutElement::FIXED);
    message.set_z(3);
    message.set_x(-7);
    message.set_y(8);
    message.set_width(100);
    message.set_height(50);
    message.set_corner_radius(6);
    message.mutable_margin_sizes()->set_left(1);
    message.mutable_border_sizes()->set_bottom(2);
    message.mutable_padding_sizes()->set_top(3);
    message.mutable_border()->set_style(BackgroundSettings::SOLID);
    message.mutable_border()->add_colors(0x123456);
    message.mutable_image()->set_style(BackgroundSettings::IMAGE);
    message.mutable_image()->set_image_name("logo.png");
    message.mutable_image()->set_image_display_style(BackgroundSettings::CENTER);
    message.mutable_background()->set_style(BackgroundSettings::SOLID); // an image has no content fill
    auto element = CreateLayoutElement(message);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->GetId(), -4);
    EXPECT_EQ(element->GetLayoutMode(), LayoutMode::Fixed);
    EXPECT_EQ(element->GetZ(), 3);
    // The margin-box origin is the message's x and y, and the content-box size is its width and
    // height.
    EXPECT_EQ(element->GetBoxOrigin(CLayoutElement::MarginBox), CPoint(-7, 8));
    EXPECT_EQ(element->GetBoxSize(CLayoutElement::ContentBox), CSize(100, 50));
    EXPECT_EQ(element->GetCornerRadius(), 6);
    EXPECT_EQ(element->GetMargin(), CSideSizes(1, 0, 0, 0));
    EXPECT_EQ(element->GetBorder(), CSideSizes(0, 0, 0, 2));
    EXPECT_EQ(element->GetPadding(), CSideSizes(0, 0, 3, 0));
    EXPECT_EQ(element->GetBorderBackground().colors, std::vector<CColor>{CColor::FromColorRef(0x123456)});
    // The message also carries a SOLID background, yet the image reports kind 0.
    EXPECT_EQ(element->GetKindBackground().kind, 0);
    const CBackgroundSettings& image = As<CImageElement>(element).GetImage();
    EXPECT_EQ(image.kind, CBackgroundSettings::kImage);
    EXPECT_EQ(image.imageName, L"logo.png");
    EXPECT_EQ(image.imageMode, CBackgroundSettings::kImageModeCenter);
}

// The first child has no type and reads as BOX, so it is kept. The text's own child is never
// built, because only boxes are queued for children.
TEST(LayoutElementMessages, UnknownTypesGiveNoElementAndChildrenOfThemAreSkipped)
{
    LayoutElement message;
    message.set_type(LayoutElement::BOX);
    message.add_children()->set_id(1);
    // Children of a leaf are dropped with their subtrees.
    auto* text = message.add_children();
    text->set_type(LayoutElement::TEXT);
    text->set_id(2);
    text->add_children()->set_id(3);
    auto element = CreateLayoutElement(message);
    ASSERT_NE(element, nullptr);
    ASSERT_EQ(element->GetChildCount(), 2);
    EXPECT_EQ(element->GetChild(1)->GetChildCount(), 0);
    // A type the enumeration lacks never reaches the element: the parser keeps the field absent
    // (the value goes to the unknown fields), so the element is a box.
    const LayoutElement raw = Parsed(std::string("\x08\x07\x10\x05", 4));
    // The expected id 5 comes from the same bytes, so the element was built from the message and
    // not left empty.
    auto box = CreateLayoutElement(raw);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetType(), LayoutElementType::Box);
    EXPECT_EQ(box->GetId(), 5);
}

// For a text, GetKindBackground reflects the same fill that its font's background sets, so
// whichever is applied last decides.
TEST(LayoutElementMessages, BackgroundAndFontBackgroundActOnTheSameFill)
{
    LayoutElement message;
    message.set_type(LayoutElement::TEXT);
    message.mutable_font()->mutable_background()->set_style(BackgroundSettings::VERTICAL_GRADIENT);
    message.mutable_background()->set_style(BackgroundSettings::SOLID);
    // Created: `background` is applied after the font and wins.
    auto element = CreateLayoutElement(message);
    EXPECT_EQ(element->GetKindBackground().kind, CBackgroundSettings::kSolid);
    // Updated: the kind part runs after the common part, so the font's own background wins.
    OwnedLayoutElements removed;
    std::vector<CLayoutElement*> added;
    // removed and added stay empty through these updates because no message here has children.
    ASSERT_TRUE(element->Update(message, removed, added));
    EXPECT_EQ(element->GetKindBackground().kind, CBackgroundSettings::kVerticalGradient);
    // A font alone resets the background to the font's, none here.
    LayoutElement fontOnly;
    fontOnly.set_type(LayoutElement::TEXT);
    fontOnly.mutable_font()->set_size(20);
    ASSERT_TRUE(element->Update(fontOnly, removed, added));
    // fontOnly has no background in its font, so the replacing font brings kind 0. The size of 20
    // shows the whole font was replaced.
    EXPECT_EQ(element->GetKindBackground().kind, 0);
    EXPECT_EQ(As<CTextElement>(element).GetFont().size, 20);
}

// Starts from width 10 and format "HH:mm", then sends an update that changes other fields and also
// tries to change id and format.
TEST(LayoutElementMessages, UpdateAppliesOnlyPresentFieldsOfTheSameType)
{
    LayoutElement create;
    create.set_type(LayoutElement::TIMER);
    create.set_id(5);
    create.set_timer_format("HH:mm");
    create.set_width(10);
    auto element = CreateLayoutElement(create);

    LayoutElement update;
    update.set_type(LayoutElement::TIMER);
    update.set_id(99);
    update.set_timer_format("ss");
    update.set_timer_type(LayoutElement::TIME);
    update.set_height(7);
    OwnedLayoutElements removed;
    std::vector<CLayoutElement*> added;
    ASSERT_TRUE(element->Update(update, removed, added));
    const auto& timer = As<CTimerElement>(element);
    // Format and id are not applied by Update; timer type and height are. The width of 10 survives
    // because the update has none.
    EXPECT_EQ(timer.GetFormat(), "HH:mm");
    EXPECT_EQ(timer.GetTimerType(), TimerType::Time);
    EXPECT_EQ(element->GetId(), 5);
    EXPECT_EQ(element->GetBoxSize(CLayoutElement::ContentBox), CSize(10, 7));

    // No type field reads BOX, which a timer is not.
    LayoutElement untyped;
    untyped.set_width(1);
    // The type check comes before any field is applied, so a refused update changes nothing, and
    // width stays 10.
    EXPECT_FALSE(element->Update(untyped, removed, added));
    EXPECT_EQ(element->GetWidth(), 10);
}

TEST(LayoutElementMessages, UpdateWithChildrenReplacesABoxsChildrenOnly)
{
    // No type anywhere, so the root and both children are boxes, with ids 1 and 2.
    LayoutElement create;
    for (int id : {1, 2})
        create.add_children()->set_id(id);
    auto box = CreateLayoutElement(create);
    CLayoutElement* first = box->GetChild(0);

    OwnedLayoutElements removed;
    std::vector<CLayoutElement*> added;
    LayoutElement noChildren;
    noChildren.set_width(3);
    // An update without children changes only the width, and the children stay where they were.
    ASSERT_TRUE(box->Update(noChildren, removed, added));
    EXPECT_EQ(box->GetChildCount(), 2);

    LayoutElement replace;
    replace.add_children()->set_id(7);
    replace.add_children()->set_type(LayoutElement::TEXT);
    ASSERT_TRUE(box->Update(replace, removed, added));
    ASSERT_EQ(removed.size(), 2u);
    // Old children are handed back in their old order and detached, so the caller owns them while
    // their parent pointer is null.
    EXPECT_EQ(removed[0].get(), first);
    EXPECT_EQ(removed[0]->GetParent(), nullptr);
    ASSERT_EQ(added.size(), 2u);
    // added holds raw pointers to the new children in message order. The second child has only a
    // type and is a text.
    EXPECT_EQ(added[0], box->GetChild(0));
    EXPECT_EQ(box->GetChild(0)->GetId(), 7);
    EXPECT_EQ(box->GetChild(1)->GetType(), LayoutElementType::Text);

    // A leaf keeps no children and reports none added.
    LayoutElement text;
    text.set_type(LayoutElement::TEXT);
    auto leaf = CreateLayoutElement(text);
    text.add_children()->set_id(1);
    removed.clear();
    added.clear();
    // A text's update with children still succeeds. The test shows it neither keeps the children
    // nor reports any as added or removed.
    ASSERT_TRUE(leaf->Update(text, removed, added));
    EXPECT_EQ(leaf->GetChildCount(), 0);
    EXPECT_TRUE(added.empty());
    EXPECT_TRUE(removed.empty());
}

TEST(LayoutElementMessages, WritingLeavesOutDefaultsAndLaidOutPositions)
{
    // A box with all defaults has only its id; BOX is the default type.
    CBoxElement box(4, BoxDirection::Row, BoxWrap::NoWrap, BoxJustify::Start, BoxAlignItems::Start, BoxJustify::Start);
    LayoutElement out;
    LayoutElementToMessage(box, out);
    // The serialized bytes must match exactly, so any field written beyond the id would fail this.
    EXPECT_EQ(out.SerializeAsString(), std::string("\x10\x04", 2));

    // Automatic: no x, y or z, whatever the layout put there. Fixed: each when not 0.
    box.SetPosition(5, 6);
    box.SetZ(1);
    out.Clear();
    LayoutElementToMessage(box, out);
    // The layout mode is Automatic, so x = 5, y = 6 and z = 1 are all left out.
    EXPECT_FALSE(out.has_x() || out.has_y() || out.has_z());
    box.SetLayoutMode(LayoutMode::Fixed);
    box.SetY(0);
    out.Clear();
    LayoutElementToMessage(box, out);
    // With the mode Fixed, x = 5 and z = 1 are written and y = 0 is not. FIXED itself is written
    // because it is not Automatic.
    EXPECT_TRUE(out.has_x() && out.has_z() && !out.has_y());
    EXPECT_EQ(out.layout_mode(), LayoutElement::FIXED);
}

TEST(LayoutElementMessages, BackgroundAlphaIsWrittenOnlyWhenNot255)
{
    BackgroundSettings out;
    CBackgroundSettings background;
    BackgroundSettingsToMessage(background, out);
    // A default background writes nothing at all.
    EXPECT_EQ(out.ByteSizeLong(), 0u);
    background.alpha = 0;
    BackgroundSettingsToMessage(background, out);
    // An alpha of 0 is still written, because it differs from the alpha the writer leaves out. out
    // is not cleared here, but nothing was written before.
    EXPECT_TRUE(out.has_alpha());
    EXPECT_EQ(out.alpha(), 0u);

    // A value the enumeration lacks, set in code, is left out rather than asserted on.
    CBackgroundSettings odd;
    odd.kind = 9;
    odd.imageMode = -1;
    BackgroundSettings oddOut;
    // Kind 9 and image mode -1 are numbers the model allows but the enumerations lack, so both
    // fields are left out.
    BackgroundSettingsToMessage(odd, oddOut);
    EXPECT_FALSE(oddOut.has_style() || oddOut.has_image_display_style());
}

TEST(LayoutElementMessages, ColourStopsAreKeptUpTo256)
{
    BackgroundSettings message;
    // 300 stops are sent, values 0 to 299.
    for (std::uint32_t i = 0; i < 300; ++i)
        message.add_colors(i);
    CBackgroundSettings background;
    background.colors.push_back(CColor::Red);
    BackgroundSettingsFromMessage(background, message);
    // Reading replaces the existing red stop rather than adding to it, and keeps the first
    // kMaxColorStops. The last one kept is index 255, whose value is 255.
    ASSERT_EQ(background.colors.size(), kMaxColorStops);
    EXPECT_EQ(background.colors.back().GetColorRef(), 255u);
    // A stop read from a message is opaque.
    EXPECT_EQ(background.colors.front().GetAlpha(), 255);
}

TEST(LayoutElementMessages, ElementTextsAreCutAt64KiBOnACharacterBoundary)
{
    LayoutElement message;
    message.set_type(LayoutElement::TEXT);
    // 65535 ASCII bytes and then a three-byte character: the cut would split it, so it goes whole.
    message.set_text(std::string(kMaxElementTextBytes - 1, 'a') + "\xE2\x82\xAC" + "tail");
    auto element = CreateLayoutElement(message);
    EXPECT_EQ(As<CTextElement>(element).GetText(), std::string(kMaxElementTextBytes - 1, 'a'));
    // All single-byte characters, so the cut stays at 65536 and no step back is needed.
    message.set_text(std::string(kMaxElementTextBytes + 10, 'b'));
    element = CreateLayoutElement(message);
    EXPECT_EQ(As<CTextElement>(element).GetText().size(), kMaxElementTextBytes);
    message.set_text("short");
    OwnedLayoutElements removed;
    std::vector<CLayoutElement*> added;
    // An update's text goes through LimitText too, and a short one is kept whole.
    element->Update(message, removed, added);
    EXPECT_EQ(As<CTextElement>(element).GetText(), "short");
}

TEST(LayoutElementMessages, TimerTimesAreClampedToTheDateRange)
{
    struct Row
    {
        std::int64_t wire;
        std::uint64_t ticks;
    };
    // Each row pairs a wire value with the ticks expected. The wire lowest bound is -kEpoch, which
    // maps to tick 0, and the highest is MaxTicks - kEpoch; anything beyond either is clamped.
    for (const Row& row : {Row{0, kEpoch}, Row{-1, kEpoch - 1}, Row{-kEpoch, 0}, Row{INT64_MIN, 0},
                           Row{std::int64_t(CDateTime::MaxTicks) - kEpoch, CDateTime::MaxTicks},
                           Row{INT64_MAX, CDateTime::MaxTicks}, Row{INT64_MAX - kEpoch + 1, CDateTime::MaxTicks}})
    {
        const CDateTime time = TimerTimeFromMessage(row.wire);
        EXPECT_EQ(time.Ticks(), row.ticks) << row.wire;
        EXPECT_EQ(time.GetKind(), CDateTime::Kind::Utc) << row.wire;
    }
    // -1 is inside the range, so reading and writing it gives -1 back.
    EXPECT_EQ(TimerTimeToMessage(TimerTimeFromMessage(-1)), -1);
    // TimerTimeToMessage uses only the ticks and ignores the kind, so a Local time of kEpoch + 5
    // writes 5.
    EXPECT_EQ(TimerTimeToMessage(CDateTime(std::uint64_t(kEpoch) + 5, CDateTime::Kind::Local)), 5);
}

TEST(LayoutElementMessages, DateTimersCarryTheLocalWallClockAndReadBackAsUtc)
{
    CTimerElement timer;
    timer.SetTimerType(TimerType::Date);
    // The written current time must fall between two readings of CDateTime::Now taken around the
    // write.
    const CDateTime before = CDateTime::Now();
    LayoutElement out;
    LayoutElementToMessage(timer, out);
    const CDateTime after = CDateTime::Now();
    ASSERT_TRUE(out.has_current_time());
    EXPECT_GE(out.current_time() + kEpoch, std::int64_t(before.Ticks()));
    EXPECT_LE(out.current_time() + kEpoch, std::int64_t(after.Ticks()));
    EXPECT_EQ(out.timer_type(), LayoutElement::DATE);
    // Reading the message back keeps the same ticks but sets the kind to UTC, which is what
    // TimerTimeFromMessage does.
    auto back = CreateLayoutElement(out);
    EXPECT_EQ(As<CTimerElement>(back).GetCurrentTime().Ticks(), std::uint64_t(out.current_time() + kEpoch));
    EXPECT_EQ(As<CTimerElement>(back).GetCurrentTime().GetKind(), CDateTime::Kind::Utc);
}

// A message nesting `levels` boxes.
LayoutElement Nested(int levels)
{
    // Each added child has no type and reads as a box, with its level as its id. For example,
    // Nested(3) is root, then 2, then 3; Nested(1) is the root alone.
    LayoutElement root;
    LayoutElement* last = &root;
    for (int level = 2; level <= levels; ++level)
    {
        last = last->add_children();
        last->set_id(level);
    }
    return root;
}

TEST(LayoutElementMessages, TreesDeeperThan64LevelsOrLargerThan65536ElementsAreRefused)
{
    // The root is level 1, so the last parent with a child is at level kMaxElementDepth - 1, below
    // the limit. With one more level, a parent at kMaxElementDepth has a child and the whole tree
    // is refused.
    auto deepest = CreateLayoutElement(Nested(kMaxElementDepth));
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(deepest->GetSubtreeHeight(), kMaxElementDepth);
    EXPECT_EQ(CreateLayoutElement(Nested(kMaxElementDepth + 1)), nullptr);

    LayoutElement wide;
    // The root plus kMaxElementsPerTree - 1 children is exactly the limit: 1 +
    // (kMaxElementsPerTree - 1) is not greater than kMaxElementsPerTree.
    for (std::int64_t i = 1; i < kMaxElementsPerTree; ++i)
        wide.add_children()->set_type(LayoutElement::TEXT);
    auto largest = CreateLayoutElement(wide);
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(largest->GetSubtreeSize(), kMaxElementsPerTree);
    wide.add_children()->set_type(LayoutElement::TEXT);
    // One more child makes the count one over the limit, so CreateTree returns null rather than a
    // partial tree.
    EXPECT_EQ(CreateLayoutElement(wide), nullptr);
}

TEST(LayoutElementMessages, UpdateRefusesChildrenThatWouldReachTooDeep)
{
    // The deepest box of this tree is at level kMaxElementDepth - 1, and the loop below walks down
    // to it.
    auto root = CreateLayoutElement(Nested(kMaxElementDepth - 1));
    CLayoutElement* deepest = root.get();
    while (deepest->GetChildCount() > 0)
        deepest = deepest->GetChild(0);
    LayoutElement update;
    update.add_children()->set_type(LayoutElement::TEXT); // level 64: fits
    *update.add_children() = Nested(2);                   // levels 64 and 65: does not
    OwnedLayoutElements removed;
    std::vector<CLayoutElement*> added;
    // The update still succeeds. Nested(2) builds as a tree of its own, but AppendChild refuses it
    // at this depth and it is destroyed, so only the text is added and the height stays at the
    // limit.
    ASSERT_TRUE(deepest->Update(update, removed, added));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(deepest->GetChildCount(), 1);
    EXPECT_EQ(root->GetSubtreeHeight(), kMaxElementDepth);
}

TEST(LayoutElementMessages, FieldMaskWritesWhatItSelects)
{
    CTextElement text(3);
    text.SetText("hi");
    LayoutElement out;
    // Bits for text (field 17), x (field 7) and id (field 2, never written).
    LayoutElementFieldsToMessage(text, (1u << 16) | (1u << 6) | (1u << 1), out);
    EXPECT_TRUE(out.has_type() && out.has_text() && out.has_x());
    EXPECT_FALSE(out.has_id() || out.has_font() || out.has_y());
    // Side records are written even when zero; a timer always gets its current time.
    CTimerElement timer;
    out.Clear();
    // 1u << 10 selects field 11, the margin. It is written as an empty record because every side
    // is 0.
    LayoutElementFieldsToMessage(timer, 1u << 10, out);
    EXPECT_TRUE(out.has_margin_sizes() && out.has_current_time());
    EXPECT_EQ(out.margin_sizes().ByteSizeLong(), 0u);
    // Box children are written whole.
    CBoxElement box(1, 1, 0, 1, 1, 1);
    box.AppendChild(std::make_unique<CTextElement>(8));
    out.Clear();
    // 1u << 27 selects field 28, the children. The child goes through the full writer, which
    // always gives a text a font field.
    LayoutElementFieldsToMessage(box, 1u << 27, out);
    ASSERT_EQ(out.children_size(), 1);
    EXPECT_EQ(out.children(0).id(), 8);
    EXPECT_TRUE(out.children(0).has_font());
}

TEST(SettingsMessages, FontsReadTheMessageDefaultsAndWriteWhatDiffers)
{
    CXmlFont font;
    // An empty font message reads as its defaults: face, colour and background.
    FontFromMessage(font, Protobuf::FontSettings());
    EXPECT_EQ(font.face, L"Roboto");
    EXPECT_EQ(font.textColor, CColor::Black);
    EXPECT_EQ(font.background, CBackgroundSettings());
    Protobuf::FontSettings out;
    FontToMessage(font, out);
    // The serialized bytes must match exactly, so writing any field beyond what is expected fails
    // this.
    EXPECT_EQ(out.SerializeAsString(), std::string("\x0A\x06Roboto", 8));
    font.textColor = CColor::None;
    font.textColor.SetAlpha(3);
    out.Clear();
    FontToMessage(font, out);
    // The test expects no colour field for CColor::None with alpha 3.
    EXPECT_FALSE(out.has_color());
}

TEST(SettingsMessages, TabControlSettingsComeWholeFromTheirMessage)
{
    const CTabControlSettings defaults;
    EXPECT_EQ(defaults.tabPosition, CTabControlSettings::kPositionTop);
    EXPECT_EQ(defaults.activeTabFont.face, L"Arial");
    EXPECT_EQ(defaults.background.kind, 0);

    Protobuf::TabControlSettings message;
    message.set_tab_position(Protobuf::TabControlSettings::LEFT);
    message.set_tab_width(120);
    message.set_tab_height(-1);
    message.mutable_inactive_tab_font()->set_face_name("Liberation Sans");
    message.mutable_background()->set_style(BackgroundSettings::SOLID);
    message.mutable_background()->add_colors(0xFF);
    message.set_default_tab_id(3);
    message.set_default_tab_timeout_seconds(-5);
    CTabControlSettings settings;
    TabControlSettingsFromMessage(settings, message);
    EXPECT_EQ(settings.tabPosition, CTabControlSettings::kPositionLeft);
    EXPECT_EQ(settings.tabWidth, 120);
    // A negative tab height and a negative timeout are kept as sent.
    EXPECT_EQ(settings.tabHeight, -1);
    EXPECT_EQ(settings.inactiveTabFont.face, L"Liberation Sans");
    // An absent font reads as the message's default font.
    EXPECT_EQ(settings.activeTabFont.face, L"Roboto");
    EXPECT_EQ(settings.background.colors.size(), 1u);
    EXPECT_EQ(settings.defaultTabId, 3);
    EXPECT_EQ(settings.defaultTabTimeout, -5);

    const CTabControlSettings copy = settings;
    EXPECT_EQ(copy, settings);

    Protobuf::TabControlSettings back;
    TabControlSettingsToMessage(settings, back);
    CTabControlSettings again;
    TabControlSettingsFromMessage(again, back);
    EXPECT_EQ(again, settings);
    // The round trip must rebuild an equal object. The writer sets these three fields in back.
    EXPECT_TRUE(back.has_tab_width() && back.has_default_tab_id() && back.has_active_tab_font());
}

} // namespace
