/*
 * Unit tests of the window geometry and colour types: how rectangles combine, compare, move and
 * centre, how they saturate near the int limits, and how rounding, scaling and colour text behave.
 */
#include "window/Color.h"
#include "window/Rectangle.h"
#include "window/Scale.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace
{

CRectangle Sides(int l, int t, int r, int b)
{
    return CRectangle::FromSides(l, t, r, b);
}

TEST(CRectangle, UnionTreatsAllZeroAsNothing)
{
    // A default rectangle is all zeros; a union takes the other side whole when either side is all
    // zero.
    CRectangle r;
    r.Union(Sides(10, 10, 20, 20));
    EXPECT_EQ(r, Sides(10, 10, 20, 20));
    r.Union(CRectangle());
    EXPECT_EQ(r, Sides(10, 10, 20, 20));
    // Union takes the smaller left and top and the larger right and bottom: left -5, top 10, right
    // 20, bottom 40.
    r.Union(Sides(-5, 15, 12, 40));
    EXPECT_EQ(r, Sides(-5, 10, 20, 40));
}

TEST(CRectangle, IntersectionOfTouchingApartAndOverlapping)
{
    struct Case
    {
        CRectangle a, b, common;
        bool intersects;
    } cases[] = {
        {Sides(0, 0, 10, 10), Sides(10, 0, 20, 10), Sides(10, 0, 10, 10), true}, // touching edge
        {Sides(0, 0, 10, 10), Sides(11, 0, 20, 10), CRectangle(), false},        // apart
        {Sides(0, 0, 10, 10), Sides(5, 5, 20, 20), Sides(5, 5, 10, 10), true},
        {Sides(0, 0, 10, 10), Sides(2, 3, 4, 5), Sides(2, 3, 4, 5), true},
    };
    for (const auto& c : cases)
    {
        CRectangle r = c.a;
        r.Intersect(c.b);
        EXPECT_EQ(r, c.common);
        EXPECT_EQ(c.a.Intersects(c.b), c.intersects);
    }
}

TEST(CRectangle, ContainmentCountsRightAndBottomEdges)
{
    const CRectangle r = Sides(0, 0, 10, 10);
    // Right and bottom edges count as inside, so (10,10) is in and (11,5) is out.
    EXPECT_TRUE(r.Contains(10, 10));
    EXPECT_TRUE(r.Contains(0, 0));
    EXPECT_FALSE(r.Contains(11, 5));
    EXPECT_TRUE(r.Contains(Sides(2, 2, 10, 10)));
    EXPECT_FALSE(r.Contains(Sides(2, 2, 11, 10)));
}

TEST(CRectangle, SettersKeepOrMoveTheOtherSide)
{
    // The constructor takes x, y, width and height, so right is 10+30 and bottom is 20+40.
    CRectangle r(10, 20, 30, 40);
    EXPECT_EQ(r, Sides(10, 20, 40, 60));
    // SetX keeps the width, moving right to 30; SetHeight keeps the top.
    r.SetX(0);
    EXPECT_EQ(r, Sides(0, 20, 30, 60));
    r.SetHeight(5);
    EXPECT_EQ(r, Sides(0, 20, 30, 25));
    r.SetLocation(CPoint(-1, -2));
    EXPECT_EQ(r.GetSize(), CSize(30, 5));
    r.Offset(1, 2);
    EXPECT_EQ(r, Sides(0, 0, 30, 5));
}

TEST(CRectangle, CenteringUsesIntegerDivisionAndClampsAtZero)
{
    // The free space is halved with integer division: (10-3)/2 = 3.
    EXPECT_EQ(CRectangle(0, 0, 3, 3).CenteredIn(Sides(0, 0, 10, 10)), Sides(3, 3, 6, 6));
    // Wider than the target gives (10-30)/2 = -10, clamped to 0; the height still centres at
    // (10-4)/2 = 3.
    EXPECT_EQ(CRectangle(0, 0, 30, 4).CenteredIn(Sides(0, 0, 10, 10)), Sides(0, 3, 30, 7));
}

TEST(CRectangle, ServerSizedSumsSaturateInsteadOfWrapping)
{
    // INT_MAX-5+100 saturates to INT_MAX, and INT_MIN+1-100 to INT_MIN.
    const CRectangle r(INT_MAX - 5, INT_MIN + 1, 100, -100);
    EXPECT_EQ(r.right, INT_MAX);
    EXPECT_EQ(r.bottom, INT_MIN);
    EXPECT_EQ(Sides(INT_MIN, 0, INT_MAX, 0).GetWidth(), INT_MAX);
}

TEST(RoundHalfAway, HalvesGoAwayFromZero)
{
    struct Case
    {
        float in;
        int out;
    } cases[] = {{0.5f, 1}, {-0.5f, -1}, {1.49f, 1}, {-1.5f, -2}, {2.5f, 3}, {-2.5f, -3}, {0.0f, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(MoxWixo::RoundHalfAwayToInt(c.in), c.out) << c.in;
    // NaN gives 0, and values beyond the int range clamp to its ends.
    EXPECT_EQ(MoxWixo::RoundHalfAwayToInt(std::nanf("")), 0);
    EXPECT_EQ(MoxWixo::RoundHalfAwayToInt(1e20f), INT_MAX);
    EXPECT_EQ(MoxWixo::RoundHalfAwayToInt(-1e20f), INT_MIN);
}

TEST(CScale, ScalesEachSideAndRounds)
{
    const CScale scale(1.875f, 1.40625f);
    // 1024 × 1.875 = 1920 and 768 × 1.40625 = 1080.
    EXPECT_EQ(scale.ScaleRectangle(Sides(0, 0, 1024, 768)), Sides(0, 0, 1920, 1080));
    EXPECT_EQ(scale.ScaleRectangle(Sides(1, 1, 3, 3)), Sides(2, 1, 6, 4)); // 1.875→2, 1.40625→1, 5.625→6, 4.21875→4
    // -1.5 and 1.5 round away from zero to -2 and 2.
    EXPECT_EQ(CScale(0.5f, 0.5f).ScalePoint(CPoint(-3, 3)), CPoint(-2, 2));
}

TEST(CColor, ConstructionTextAndEquality)
{
    // The colour ref puts red in the low byte, while FromRgb and the text put red first.
    EXPECT_EQ(CColor(10, 0, 255).GetColorRef(), 0xFF000Au);
    EXPECT_EQ(CColor::FromRgb(0x0A00FF), CColor(10, 0, 255));
    EXPECT_EQ(CColor(10, 0, 255).ToText(), L"0x0a00ff");
    EXPECT_EQ(CColor(10, 0, 255).ToUpperText(), L"0x0A00FF");
    EXPECT_EQ(CColor::FromText(L"0x0a00ff"), CColor(10, 0, 255));
    EXPECT_EQ(CColor::FromText(L"0xab"), CColor(0xab, 0, 0));
    // Text without the 0x prefix parses as black, and "0x1g" parses as 0x1.
    EXPECT_EQ(CColor::FromText(L"ab0000"), CColor::Black);
    EXPECT_EQ(CColor::FromText(L"0x1g"), CColor(1, 0, 0));

    CColor noneA = CColor::MakeNone(), noneB = CColor::MakeNone();
    noneB.SetAlpha(3);
    // None colours are equal whatever their alpha, whereas alpha counts for other colours.
    EXPECT_EQ(noneA, noneB);
    EXPECT_NE(noneA, CColor::Black);
    CColor c = CColor::None;
    c.SetColorRef(0x123456);
    EXPECT_FALSE(c.IsNone());
    EXPECT_NE(CColor(1, 2, 3, 4), CColor(1, 2, 3));
}

} // namespace
