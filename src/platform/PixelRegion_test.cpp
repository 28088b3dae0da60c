// Pixel regions against a plain model, a set of pixels of a small grid: unions, differences and
// intersections of random rectangles hold exactly the model's pixels, in rectangles that do not
// overlap; Meets tells none, part or all; copies and moves keep their pixels apart; huge
// rectangles are held to the range pixman can keep.
#include "platform/PixelRegion.h"

#include <gtest/gtest.h>

#include <bitset>
#include <climits>
#include <random>
#include <utility>

namespace Platform
{
namespace
{

constexpr int kSide = 48;
using Model = std::bitset<kSide * kSide>;

Model Pixels(const Rect& rect)
{
    Model model;
    for (int y = std::max(rect.top, 0); y < std::min(rect.bottom, kSide); ++y)
        for (int x = std::max(rect.left, 0); x < std::min(rect.right, kSide); ++x)
            model.set(std::size_t(y * kSide + x));
    return model;
}

// The region's pixels, checking that its rectangles do not overlap and lie within its extents.
Model Pixels(const PixelRegion& region)
{
    Model model;
    const Rect extents = region.Extents();
    std::size_t area = 0;
    for (std::size_t i = 0; i < region.Count(); ++i)
    {
        const Rect r = region.At(i);
        EXPECT_TRUE(r.left >= extents.left && r.top >= extents.top && r.right <= extents.right &&
                    r.bottom <= extents.bottom);
        const Model part = Pixels(r);
        EXPECT_TRUE((model & part).none()) << "rectangles overlap";
        model |= part;
        area += std::size_t(r.right - r.left) * std::size_t(r.bottom - r.top);
    }
    EXPECT_EQ(area, model.count());
    return model;
}

Rect RandomRect(std::mt19937& random)
{
    const int left = int(random() % (kSide - 20)), top = int(random() % (kSide - 20));
    return Rect{left, top, left + 1 + int(random() % 20), top + 1 + int(random() % 20)};
}

TEST(PixelRegion, OperationsHoldExactlyTheModelsPixels)
{
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round)
    {
        PixelRegion region, other;
        Model model, otherModel;
        for (int i = 0; i < 6; ++i)
        {
            const Rect a = RandomRect(random), b = RandomRect(random);
            region.Add(a);
            model |= Pixels(a);
            other.Add(b);
            otherModel |= Pixels(b);
        }
        ASSERT_EQ(Pixels(region), model);
        const Rect probe = RandomRect(random);
        const Model inProbe = model & Pixels(probe);
        const PixelRegion::Overlap expected = inProbe.none()             ? PixelRegion::Overlap::None
                                              : inProbe == Pixels(probe) ? PixelRegion::Overlap::All
                                                                         : PixelRegion::Overlap::Part;
        EXPECT_EQ(region.Meets(probe), expected);

        PixelRegion difference = region;
        difference.Subtract(other);
        EXPECT_EQ(Pixels(difference), model & ~otherModel);
        PixelRegion common = region;
        common.Intersect(other);
        EXPECT_EQ(Pixels(common), model & otherModel);
        PixelRegion clipped = region;
        clipped.Intersect(probe);
        EXPECT_EQ(Pixels(clipped), inProbe);
        PixelRegion joined = difference;
        joined.Add(other);
        EXPECT_EQ(Pixels(joined), model | otherModel);
        EXPECT_EQ(Pixels(region), model); // the copies took none of its pixels

        PixelRegion moved = std::move(joined);
        EXPECT_EQ(Pixels(moved), model | otherModel);
        EXPECT_TRUE(joined.IsEmpty());
        joined = std::move(moved);
        EXPECT_EQ(Pixels(joined), model | otherModel);
    }
}

TEST(PixelRegion, EmptyAndHugeRectangles)
{
    PixelRegion region(Rect{5, 5, 5, 9});
    EXPECT_TRUE(region.IsEmpty());
    EXPECT_EQ(region.Extents(), Rect{});
    region.Add(Rect{3, 3, 1, 1}); // inverted: nothing
    EXPECT_TRUE(region.IsEmpty());
    EXPECT_EQ(region.Meets(Rect{0, 0, 10, 10}), PixelRegion::Overlap::None);

    region.Add(Rect{INT_MIN, INT_MIN, INT_MAX, INT_MAX});
    const Rect extents = region.Extents();
    EXPECT_EQ(extents, (Rect{-(1 << 29), -(1 << 29), 1 << 29, 1 << 29}));
    EXPECT_EQ(region.Meets(Rect{-100, -100, 1920, 1080}), PixelRegion::Overlap::All);
    region.Subtract(PixelRegion(Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(region.Meets(Rect{-100, -100, 1920, 1080}), PixelRegion::Overlap::Part);
    EXPECT_EQ(region.Meets(Rect{10, 10, 20, 20}), PixelRegion::Overlap::None);
    region.Intersect(Rect{10, 10, 10, 20});
    EXPECT_TRUE(region.IsEmpty());
}

} // namespace
} // namespace Platform
