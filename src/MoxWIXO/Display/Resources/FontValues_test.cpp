/*
 * Tests the value types of fonts and layout: side insets that clamp at the far edge, background
 * and font-colour copies where a null source changes nothing, the differing backgrounds of the two
 * colour constructors, font defaults and clones, and moves that keep the colour-stop buffer.
 */
#include "MoxWIXO/Display/Resources/SideSizes.h"
#include "MoxWIXO/Display/Resources/XmlFont.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

using namespace MoxWixo;

namespace
{

TEST(CSideSizes, InsetNeverTurnsTheRectangleInsideOut)
{
    const CSideSizes sides(2, 3, 4, 5);
    // Sides are left 2, right 3, top 4, bottom 5, so the edges become 0+2=2, 20-3=17, 0+4=4 and
    // 20-5=15.
    EXPECT_EQ(sides.Inset(CRectangle::FromSides(0, 0, 20, 20)), CRectangle::FromSides(2, 4, 17, 15));
    // Width 4-2-3 is -1, so the right edge collapses onto the new left edge 2; height 8-4-5 is -1,
    // so the bottom collapses onto the top edge 4.
    EXPECT_EQ(sides.Inset(CRectangle::FromSides(0, 0, 4, 8)), CRectangle::FromSides(2, 4, 2, 4));
    // The shifted left edge 2 passes the right edge 1, so it clamps to 1 and the rectangle becomes
    // empty at 1,1.
    EXPECT_EQ(sides.Inset(CRectangle::FromSides(0, 0, 1, 1)), CRectangle::FromSides(1, 1, 1, 1));
    // Outset subtracts left and top and adds right and bottom with no clamping: 0-2, 0-4, 1+3 and
    // 1+5.
    EXPECT_EQ(sides.Outset(CRectangle::FromSides(0, 0, 1, 1)), CRectangle::FromSides(-2, -4, 4, 6));
    EXPECT_TRUE(CSideSizes().IsZero());
}

TEST(CBackgroundSettings, ConstructionCopyAndEquality)
{
    CBackgroundSettings solid(CColor::Red);
    EXPECT_EQ(solid.kind, CBackgroundSettings::kSolid);
    EXPECT_EQ(solid.alpha, 96);
    CBackgroundSettings copy;
    copy.Copy(nullptr);
    EXPECT_EQ(copy, CBackgroundSettings());
    copy.Copy(&solid);
    EXPECT_EQ(copy, solid);
    // Equality compares the colour stops too, so one extra stop makes the two differ.
    copy.colors.push_back(CColor::Blue);
    EXPECT_NE(copy, solid);
}

TEST(CXmlFontColor, ConstructorsDifferInTheirBackground)
{
    const CXmlFontColor byDefault;
    EXPECT_EQ(byDefault.background.kind, CBackgroundSettings::kSolid);
    ASSERT_EQ(byDefault.background.colors.size(), 1u);
    EXPECT_EQ(byDefault.background.colors[0], CColor::White);

    // The pointer constructor with null gives no background at all and black text, unlike the
    // default constructor's white solid fill.
    const CXmlFontColor fromNull(static_cast<const CXmlFontColor*>(nullptr));
    EXPECT_EQ(fromNull.background.kind, CBackgroundSettings::kNone);
    EXPECT_TRUE(fromNull.background.colors.empty());
    EXPECT_EQ(fromNull.textColor, CColor::Black);
}

TEST(CXmlFontColor, CopyCarriesFlagAndExtraColour)
{
    CXmlFontColor source(CColor::Red, CColor::Green);
    source.noTextColor = true;
    source.rdsColor = CXmlRdsColor(1, 2, true);
    CXmlFontColor target;
    target.Copy(&source);
    EXPECT_EQ(target, source);
    // With noTextColor set, GetTextColor reports None whatever textColor holds.
    EXPECT_EQ(target.GetTextColor(), CColor::None);
    // Copying from null leaves everything as the previous copy set it.
    target.Copy(nullptr);
    EXPECT_EQ(target, source);
}

TEST(CXmlFontColor, Invisibility)
{
    // Text in the same colour as its background counts as invisible.
    CXmlFontColor blackOnBlack(CColor::Black, CColor::Black);
    EXPECT_TRUE(blackOnBlack.IsInvisible());
    CXmlFontColor flagged(static_cast<const CXmlFontColor*>(nullptr));
    flagged.noTextColor = true;
    EXPECT_TRUE(flagged.IsInvisible());
    EXPECT_FALSE(CXmlFontColor().IsInvisible());
}

TEST(CXmlFont, DefaultsCopiesAndClones)
{
    EXPECT_EQ(CXmlFont::GetDefaultFont().face, L"Arial");
    EXPECT_EQ(CXmlFont::GetDefaultFont().size, 12);
    const CXmlFont twoColours(CColor::Red, CColor::Blue);
    EXPECT_EQ(twoColours.face, L"Open Sans");
    EXPECT_EQ(twoColours.size, 14);

    CXmlFont bold(L"Roboto", 20, kFontStyleBold | kFontStyleUnderline, CColor::White, CColor::Black);
    CXmlFont target;
    // The cast selects the base class's Copy, so the face, size and style keep the target's
    // defaults and IsSameFont answers false.
    target.Copy(static_cast<const CXmlFontColor*>(&bold)); // colour part only
    EXPECT_FALSE(target.IsSameFont(bold));
    EXPECT_EQ(target.textColor, CColor::White);
    target.Copy(&bold);
    EXPECT_EQ(target, bold);

    // Clone returns the base type; the dynamic_cast checks that the object made is really a
    // CXmlFont.
    std::unique_ptr<CXmlFontColor> clone = bold.Clone();
    auto* asFont = dynamic_cast<CXmlFont*>(clone.get());
    ASSERT_NE(asFont, nullptr);
    EXPECT_EQ(*asFont, bold);
}

// Moves hand over the face and the colour stops instead of copying them; none can throw, so
// containers of these move them too.
static_assert(std::is_nothrow_move_constructible_v<CBackgroundSettings> &&
              std::is_nothrow_move_assignable_v<CBackgroundSettings>);
static_assert(std::is_nothrow_move_constructible_v<CXmlFontColor> && std::is_nothrow_move_assignable_v<CXmlFontColor>);
static_assert(std::is_nothrow_move_constructible_v<CXmlFont> && std::is_nothrow_move_assignable_v<CXmlFont>);

TEST(CXmlFont, MovesTakeTheStopsAlong)
{
    CXmlFont font(L"A face name longer than any short string", 20, kFontStyleBold, CColor::White, CColor::Black);
    const CXmlFont copy = font;
    // The stop buffer's address is taken before moving; move construction and then move assignment
    // must each hand over that same buffer.
    const CColor* stops = font.background.colors.data();
    CXmlFont moved(std::move(font));
    EXPECT_EQ(moved, copy);
    EXPECT_EQ(moved.background.colors.data(), stops);
    CXmlFont assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned, copy);
    EXPECT_EQ(assigned.background.colors.data(), stops);
}

} // namespace
