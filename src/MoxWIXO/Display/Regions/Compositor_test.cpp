// The compositor's regions by layer and id, their scaling and invalidations, painting in layer
// order into a clip (with what lies outside it or under an opaque region left out, pixel for pixel
// the same as painting everything), timers and hit tests.

#include "MoxWIXO/Display/Regions/Compositor.h"

#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/Display/Regions/CompositorLayoutManager.h"
#include "MoxWIXO/Display/Regions/ImageRegion.h"
#include "MoxWIXO/Display/Regions/TimerRegion.h"
#include "platform/Bitmap.h"
#include "platform/HeapCountTestSupport.h"
#include "platform/ResidentSetTestSupport.h"
#include "platform/Sanitizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace MoxWixo;

constexpr std::int32_t kCompositorWidth = 200, kCompositorHeight = 120;

CBackgroundSettings CompositorSolid(CColor color, std::int32_t alpha = 255)
{
    CBackgroundSettings fill;
    fill.kind = CBackgroundSettings::kSolid;
    fill.alpha = alpha;
    fill.colors = {color};
    return fill;
}

std::unique_ptr<CImageRegion> CompositorBox(std::int32_t id, std::int32_t layer, const CRectangle& bounds,
                                            const CBackgroundSettings& fill = CompositorSolid(CColor::Red))
{
    return std::make_unique<CImageRegion>(id, layer, bounds, fill, true);
}

struct CompositorCanvas
{
    CompositorCanvas()
    {
        bitmap = Platform::Bitmap::Create(kCompositorWidth, kCompositorHeight);
        dc.SelectBitmap(bitmap);
    }
    std::uint32_t At(int x, int y) const { return bitmap->Row(y)[x]; }
    bool operator==(const CompositorCanvas& other) const
    {
        for (int y = 0; y < kCompositorHeight; ++y)
            for (int x = 0; x < kCompositorWidth; ++x)
                if (At(x, y) != other.At(x, y))
                    return false;
        return true;
    }
    std::shared_ptr<Platform::Bitmap> bitmap;
    Platform::DeviceContext dc;
};

// Records every rectangle the compositor raises.
struct Invalidations
{
    explicit Invalidations(CCompositor& compositor)
    {
        compositor.AddInvalidatedHandler(CCompositor::InvalidatedHandler(
            [this](void*, CCompositor::InvalidatedEventArgs* args) { rectangles.push_back(args->GetRectangle()); }));
    }
    std::vector<CRectangle> Take() { return std::exchange(rectangles, {}); }
    std::vector<CRectangle> rectangles;
};

CCompositor Make(const CRectangle& bounds = CRectangle(0, 0, kCompositorWidth, kCompositorHeight),
                 CScale scale = CScale(1.0f, 1.0f))
{
    return CCompositor(1, bounds, 0, CScale(1.0f, 1.0f), scale);
}

TEST(Compositor, ALayerHoldsOneRegionOfAnIdAndRemovingTakesTheLowestLayerFirst)
{
    CCompositor compositor = Make();
    EXPECT_FALSE(compositor.AddRegion(nullptr));
    ASSERT_TRUE(compositor.AddRegion(CompositorBox(5, 3, CRectangle(0, 0, 10, 10))));
    EXPECT_FALSE(compositor.AddRegion(CompositorBox(5, 3, CRectangle(20, 0, 10, 10))));
    ASSERT_TRUE(compositor.AddRegion(CompositorBox(5, 1, CRectangle(40, 0, 10, 10))));
    EXPECT_EQ(compositor.GetRegionCount(), 2u);
    EXPECT_EQ(compositor.FindRegion(5)->GetZOrder(), 1);
    EXPECT_TRUE(compositor.RemoveRegion(5));
    EXPECT_EQ(compositor.FindRegion(5)->GetZOrder(), 3);
    EXPECT_TRUE(compositor.RemoveRegion(5));
    EXPECT_FALSE(compositor.RemoveRegion(5));
    EXPECT_FALSE(compositor.UpdateRegion(5, CRectangle(0, 0, 1, 1), 0));
    EXPECT_EQ(compositor.FindRegion(5), nullptr);
}

