// The dirty list: rectangles that overlap or touch merge, repeatedly, until none does.

#include "MoxWIXO/Display/Window/DirtyRectangleList.h"

#include <gtest/gtest.h>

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

} // namespace
