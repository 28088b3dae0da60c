// Parsing and serialising a batch of 200 layout elements, the size of a busy kitchen screen.
// Goal: parse at 200 MB/s or more. The copy of the same bytes runs beside it as the floor of
// what any reader of the message costs.

#include "MoxWIXO/WixoCommands.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{

using namespace MoxWixo;
using namespace MoxWixo::Protobuf;

void FillElement(LayoutElement& e, int i)
{
    e.set_id(i);
    e.set_layout_mode(LayoutElement_LayoutMode_AUTOMATIC);
    e.set_width(200 + i);
    e.set_height(24);
    auto* margin = e.mutable_margin_sizes();
    margin->set_left(2);
    margin->set_right(2);
    margin->set_top(1);
    margin->set_bottom(1);
    switch (i % 4)
    {
    case 0:
        e.set_type(LayoutElement_Type_TEXT);
        e.set_text("Order " + std::to_string(1000 + i) + " - 2x Burger, no onions, extra cheese");
        e.mutable_font()->set_face_name("Roboto");
        e.mutable_font()->set_size(14);
        e.mutable_font()->set_color(0x00202020);
        break;
    case 1:
        e.set_type(LayoutElement_Type_TIMER);
        e.set_timer_type(LayoutElement_TimerType_ELAPSE);
        e.set_current_time(133476000000000000 + i);
        e.set_target_time(133475990000000000);
        e.set_timer_format("mm:ss");
        break;
    case 2:
        e.set_type(LayoutElement_Type_IMAGE);
        e.mutable_image()->set_style(BackgroundSettings_Style_IMAGE);
        e.mutable_image()->set_image_name("icons/dish" + std::to_string(i) + ".png");
        break;
    default:
        e.set_type(LayoutElement_Type_BOX);
        e.set_box_direction(LayoutElement_BoxDirection_COLUMN);
        e.mutable_background()->set_style(BackgroundSettings_Style_VERTICAL_GRADIENT);
        e.mutable_background()->add_colors(0x00FFEEDD);
        e.mutable_background()->add_colors(0x00DDCCBB);
        e.set_corner_radius(4);
        break;
    }
}

// Four compositors of fifty elements each, under a window command, in one batch.
std::string LayoutBatch()
{
    Command command;
    auto* batch = SetCommand<Command_Batch>(command);
    auto* window = AddCommand<CreateWindowCommand>(*batch);
    window->set_width(1024);
    window->set_height(768);
    window->add_tabs()->set_text("Kitchen");
    int id = 0;
    for (int c = 0; c < 4; ++c)
    {
        auto* compositor = AddCommand<CreateCompositorCommand>(*batch);
        compositor->set_compositor_id(c);
        compositor->set_width(256);
        compositor->set_height(768);
        auto* root = compositor->mutable_root_element();
        root->set_box_direction(LayoutElement_BoxDirection_COLUMN);
        for (int i = 0; i < 50; ++i)
            FillElement(*root->add_children(), id++);
    }
    return SerializeCommand(command);
}

void BM_ParseLayoutBatch(benchmark::State& state)
{
    const std::string bytes = LayoutBatch();
    for (auto _ : state)
    {
        Command command; // a fresh message per received one, as the application makes it
        bool ok = ParseCommand(bytes, command);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["message_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ParseLayoutBatch);

// The same into one message cleared by each parse, which keeps its sub-messages for reuse.
void BM_ParseLayoutBatchReused(benchmark::State& state)
{
    const std::string bytes = LayoutBatch();
    Command command;
    for (auto _ : state)
    {
        bool ok = ParseCommand(bytes, command);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseLayoutBatchReused);

void BM_SerializeLayoutBatch(benchmark::State& state)
{
    const std::string bytes = LayoutBatch();
    Command command;
    ParseCommand(bytes, command);
    for (auto _ : state)
    {
        std::string out = SerializeCommand(command);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SerializeLayoutBatch);

// Baseline: copying the same bytes into a new string.
void BM_CopyLayoutBatchBytes(benchmark::State& state)
{
    const std::string bytes = LayoutBatch();
    for (auto _ : state)
    {
        std::string copy(bytes);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CopyLayoutBatchBytes);

} // namespace

BENCHMARK_MAIN();