TEST(Compositor, ItsOwnScaleMultipliesRegionsAndInvalidationsAddItsCorner)
{
    CCompositor compositor = Make(CRectangle(100, 50, 300, 200), CScale(2.0f, 2.0f));
    Invalidations seen(compositor);
    ASSERT_TRUE(compositor.AddRegion(CompositorBox(1, 0, CRectangle::FromSides(10, 10, 20, 20))));
    EXPECT_EQ(compositor.FindRegion(1)->GetBounds(), CRectangle::FromSides(20, 20, 40, 40));
    EXPECT_EQ(seen.Take(), std::vector<CRectangle>{CRectangle::FromSides(120, 70, 140, 90)});
    ASSERT_TRUE(compositor.UpdateRegion(1, CRectangle::FromSides(15, 10, 25, 20), 0));
    EXPECT_EQ(compositor.FindRegion(1)->GetBounds(), CRectangle::FromSides(30, 20, 50, 40));
    EXPECT_EQ(seen.Take(), (std::vector<CRectangle>{CRectangle::FromSides(120, 70, 140, 90),
                                                    CRectangle::FromSides(130, 70, 150, 90)}));
    EXPECT_TRUE(compositor.RemoveRegion(1));
    EXPECT_EQ(seen.Take(), std::vector<CRectangle>{CRectangle::FromSides(130, 70, 150, 90)});
    compositor.SetScale(1.5f, 1.0f);
    EXPECT_EQ(seen.Take(), std::vector<CRectangle>{CRectangle(100, 50, 300, 200)});
    EXPECT_EQ(compositor.GetScaledBounds(), CRectangle::FromSides(150, 50, 600, 250));
}

TEST(Compositor, ARegionMovedToAnotherLayerPaintsThereAndInvalidatesWhatChanged)
{
    CCompositor compositor = Make();
    ASSERT_TRUE(compositor.AddRegion(CompositorBox(1, 0, CRectangle(0, 0, 50, 50), CompositorSolid(CColor::Red))));
    ASSERT_TRUE(compositor.AddRegion(CompositorBox(2, 1, CRectangle(25, 0, 50, 50), CompositorSolid(CColor::Blue))));
    Invalidations seen(compositor);
    CompositorCanvas canvas;
    compositor.Paint(canvas.dc, CRectangle(0, 0, kCompositorWidth, kCompositorHeight));
    EXPECT_EQ(canvas.At(30, 10), 0xFF0000FFu); // blue on top

    // A new layer, same bounds: painted above the other, its rectangle invalidated once and
    // rebuilt. The emptied layer 0 is let go.
    ASSERT_TRUE(compositor.UpdateRegion(1, CRectangle(0, 0, 50, 50), 2));
    EXPECT_EQ(seen.Take(), std::vector<CRectangle>{CRectangle(0, 0, 50, 50)});
    EXPECT_EQ(compositor.GetRegionsToUpdate(), std::vector<std::int32_t>{1});
    EXPECT_EQ(compositor.GetLayerCount(), 2u);
    compositor.Paint(canvas.dc, CRectangle(0, 0, kCompositorWidth, kCompositorHeight));
    EXPECT_EQ(canvas.At(30, 10), 0xFFFF0000u);
    EXPECT_EQ(compositor.RegionAt(30, 10)->GetId(), 1);

    // New bounds: the old and the new rectangle, and a rebuild.
    ASSERT_TRUE(compositor.UpdateRegion(1, CRectangle(10, 0, 50, 50), 2));
    EXPECT_EQ(seen.Take(), (std::vector<CRectangle>{CRectangle(0, 0, 50, 50), CRectangle(10, 0, 50, 50)}));
    EXPECT_EQ(compositor.GetRegionsToUpdate(), std::vector<std::int32_t>{1});

    // Neither changed: rebuilt and repainted all the same (what it draws may have changed).
    compositor.Paint(canvas.dc, CRectangle(0, 0, kCompositorWidth, kCompositorHeight));
    ASSERT_TRUE(compositor.UpdateRegion(1, CRectangle(10, 0, 50, 50), 2));
    EXPECT_EQ(seen.Take(), std::vector<CRectangle>{CRectangle(10, 0, 50, 50)});
    EXPECT_EQ(compositor.GetRegionsToUpdate(), std::vector<std::int32_t>{1});
}

