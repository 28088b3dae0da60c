// The layer values seen, against a plain set: values around zero, at the ends of the range and in
// groups that pass from a sorted array to a bitmap; and how little a walk through 300 000 values
// leaves.

#include "MoxWIXO/Display/Regions/LayerValueSet.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <set>

namespace
{

using MoxWixo::CLayerValueSet;

TEST(LayerValueSet, HoldsWhatASetHolds)
{
    std::mt19937 random(6);
    CLayerValueSet values;
    std::set<std::int32_t> reference;
    auto insert = [&](std::int32_t value) { ASSERT_EQ(values.Insert(value), reference.insert(value).second) << value; };
    for (std::int32_t value : {0, -1, 1, INT_MIN, INT_MAX, INT_MIN + 1, INT_MAX - 1, 0, INT_MIN, 1 << 20, -(1 << 20)})
        insert(value);
    // 40 000 values in one group of 2^20 (past the array's 32 768: a bitmap), then values around
    // it and across the whole range.
    for (int i = 0; i < 40000; ++i)
        insert(std::int32_t(random() % 70000) * 13);
    for (int i = 0; i < 20000; ++i)
        insert(std::int32_t(random()));
    EXPECT_EQ(values.GetCount(), reference.size());
    for (int i = 0; i < 100000; ++i)
    {
        const auto value = std::int32_t(i % 2 ? random() : random() % 1000000);
        ASSERT_EQ(values.Contains(value), reference.count(value) != 0) << value;
    }
    for (std::int32_t value : reference)
        ASSERT_TRUE(values.Contains(value));
}

TEST(LayerValueSet, AValueCostsAFewBytesAtMost)
{
    // 300 000 values spread over the whole range, and as many close together.
    CLayerValueSet spread, close;
    for (std::int64_t i = 0; i < 300000; ++i)
    {
        spread.Insert(std::int32_t(INT_MIN + i * 14316));
        close.Insert(std::int32_t(i * 3));
    }
    EXPECT_EQ(spread.GetCount(), 300000u);
    EXPECT_LE(spread.GetBytes(), std::size_t(300000) * 8);
    EXPECT_LE(close.GetBytes(), std::size_t(128) << 10);
}

} // namespace
