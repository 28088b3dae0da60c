// Drawing 100 translucent regions with rounded corners into a full-HD back buffer: each region's
// picture is made once (at the first Draw after Update), every paint composites the 100 kept
// pictures at the fill's alpha. Beside it, the floor: the same 100 areas composited by pixman alone
// from one picture, and what a change of look pays: Update and a Draw that makes the picture anew.
#include "MoxWIXO/Display/Regions/ImageRegion.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <memory>
#include <vector>

namespace
{

constexpr int kRegions = 100;

MoxWixo::CBackgroundSettings TranslucentFill(int i)
{
    MoxWixo::CBackgroundSettings fill;
    fill.kind = MoxWixo::CBackgroundSettings::kSolid;
    fill.alpha = 160;
    fill.colors = {CColor(std::uint8_t(40 + i), 120, std::uint8_t(200 - i))};
    return fill;
}

// Ten columns of ten boxes of 180 × 96 with a radius of 12 and a ring of 2 over the screen.
std::vector<std::unique_ptr<MoxWixo::CImageRegion>> MakeRegions(Platform::DeviceContext& dc)
{
    std::vector<std::unique_ptr<MoxWixo::CImageRegion>> regions;
    MoxWixo::CBackgroundSettings ring;
    ring.kind = MoxWixo::CBackgroundSettings::kSolid;
    ring.colors = {CColor(255, 255, 255)};
    for (int i = 0; i < kRegions; ++i)
    {
        auto region = std::make_unique<MoxWixo::CImageRegion>(
            i, 0, CRectangle(10 + (i % 10) * 190, 10 + (i / 10) * 106, 180, 96), TranslucentFill(i), true);
        region->SetCornerRadius(12);
        region->SetBorder(MoxWixo::CSideSizes(2, 2, 2, 2));
        region->SetBackground(ring);
        region->Update(dc);
        regions.push_back(std::move(region));
    }
    return regions;
}

struct Screen
{
    Screen()
    {
        bitmap = Platform::Bitmap::Create(1920, 1080);
        dc.SelectBitmap(bitmap);
    }
    std::shared_ptr<Platform::Bitmap> bitmap;
    Platform::DeviceContext dc;
};

void DrawTranslucentRoundedRegions(benchmark::State& state)
{
    Screen screen;
    auto regions = MakeRegions(screen.dc);
    const CRectangle everything(0, 0, 1920, 1080);
    for (auto _ : state)
        for (auto& region : regions)
            benchmark::DoNotOptimize(region->Draw(screen.dc, everything, 0, 0, 1.0f, 1.0f));
    state.SetItemsProcessed(state.iterations() * kRegions);
}

void PixmanFloor(benchmark::State& state)
{
    Screen screen;
    auto picture = Platform::Bitmap::Create(180, 96);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 180; ++x)
            picture->Row(y)[x] = 0xFF2878C8;
    pixman_image_t* source =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, 180, 96, picture->Pixels(), int(picture->Stride()));
    pixman_image_t* target =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, 1920, 1080, screen.bitmap->Pixels(), int(screen.bitmap->Stride()));
    const pixman_color_t alpha{0, 0, 0, 160 * 257};
    pixman_image_t* mask = pixman_image_create_solid_fill(&alpha);
    for (auto _ : state)
        for (int i = 0; i < kRegions; ++i)
            pixman_image_composite32(PIXMAN_OP_OVER, source, mask, target, 0, 0, 0, 0, 10 + (i % 10) * 190,
                                     10 + (i / 10) * 106, 180, 96);
    pixman_image_unref(mask);
    pixman_image_unref(target);
    pixman_image_unref(source);
    state.SetItemsProcessed(state.iterations() * kRegions);
}

void RemakeTranslucentRoundedRegions(benchmark::State& state)
{
    Screen screen;
    auto regions = MakeRegions(screen.dc);
    const CRectangle everything(0, 0, 1920, 1080);
    std::int32_t radius = 12;
    for (auto _ : state)
    {
        radius = radius == 12 ? 13 : 12; // a new look each time: the picture is made again
        for (auto& region : regions)
        {
            region->SetCornerRadius(radius);
            region->Update(screen.dc);
            region->Draw(screen.dc, everything, 0, 0, 1.0f, 1.0f);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRegions);
}

BENCHMARK(DrawTranslucentRoundedRegions)->Unit(benchmark::kMillisecond);
BENCHMARK(PixmanFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(RemakeTranslucentRoundedRegions)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