// A server that gives its elements ever new z values leaves one layer map behind, not one per value;
// RegionAtLayer still compares with the number of layers that ever held a region.
TEST(Compositor, EmptiedLayersAreLetGo)
{
    CCompositor compositor = Make();
    ASSERT_TRUE(compositor.AddRegion(CompositorBox(1, 1, CRectangle(0, 0, 50, 50))));
    for (std::int32_t z = 2; z <= 100000; ++z)
        ASSERT_TRUE(compositor.UpdateRegion(1, CRectangle(0, 0, 50, 50), z));
    EXPECT_EQ(compositor.GetLayerCount(), 1u);
    EXPECT_EQ(compositor.FindRegion(1)->GetZOrder(), 100000);
    EXPECT_EQ(compositor.RegionAt(10, 10)->GetId(), 1);
    EXPECT_EQ(compositor.RegionAtLayer(10, 10, 99999), nullptr); // 100 000 layers seen, 100 000 not below
    ASSERT_TRUE(compositor.UpdateRegion(1, CRectangle(0, 0, 50, 50), 7));
    EXPECT_EQ(compositor.RegionAtLayer(10, 10, 7)->GetId(), 1);
    EXPECT_TRUE(compositor.RemoveRegion(1));
    EXPECT_EQ(compositor.GetLayerCount(), 0u);

    // Layers counted as the maps a compositor that keeps them would hold: each value once.
    CCompositor counted = Make();
    ASSERT_TRUE(counted.AddRegion(CompositorBox(1, 5, CRectangle(0, 0, 10, 10))));
    ASSERT_TRUE(counted.AddRegion(CompositorBox(2, 3, CRectangle(0, 0, 10, 10))));
    EXPECT_TRUE(counted.RemoveRegion(2));
    ASSERT_TRUE(counted.AddRegion(CompositorBox(2, 3, CRectangle(0, 0, 10, 10)))); // layer 3 again
    ASSERT_TRUE(counted.AddRegion(CompositorBox(3, 4, CRectangle(0, 0, 10, 10)))); // joins 3 and 5
    ASSERT_TRUE(counted.AddRegion(CompositorBox(4, 0, CRectangle(0, 0, 10, 10))));
    ASSERT_TRUE(counted.AddRegion(CompositorBox(5, 1, CRectangle(0, 0, 10, 10))));
    EXPECT_TRUE(counted.RemoveRegion(1));
    // Five layer values seen: 0, 1, 3, 4, 5; layer 4 is below five, layer 5 is not.
    EXPECT_EQ(counted.RegionAtLayer(5, 5, 4)->GetId(), 3);
    EXPECT_EQ(counted.RegionAtLayer(5, 5, 5), nullptr);
    EXPECT_EQ(counted.GetLayerCount(), 4u);
}

// The compositor as first described: a map per layer value that ever held a region, never let go,
// their number what RegionAtLayer compares with; the lowest layer first where an id is looked for;
// hit tests from the highest layer down, ascending id within one.
struct LayerModel
{
    struct Held
    {
        CRectangle bounds;
    };
    std::map<std::int32_t, std::map<std::int32_t, Held>> layers;

