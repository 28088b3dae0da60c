// The dirty list: rectangles that overlap or touch merge, repeatedly, until none does; rectangles
// without area are not taken. Found by position, the merge must give exactly what comparing each
// new rectangle with every entry gave, and painting the list must give the pixels of a whole
// repaint.

#include "MoxWIXO/Display/Window/DirtyRectangleList.h"

#include "MoxWIXO/Display/Regions/Compositor.h"
#include "MoxWIXO/Display/Regions/ImageRegion.h"
#include "common/Saturate.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{

using MoxWixo::CDirtyRectangleList;

CRectangle R(int left, int top, int right, int bottom)
{
    return CRectangle::FromSides(left, top, right, bottom);
}

TEST(DirtyRectangleList, TouchingRectanglesBecomeOne)
{
    CDirtyRectangleList list;
    list.Add(R(0, 0, 10, 10));
    EXPECT_EQ(list.Add(R(10, 0, 20, 10)), R(0, 0, 20, 10));
    EXPECT_EQ(list.GetRectangles(), std::vector<CRectangle>{R(0, 0, 20, 10)});
}

TEST(DirtyRectangleList, ABridgeMergesBothSidesWhateverTheirOrder)
{
    for (bool swapped : {false, true})
    {
        CDirtyRectangleList list;
        list.Add(swapped ? R(30, 0, 40, 10) : R(0, 0, 10, 10));
        list.Add(swapped ? R(0, 0, 10, 10) : R(30, 0, 40, 10));
        list.Add(R(5, 0, 35, 10));
        EXPECT_EQ(list.GetRectangles(), std::vector<CRectangle>{R(0, 0, 40, 10)});
    }
}

TEST(DirtyRectangleList, AGrownRectangleTakesEntriesItMissedAtFirst)
{
    CDirtyRectangleList list;
    list.Add(R(0, 21, 10, 30)); // met only by the union below
    list.Add(R(12, 0, 20, 21));
    list.Add(R(200, 200, 210, 210));
    // Meets (12, 0, 20, 21) only; their union (5, 0, 20, 21) then touches the first entry.
    EXPECT_EQ(list.Add(R(5, 5, 18, 8)), R(0, 0, 20, 30));
    EXPECT_EQ(list.GetRectangles(), (std::vector<CRectangle>{R(200, 200, 210, 210), R(0, 0, 20, 30)}));
    list.Replace(R(0, 0, 1, 1));
    EXPECT_EQ(list.GetRectangles(), std::vector<CRectangle>{R(0, 0, 1, 1)});
    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
}

// Rectangles without area (no width, no height, inside out, all zero) are returned as they came
// and leave the list as it was, also where they touch an entry (which would otherwise grow).
TEST(DirtyRectangleList, RectanglesWithoutAreaAreNotTaken)
{
    const CRectangle empties[] = {R(10, 0, 10, 30), R(0, 10, 30, 10), R(20, 0, 12, 10),
                                  R(0, 0, 0, 0),    R(5, 40, 9, 35),  R(INT_MIN, INT_MIN, INT_MIN, INT_MAX)};
    for (const CRectangle& empty : empties)
    {
        CDirtyRectangleList list;
        list.Add(R(0, 0, 10, 10));
        EXPECT_EQ(list.Add(empty), empty);
        EXPECT_EQ(list.GetRectangles(), std::vector<CRectangle>{R(0, 0, 10, 10)}) << empty.left << "," << empty.top;
        list.Replace(empty);
        EXPECT_TRUE(list.IsEmpty());
    }
}

