// Building the regions of a compositor's 1 000 laid-out elements, 500 of them texts, as the layout
// pass does after a command batch: each region made, given its geometry and fills, its text set
// (from UTF-8) and its drawing resources prepared (Update). Warm: the font cache already holds the
// fonts, as it does after the first pass (the first iteration fills it). The goal: at most 10 ms.
#include "MoxWIXO/Display/Regions/ImageRegion.h"
#include "MoxWIXO/Display/Regions/TextRegion.h"
#include "MoxWIXO/Display/Resources/WixoFontCache.h"
#include "common/StringUtils.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

struct Element
{
    bool text = false;
    CRectangle bounds;
    std::int32_t radius = 0;
    MoxWixo::CSideSizes padding, border;
    MoxWixo::CBackgroundSettings fill, borderFill;
    MoxWixo::CXmlFont font;
    std::string utf8;
};

// A kitchen screen's worth: order tickets (boxes, some rounded, with borders and gradients) with
// their lines of text.
std::vector<Element> Elements()
{
    std::vector<Element> elements;
    for (int i = 0; i < 1000; ++i)
    {
        Element e;
        e.text = i % 2 == 1;
        e.bounds = CRectangle(10 + (i % 20) * 95, 10 + (i / 20) * 21, 90, 20);
        e.padding = MoxWixo::CSideSizes(2, 2, 1, 1);
        if (e.text)
        {
            e.font = MoxWixo::CXmlFont(i % 3 ? L"Arial" : L"Roboto", 10 + i % 3, i % 5 == 0 ? 1u : 0u, CColor::Black,
                                       CColor(255, 250, 230));
            e.utf8 = '#' + std::to_string(1000 + i) + " Burger \xC3\xA9" + 'x' + std::to_string(i % 4 + 1);
        }
        else
        {
            e.fill.kind =
                i % 10 == 0 ? MoxWixo::CBackgroundSettings::kHorizontalGradient : MoxWixo::CBackgroundSettings::kSolid;
            e.fill.colors = {CColor(200, 230, 255), CColor(120, 160, 255)};
            e.fill.alpha = i % 4 == 0 ? 200 : 255;
            e.radius = i % 8 == 0 ? 6 : 0;
            e.border = MoxWixo::CSideSizes(1, 1, 1, 1);
            e.borderFill.kind = MoxWixo::CBackgroundSettings::kSolid;
            e.borderFill.colors = {CColor(40, 40, 40)};
        }
        elements.push_back(std::move(e));
    }
    return elements;
}

void BuildRegions(benchmark::State& state, bool paint)
{
    const std::vector<Element> elements = Elements();
    Platform::DeviceContext dc;
    dc.SelectBitmap(Platform::Bitmap::Create(1920, 1080));
    MoxWixo::CWixoFontCache fonts(nullptr, &dc);
    const CRectangle screen(0, 0, 1920, 1080);
    std::vector<std::unique_ptr<MoxWixo::CRegion>> regions;
    regions.reserve(elements.size());
    for (auto _ : state)
    {
        regions.clear();
        std::int32_t id = 0;
        for (const Element& e : elements)
        {
            if (e.text)
            {
                auto region = std::make_unique<MoxWixo::CTextRegion>(++id, 0, e.bounds, e.font, &fonts);
                region->SetPadding(e.padding);
                region->SetText(Utf8ToWide(e.utf8));
                region->SetHorizontalAlignment(1);
                region->SetVerticalAlignment(1);
                region->Update(dc);
                regions.push_back(std::move(region));
            }
            else
            {
                auto region = std::make_unique<MoxWixo::CImageRegion>(++id, 0, e.bounds, e.fill, true);
                region->SetCornerRadius(e.radius);
                region->SetPadding(e.padding);
                region->SetBorder(e.border);
                region->SetBackground(e.borderFill);
                region->Update(dc);
                regions.push_back(std::move(region));
            }
        }
        if (paint)
            for (auto& region : regions)
                region->Draw(dc, screen, 0, 0, 1.0f, 1.0f);
        benchmark::DoNotOptimize(regions.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(elements.size()));
}

// The build alone, and the build with the first paint of every region (text shaped and drawn).
BENCHMARK_CAPTURE(BuildRegions, build, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BuildRegions, build_and_paint, true)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