    std::map<std::int32_t, Held>* lowestWith(std::int32_t id)
    {
        for (auto& [layer, regions] : layers)
            if (regions.count(id) != 0)
                return &regions;
        return nullptr;
    }
    bool Add(std::int32_t id, std::int32_t layer, const CRectangle& bounds)
    {
        return layers[layer].emplace(id, Held{bounds}).second;
    }
    bool Remove(std::int32_t id)
    {
        auto* regions = lowestWith(id);
        return regions && regions->erase(id) == 1;
    }
    bool Update(std::int32_t id, const CRectangle& bounds, std::int32_t layer)
    {
        auto* regions = lowestWith(id);
        if (!regions)
            return false;
        Held held = (*regions)[id];
        held.bounds = bounds;
        auto& target = layers[layer];
        if (&target != regions && target.count(id) == 0)
        {
            regions->erase(id);
            target.emplace(id, held);
        }
        else
            (*regions)[id] = held;
        return true;
    }
    // (id, layer) of the region found, or (−1, −1).
    std::pair<std::int32_t, std::int32_t> At(std::int32_t x, std::int32_t y) const
    {
        for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer)
            for (const auto& [id, held] : layer->second)
                if (held.bounds.Contains(x, y))
                    return {id, layer->first};
        return {-1, -1};
    }
    std::pair<std::int32_t, std::int32_t> AtLayer(std::int32_t x, std::int32_t y, std::int32_t layer) const
    {
        if (layer < 0 || std::size_t(layer) >= layers.size())
            return {-1, -1};
        auto found = layers.find(layer);
        if (found == layers.end())
            return {-1, -1};
        for (const auto& [id, held] : found->second)
            if (held.bounds.Contains(x, y))
                return {id, layer};
        return {-1, -1};
    }
    // (id, layer) and bounds of the region an id finds: the one in the lowest layer holding it.
    std::pair<std::pair<std::int32_t, std::int32_t>, CRectangle> Find(std::int32_t id) const
    {
        for (const auto& [layer, regions] : layers)
            if (auto found = regions.find(id); found != regions.end())
                return {{id, layer}, found->second.bounds};
        return {{-1, -1}, CRectangle()};
    }
    // (id, layer) of every region in painting order: ascending layer, then ascending id.
    std::vector<std::pair<std::int32_t, std::int32_t>> PaintOrder() const
    {
        std::vector<std::pair<std::int32_t, std::int32_t>> order;
        for (const auto& [layer, regions] : layers)
            for (const auto& [id, held] : regions)
                order.emplace_back(id, layer);
        return order;
    }
    std::size_t HeldLayers() const
    {
        return std::size_t(
            std::count_if(layers.begin(), layers.end(), [](const auto& l) { return !l.second.empty(); }));
    }
};

std::pair<std::int32_t, std::int32_t> Key(const CRegion* region)
{
    return region ? std::make_pair(region->GetId(), region->GetZOrder()) : std::make_pair(-1, -1);
}

// Regions come, go, move and change layer (to values seen before, new ones, far ones and negative
// ones; ids shared between layers; bounds that overlap, touch, hold no area or lie inside out);
// the compositor lets emptied layers go, and its hit tests, RegionAtLayer, the region an id finds
// (the one in the lowest layer holding it) and the painting order answer as the compositor that
// keeps every layer map. Runs of few ids share them between layers often; the run of many has
// thousands of regions, most of them each in a layer of its own.
TEST(Compositor, AnswersAsOneThatKeepsEveryLayerDoes)
{
    struct Run
    {
        int seed, ids, steps;
    };
    for (const Run& run : {Run{6, 60, 3000}, Run{7, 60, 3000}, Run{8, 60, 3000}, Run{9, 2000, 12000}})
    {
        SCOPED_TRACE(run.seed);
        std::mt19937 random(run.seed);
        auto between = [&](int low, int high) { return low + int(random() % unsigned(high - low + 1)); };
        // Mostly every third value up to 90: the layers held lie both below and above the number of
        // values seen, which grows as new ones come.
        auto layer = [&] {
            switch (between(0, 19))
            {
            case 0:
                return between(-3, -1);
            case 1:
                return between(0, 1) ? INT32_MAX - between(0, 2) : INT32_MIN + between(0, 2);
            case 2:
                return between(100, 60000);
            default:
                return 3 * between(0, 30);
            }
        };
        auto place = [&] {
            const int x = between(-5, 80), y = between(-5, 80);
            return CRectangle::FromSides(x, y, x + between(-1, 25), y + between(-1, 25));
        };
        CCompositor compositor = Make();
        LayerModel model;
        for (int step = 0; step < run.steps; ++step)
        {
            const std::int32_t id = between(1, run.ids);
            // The run of many ids mostly adds at first, so that it holds thousands of regions.
            const int action =
                run.ids > 100 && step < run.steps / 2 ? between(0, 1) ? 0 : between(1, 3) : between(0, 3);
            switch (action)
            {
            case 0:
            {
                const std::int32_t z = run.ids > 100 && between(0, 1) ? between(100, 2100) : layer();
                const CRectangle bounds = place();
                ASSERT_EQ(compositor.AddRegion(CompositorBox(id, z, bounds)), model.Add(id, z, bounds)) << step;
                break;
            }
            case 1:
                ASSERT_EQ(compositor.RemoveRegion(id), model.Remove(id)) << step;
                break;
            default:
            {
                const std::int32_t z =
                    between(0, 2) ? compositor.FindRegion(id) ? compositor.FindRegion(id)->GetZOrder() : layer()
                                  : layer();
                const CRectangle bounds = place();
                ASSERT_EQ(compositor.UpdateRegion(id, bounds, z), model.Update(id, bounds, z)) << step;
                break;
            }
            }
            if (step % (run.ids > 100 ? 300 : 50) != 0)
                continue;
            ASSERT_EQ(compositor.GetLayerCount(), model.HeldLayers()) << step;
            for (int probe = 0; probe < 40; ++probe)
            {
                const int x = between(-6, 106), y = between(-6, 106);
                ASSERT_EQ(Key(compositor.RegionAt(x, y)), model.At(x, y)) << step << " at " << x << "," << y;
                const std::int32_t asked = between(0, 1) ? between(-1, int(model.layers.size()) + 3) : layer();
                ASSERT_EQ(Key(compositor.RegionAtLayer(x, y, asked)), model.AtLayer(x, y, asked))
                    << step << " at " << x << "," << y << " layer " << asked << " of " << model.layers.size();
                const std::int32_t sought = between(0, run.ids + 1);
                const CRegion* found = compositor.FindRegion(sought);
                const auto expected = model.Find(sought);
                ASSERT_EQ(Key(found), expected.first) << step << " id " << sought;
                if (found)
                {
                    ASSERT_EQ(found->GetBounds(), expected.second) << step << " id " << sought;
                }
            }
            if (step % 1000 != 0)
                continue;
            std::vector<std::pair<std::int32_t, std::int32_t>> order;
            for (const CRegion* region : compositor.GetRegions())
                order.push_back(Key(region));
            ASSERT_EQ(order, model.PaintOrder()) << step;
            ASSERT_EQ(compositor.GetRegionCount(), order.size()) << step;
        }
    }
}