// The merge as it was: each new rectangle compared with every entry, pass after pass (rectangles
// without area left out).
std::vector<CRectangle> ReferenceAdd(std::vector<CRectangle>& list, const CRectangle& rectangle, CRectangle* merged)
{
    *merged = rectangle;
    if (rectangle.GetWidth() <= 0 || rectangle.GetHeight() <= 0)
        return list;
    for (bool took = true; took && !list.empty();)
    {
        took = false;
        auto kept = std::remove_if(list.begin(), list.end(), [&](const CRectangle& entry) {
            if (!merged->Intersects(entry))
                return false;
            merged->Union(entry);
            took = true;
            return true;
        });
        list.erase(kept, list.end());
    }
    list.push_back(*merged);
    return list;
}

TEST(DirtyRectangleList, RectanglesWhoseCommonPartIsTheOriginAloneStayApart)
{
    // Their common part (0, 0, 0, 0) is all zero, which counts as none; elsewhere a common corner
    // merges.
    CDirtyRectangleList list;
    list.Add(R(-5, -5, 0, 0));
    EXPECT_EQ(list.Add(R(0, 0, 5, 5)), R(0, 0, 5, 5));
    EXPECT_EQ(list.GetRectangles().size(), 2u);
    list.Add(R(5, 5, 9, 9));
    EXPECT_EQ(list.GetRectangles(), (std::vector<CRectangle>{R(-5, -5, 0, 0), R(0, 0, 9, 9)}));
}

// Sequences of rectangles of several kinds: small ones scattered (few meet), a grid of squares one
// unit apart with bridges laid later, large ones over many, rectangles about the origin (where two
// rectangles meeting in the single point (0, 0) do not meet), and sides at the ends of the range.
TEST(DirtyRectangleList, MergesAsComparingWithEveryEntryDid)
{
    std::mt19937 random(40);
    auto between = [&](int low, int high) { return low + int(random() % unsigned(high - low + 1)); };
    using Maker = CRectangle (*)(decltype(between)&);
    const Maker kinds[] = {
        [](decltype(between)& at) {
            const int x = at(0, 1900), y = at(0, 1060);
            return R(x, y, x + at(1, 12), y + at(1, 12));
        },
        [](decltype(between)& at) {
            const int x = at(0, 60) * 9, y = at(0, 40) * 9;
            return at(0, 9) != 0 ? R(x, y, x + 8, y + 8) : R(x + 7, y, x + 10, y + 8);
        },
        [](decltype(between)& at) {
            const int x = at(-200, 1800), y = at(-200, 1000);
            return R(x, y, x + at(0, 400), y + at(0, 300));
        },
        [](decltype(between)& at) {
            const int x = at(-6, 2), y = at(-6, 2);
            return R(x, y, x + at(0, 6), y + at(0, 6));
        },
        [](decltype(between)& at) {
            const int x = at(0, 3) == 0 ? INT_MIN : INT_MAX - at(0, 50), y = at(0, 50);
            return R(x, y, SaturatedAdd(x, at(0, 40)), y + at(0, 20));
        },
    };
    for (const Maker kind : kinds)
        for (int sequence = 0; sequence < 4; ++sequence)
        {
            CDirtyRectangleList list;
            std::vector<CRectangle> reference;
            const int count = sequence == 0 ? 3000 : 400;
            for (int i = 0; i < count; ++i)
            {
                const CRectangle rectangle = kind(between);
                CRectangle expected;
                ReferenceAdd(reference, rectangle, &expected);
                ASSERT_EQ(list.Add(rectangle), expected) << i;
                ASSERT_EQ(list.GetRectangles(), reference) << i;
            }
        }
}