// In the measuring process: one region walked through 300 000 distinct layer values spread over
// the whole range (no two adjacent), each let go as the next is taken. Prints the growth of the
// resident set at its highest, and under the sanitizers that of the heap bytes held, and checks on
// the way that RegionAtLayer still counts every value.
void WalkThroughLayers()
{
    CCompositor compositor = Make();
    ASSERT_TRUE(compositor.AddRegion(CompositorBox(1, 0, CRectangle(0, 0, 50, 50))));
    const std::size_t before = Platform::Test::ResidentBytes("VmRSS");
    const std::int64_t heldBefore = Platform::Test::CHeapCount::Held();
    Platform::Test::CHeapCount::ResetPeak();
    constexpr std::int64_t kValues = 300000;
    for (std::int64_t i = 1; i < kValues; ++i)
        ASSERT_TRUE(compositor.UpdateRegion(1, CRectangle(0, 0, 50, 50), std::int32_t(INT32_MIN + i * 14316)));
    // 300 000 values seen; 300 001 is the next: not below their number, then below it once 300 000
    // came too, and still after it came back.
    const CRectangle bounds(0, 0, 50, 50);
    ASSERT_TRUE(compositor.UpdateRegion(1, bounds, kValues + 1));
    EXPECT_EQ(compositor.RegionAtLayer(5, 5, kValues + 1), nullptr);
    ASSERT_TRUE(compositor.UpdateRegion(1, bounds, kValues));
    EXPECT_EQ(compositor.RegionAtLayer(5, 5, kValues), compositor.FindRegion(1));
    ASSERT_TRUE(compositor.UpdateRegion(1, bounds, kValues + 1));
    EXPECT_EQ(compositor.RegionAtLayer(5, 5, kValues + 1), compositor.FindRegion(1));
    EXPECT_EQ(compositor.GetLayerCount(), 1u);
    const std::size_t peak = Platform::Test::ResidentBytes("VmHWM");
    std::printf("layer-memory %zu\n", peak > before ? peak - before : 0);
    if (Platform::Test::CHeapCount::IsCounted())
        std::printf("layer-heap %lld\n", static_cast<long long>(Platform::Test::CHeapCount::Peak() - heldBefore));
    std::fflush(stdout);
}

// A server that walks its elements through ever new z values leaves a few bytes for each value,
// not a map entry (about 68 bytes: 20 MiB for these 300 000). The plain build judges the resident
// set; the sanitizers' shadow memory and redzones change that figure, so their builds judge the
// heap bytes held instead, to the same bound.
TEST(Compositor, ThreeHundredThousandLayerValuesCostLittleMemory)
{
    if (std::getenv("MOX_LAYER_WALK"))
    {
        WalkThroughLayers();
        return;
    }
    const std::string text = Platform::Test::RunTestInChild(
        "Compositor.ThreeHundredThousandLayerValuesCostLittleMemory", "MOX_LAYER_WALK", "1");
#if !MOX_ADDRESS_SANITIZER && !MOX_THREAD_SANITIZER
    const std::size_t at = text.find("layer-memory ");
    ASSERT_NE(at, std::string::npos) << text;
    const std::size_t growth = std::stoull(text.substr(at + 13));
    EXPECT_LE(growth, std::size_t(6) << 20) << "grew by " << (growth >> 10) << " KiB";
#else
    const std::size_t at = text.find("layer-heap ");
    ASSERT_NE(at, std::string::npos) << text;
    const long long growth = std::stoll(text.substr(at + 11));
    EXPECT_LE(growth, 6ll << 20) << "the heap grew by " << (growth >> 10) << " KiB";
#endif
}

TEST(Compositor, AClipOutsideTheCompositorPaintsNothingAndKeepsUpdatesWaiting)
{
    CCompositor compositor = Make(CRectangle(0, 0, 100, 100));
    ASSERT_TRUE(compositor.AddRegion(CompositorBox(1, 0, CRectangle(0, 0, 50, 50))));
    CompositorCanvas canvas;
    compositor.Paint(canvas.dc, CRectangle(150, 0, 20, 20));
    compositor.Paint(canvas.dc, CRectangle(100, 0, 20, 20)); // touching only
    EXPECT_EQ(compositor.GetRegionsToUpdate(), std::vector<std::int32_t>{1});
    EXPECT_EQ(canvas.At(10, 10), 0u);
    compositor.Paint(canvas.dc, CRectangle(0, 0, 20, 20));
    EXPECT_TRUE(compositor.GetRegionsToUpdate().empty());
    EXPECT_EQ(canvas.At(10, 10), 0xFFFF0000u);
    EXPECT_EQ(canvas.At(30, 10), 0u); // outside the clip
}

TEST(Compositor, HitTestsCountEdgesAndLookFromTheTopLayerDown)
{
    CCompositor compositor = Make();
    ASSERT_TRUE(compositor.AddRegion(CompositorBox(7, 0, CRectangle(0, 0, 50, 50))));
    ASSERT_TRUE(compositor.AddRegion(CompositorBox(3, 0, CRectangle(40, 40, 20, 20))));
    ASSERT_TRUE(compositor.AddRegion(CompositorBox(9, 4, CRectangle(45, 45, 5, 5))));
    EXPECT_EQ(compositor.RegionAt(50, 50)->GetId(), 9);
    EXPECT_EQ(compositor.RegionAt(44, 44)->GetId(), 3); // the lower id within the layer
    EXPECT_EQ(compositor.RegionAt(0, 50)->GetId(), 7);
    EXPECT_EQ(compositor.RegionAt(61, 61), nullptr);
    // Two layer maps: the layer value is compared with that count.
    EXPECT_EQ(compositor.RegionAtLayer(44, 44, 0)->GetId(), 3);
    EXPECT_EQ(compositor.RegionAtLayer(50, 50, 4), nullptr);
    EXPECT_EQ(compositor.RegionAtLayer(50, 50, 1), nullptr);
    EXPECT_EQ(compositor.RegionAtLayer(50, 50, -1), nullptr);
}