// 1 500 boxes of 1 to 9 units, some touching, some on one another, some without area, in three
// layers over a ground; each round recolours, moves, re-layers or removes a few hundred of them.
// What the dirty list holds, each rectangle painted as the window paints it, must leave the screen
// as painting everything anew does.
TEST(DirtyRectangleList, PaintingItGivesThePixelsOfAWholeRepaint)
{
    constexpr int kWidth = 480, kHeight = 320;
    using namespace MoxWixo;
    std::mt19937 random(4);
    auto between = [&](int low, int high) { return low + int(random() % unsigned(high - low + 1)); };
    auto fill = [&] {
        CBackgroundSettings settings;
        settings.kind = CBackgroundSettings::kSolid;
        settings.alpha = between(0, 3) == 0 ? 120 : 255;
        settings.colors = {CColor(std::uint8_t(between(0, 255)), std::uint8_t(between(0, 255)), 90)};
        return settings;
    };
    auto place = [&] {
        const int x = between(-4, kWidth), y = between(-4, kHeight);
        return CRectangle(x, y, between(0, 9), between(0, 9));
    };
    CCompositor compositor(1, CRectangle(0, 0, kWidth, kHeight), 0, CScale(1.0f, 1.0f), CScale(1.0f, 1.0f));
    CDirtyRectangleList dirty;
    compositor.AddInvalidatedHandler(CCompositor::InvalidatedHandler(
        [&dirty](void*, CCompositor::InvalidatedEventArgs* args) { dirty.Add(args->GetRectangle()); }));
    ASSERT_TRUE(
        compositor.AddRegion(std::make_unique<CImageRegion>(0, 0, CRectangle(0, 0, kWidth, kHeight), fill(), true)));
    for (int id = 1; id <= 1500; ++id)
        ASSERT_TRUE(compositor.AddRegion(std::make_unique<CImageRegion>(id, between(0, 2), place(), fill(), true)));

    auto paper = [&] {
        auto bitmap = Platform::Bitmap::Create(kWidth, kHeight);
        std::memset(bitmap->Pixels(), 0, std::size_t(kWidth) * kHeight * 4);
        return bitmap;
    };
    std::shared_ptr<Platform::Bitmap> screen = paper();
    Platform::DeviceContext screenContext;
    screenContext.SelectBitmap(screen);
    for (int round = 0; round < 6; ++round)
    {
        if (round > 0)
            for (int change = 0; change < 300; ++change)
            {
                const int id = between(1, 1500);
                switch (between(0, 3))
                {
                case 0:
                    compositor.RemoveRegion(id);
                    compositor.AddRegion(std::make_unique<CImageRegion>(id, between(0, 2), place(), fill(), true));
                    break;
                case 1:
                    compositor.UpdateRegion(id, place(), between(0, 2));
                    break;
                case 2:
                    compositor.UpdateRegion(id, CRectangle(between(0, kWidth), between(0, kHeight), 3, 3), 1);
                    break;
                default:
                    compositor.RemoveRegion(id);
                    break;
                }
            }
        // Each rectangle black, then painted, as the window does.
        for (const CRectangle& rectangle : dirty.GetRectangles())
        {
            CRectangle inside = rectangle;
            inside.Intersect(CRectangle(0, 0, kWidth, kHeight));
            if (inside.GetWidth() > 0 && inside.GetHeight() > 0)
                for (int y = inside.top; y < inside.bottom; ++y)
                    std::fill_n(screen->Row(y) + inside.left, inside.GetWidth(), 0xFF000000u);
            compositor.Paint(screenContext, rectangle);
        }
        dirty.Clear();
        // Everything anew: black, then every region in painting order, found without the index.
        std::shared_ptr<Platform::Bitmap> whole = paper();
        for (int y = 0; y < kHeight; ++y)
            std::fill_n(whole->Row(y), kWidth, 0xFF000000u);
        Platform::DeviceContext wholeContext;
        wholeContext.SelectBitmap(whole);
        for (const CRegion* region : compositor.GetRegions())
            const_cast<CRegion*>(region)->Draw(wholeContext, CRectangle(0, 0, kWidth, kHeight), 0, 0, 1.0f, 1.0f);
        for (int y = 0; y < kHeight; ++y)
            ASSERT_EQ(std::memcmp(screen->Row(y), whole->Row(y), std::size_t(kWidth) * 4), 0)
                << "round " << round << ", row " << y;
    }
}

} // namespace