// A scene of every kind of fill: opaque, translucent, rounded, gradient, with rings. Painted
// through clips of every size, with the skipping on and off.
TEST(Compositor, LeavingOutHiddenRegionsChangesNoPixel)
{
    CCompositor compositor = Make(CRectangle(10, 5, 180, 110));
    CBackgroundSettings gradient;
    gradient.kind = CBackgroundSettings::kHorizontalGradient;
    gradient.colors = {CColor::Red, CColor::Blue};
    auto ringed = CompositorBox(4, 2, CRectangle(20, 20, 60, 40), CompositorSolid(CColor::Green));
    ringed->SetBorder(CSideSizes(3, 3, 3, 3));
    ringed->SetBackground(CompositorSolid(CColor::Yellow, 200));
    auto rounded = CompositorBox(5, 3, CRectangle(90, 10, 50, 50), CompositorSolid(CColor::Cyan, 255));
    rounded->SetCornerRadius(9);
    ASSERT_TRUE(compositor.AddRegion(CompositorBox(1, 0, CRectangle(0, 0, 180, 110), CompositorSolid(CColor::Grey))));
    ASSERT_TRUE(compositor.AddRegion(CompositorBox(2, 1, CRectangle(5, 5, 100, 80), gradient)));
    ASSERT_TRUE(
        compositor.AddRegion(CompositorBox(3, 1, CRectangle(30, 30, 100, 60), CompositorSolid(CColor::Magenta, 120))));
    ASSERT_TRUE(compositor.AddRegion(std::move(ringed)));
    ASSERT_TRUE(compositor.AddRegion(std::move(rounded)));
    ASSERT_TRUE(compositor.AddRegion(CompositorBox(6, 4, CRectangle(100, 70, 60, 30), CompositorSolid(CColor::White))));

    const CRectangle clips[] = {CRectangle(10, 5, 180, 110), CRectangle(35, 30, 20, 10), CRectangle(115, 80, 20, 10),
                                CRectangle(100, 15, 30, 30), CRectangle(0, 0, 12, 7),    CRectangle(60, 40, 80, 60)};
    for (const CRectangle& clip : clips)
    {
        CompositorCanvas skipped, whole;
        compositor.SetSkipHiddenRegions(true);
        compositor.Paint(skipped.dc, clip);
        const std::size_t drawn = compositor.GetLastPaintRegionCount();
        compositor.SetSkipHiddenRegions(false);
        compositor.Paint(whole.dc, clip);
        EXPECT_TRUE(skipped == whole) << clip.left << "," << clip.top;
        EXPECT_LE(drawn, compositor.GetLastPaintRegionCount());
    }
    // Inside the green box's content only it and what lies above it are drawn; inside the white
    // box only that box; the full clip draws all six.
    compositor.SetSkipHiddenRegions(true);
    CompositorCanvas canvas;
    compositor.Paint(canvas.dc, CRectangle(35, 30, 20, 10));
    EXPECT_EQ(compositor.GetLastPaintRegionCount(), 1u);
    compositor.Paint(canvas.dc, CRectangle(115, 80, 20, 10));
    EXPECT_EQ(compositor.GetLastPaintRegionCount(), 1u);
    compositor.Paint(canvas.dc, CRectangle(10, 5, 180, 110));
    EXPECT_EQ(compositor.GetLastPaintRegionCount(), 6u);
    // Under the rounded box its corners show, so nothing is left out there.
    compositor.Paint(canvas.dc, CRectangle(115, 30, 10, 10));
    EXPECT_EQ(compositor.GetLastPaintRegionCount(), 3u);
}

// A large opaque region hides what lies under it: the ground is painted only around the card,
// each pixel once, and a translucent region across the card's edge once over both. The pixels are
// those of painting everything.
TEST(Compositor, NothingIsPaintedUnderAnOpaqueRegion)
{
    CCompositor compositor = Make();
    ASSERT_TRUE(compositor.AddRegion(
        CompositorBox(1, 0, CRectangle(0, 0, kCompositorWidth, kCompositorHeight), CompositorSolid(CColor::Grey))));
    ASSERT_TRUE(compositor.AddRegion(CompositorBox(2, 1, CRectangle(20, 5, 160, 110), CompositorSolid(CColor::White))));
    ASSERT_TRUE(
        compositor.AddRegion(CompositorBox(3, 2, CRectangle(10, 30, 60, 20), CompositorSolid(CColor::Blue, 100))));
    CompositorCanvas cut, whole;
    compositor.Paint(cut.dc, CRectangle(0, 0, kCompositorWidth, kCompositorHeight));
    EXPECT_EQ(compositor.GetLastPaintRegionCount(), 3u);
    EXPECT_EQ(compositor.GetLastPaintArea(), std::int64_t(kCompositorWidth) * kCompositorHeight + 60 * 20);
    compositor.SetSkipHiddenRegions(false);
    compositor.Paint(whole.dc, CRectangle(0, 0, kCompositorWidth, kCompositorHeight));
    EXPECT_EQ(compositor.GetLastPaintRegionCount(), 3u);
    EXPECT_EQ(compositor.GetLastPaintArea(), std::int64_t(kCompositorWidth) * kCompositorHeight + 160 * 110 + 60 * 20);
    EXPECT_TRUE(cut == whole);
}

std::uint32_t g_compositorTicks = 0;
std::uint32_t CompositorTestTicks()
{
    return g_compositorTicks;
}

TEST(Compositor, TimersInvalidateOnlyWhenTheirTextChanges)
{
    CCompositor compositor = Make();
    const CDateTime start(CDateTime::DateToTicks(2024, 3, 9));
    g_compositorTicks = 1000;
    ASSERT_TRUE(compositor.AddRegion(std::make_unique<CTimerRegion>(8, 0, CRectangle(0, 0, 50, 20), CXmlFont(), nullptr,
                                                                    1, start, start, L"", &CompositorTestTicks)));
    CompositorCanvas canvas;
    compositor.Paint(canvas.dc, CRectangle(0, 0, kCompositorWidth, kCompositorHeight));
    Invalidations seen(compositor);
    g_compositorTicks += 900;
    compositor.RefreshTimers();
    EXPECT_TRUE(seen.Take().empty());
    g_compositorTicks += 200; // 00:00 becomes 00:01
    compositor.RefreshTimers();
    EXPECT_FALSE(seen.Take().empty());
    EXPECT_EQ(compositor.GetRegionsToUpdate(), std::vector<std::int32_t>{8});
    EXPECT_TRUE(compositor.RemoveRegion(8));
    compositor.RefreshTimers(); // the removed timer is gone from the set
    EXPECT_TRUE(seen.Take().size() == 1u);
}

TEST(Compositor, InvalidateAllRebuildsEveryRegion)
{
    CCompositor compositor = Make(CRectangle(5, 5, 100, 100));
    ASSERT_TRUE(compositor.AddRegion(CompositorBox(1, 0, CRectangle(0, 0, 10, 10))));
    ASSERT_TRUE(compositor.AddRegion(CompositorBox(2, 5, CRectangle(0, 0, 10, 10))));
    CompositorCanvas canvas;
    compositor.Paint(canvas.dc, CRectangle(0, 0, kCompositorWidth, kCompositorHeight));
    Invalidations seen(compositor);
    compositor.InvalidateAll();
    EXPECT_EQ(compositor.GetRegionsToUpdate(), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(seen.Take(), std::vector<CRectangle>{CRectangle(5, 5, 100, 100)});
}

TEST(Compositor, ElementCommandsWaitForALayoutManager)
{
    CCompositor compositor = Make();
    auto root = std::make_unique<CBoxElement>(1, 1, 0, 1, 1, 1);
    CLayoutElement* given = root.get();
    EXPECT_EQ(compositor.SetRoot(std::move(root)).get(), given);
    compositor.DeleteElement(1);
    EXPECT_FALSE(compositor.HasPendingChanges());

    compositor.SetLayoutManager(std::make_unique<CCompositorLayoutManager>(&compositor, nullptr));
    EXPECT_TRUE(compositor.HasPendingChanges());
    compositor.ApplyPendingChanges();
    EXPECT_FALSE(compositor.HasPendingChanges());
    auto box = std::make_unique<CBoxElement>(1, 1, 0, 1, 1, 1);
    box->SetSize(40, 30);
    EXPECT_EQ(compositor.SetRoot(std::move(box)), nullptr);
    EXPECT_TRUE(compositor.HasPendingChanges());
    EXPECT_EQ(compositor.GetRegionCount(), 0u);
    compositor.ApplyPendingChanges();
    ASSERT_EQ(compositor.GetRegionCount(), 1u);
    EXPECT_EQ(compositor.FindRegion(1)->GetBounds(), CRectangle(0, 0, 40, 30));
}

} // namespace
