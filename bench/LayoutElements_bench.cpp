// Element trees from a message, laid out: the work of a CREATE_COMPOSITOR command's root. The
// reference is Yoga's published figure of 402 µs for the layout of 1 000 nodes; the goal is to
// stay within it (ratio ≤ 1.0) for 1 000 elements, and to grow linearly to 10 000.
//
// Shapes: "flat", one wrapping row box holding every other element as a text; "deep", a chain of
// 10 boxes, each holding an equal share of texts and the next box.

#include "MoxWIXO/Display/Layout/LayoutElementMessages.h"
#include "MoxWIXO/Display/Layout/LayoutElementTree.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{

using namespace MoxWixo;
using Protobuf::LayoutElement;

constexpr double kYogaMicrosecondsPer1000 = 402.0;

void AddTexts(LayoutElement& box, int count, int& nextId)
{
    for (int i = 0; i < count; ++i)
    {
        LayoutElement* text = box.add_children();
        text->set_type(LayoutElement::TEXT);
        text->set_id(nextId++);
        text->set_text("Order 1234");
        text->set_width(40 + i % 30);
        text->set_height(12 + i % 5);
        text->mutable_margin_sizes()->set_right(2);
        text->mutable_font()->set_face_name("Roboto");
    }
}

void SetBox(LayoutElement& box, int& nextId)
{
    box.set_id(nextId++);
    box.set_width(1024);
    box.set_height(768);
    box.set_box_wrap(LayoutElement::WRAP);
    box.set_box_justify_content(LayoutElement::BJC_SPACE_BETWEEN);
    box.set_box_align_items(LayoutElement::BAI_CENTER);
    box.set_box_align_content(LayoutElement::BAC_SPACE_AROUND);
}

// `elements` in all, in `levels` nested boxes.
std::string MakeTree(int elements, int levels)
{
    LayoutElement root;
    int nextId = 1;
    LayoutElement* box = &root;
    const int textsPerBox = (elements - levels) / levels;
    for (int level = 1; level <= levels; ++level)
    {
        SetBox(*box, nextId);
        const int texts = level == levels ? elements - nextId + 1 : textsPerBox;
        AddTexts(*box, texts, nextId);
        if (level < levels)
            box = box->add_children();
    }
    return root.SerializeAsString();
}

void Build(benchmark::State& state)
{
    const int elements = int(state.range(0));
    const std::string bytes = MakeTree(elements, int(state.range(1)));
    std::int64_t built = 0;
    for (auto _ : state)
    {
        LayoutElement message;
        message.ParseFromString(bytes);
        std::unique_ptr<CLayoutElement> root = CreateLayoutElement(message);
        root->Layout(true, nullptr);
        built = root->GetSubtreeSize();
        benchmark::DoNotOptimize(root->GetChild(0)->GetX());
    }
    state.counters["elements"] = double(built);
    state.counters["us_per_1000"] = benchmark::Counter(double(state.iterations()) * 1e-6 * double(built) / 1000.0,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ratio_to_yoga"] =
        benchmark::Counter(double(state.iterations()) * 1e-6 * kYogaMicrosecondsPer1000 * double(built) / 1000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same tree handed to a compositor's element tree: registration by id lays out each box.
void Register(benchmark::State& state)
{
    const std::string bytes = MakeTree(int(state.range(0)), int(state.range(1)));
    for (auto _ : state)
    {
        LayoutElement message;
        message.ParseFromString(bytes);
        CLayoutElementTree tree(1);
        tree.SetRoot(CreateLayoutElement(message));
        tree.LayoutPendingBoxes();
        benchmark::DoNotOptimize(tree.GetElementCount());
    }
}

// The protobuf runtime's share of Build: parsing the message alone.
void ParseOnly(benchmark::State& state)
{
    const std::string bytes = MakeTree(int(state.range(0)), int(state.range(1)));
    for (auto _ : state)
    {
        LayoutElement message;
        message.ParseFromString(bytes);
        benchmark::DoNotOptimize(message.children_size());
    }
}

// The layout alone, on a built tree.
void LayoutOnly(benchmark::State& state)
{
    LayoutElement message;
    message.ParseFromString(MakeTree(int(state.range(0)), int(state.range(1))));
    std::unique_ptr<CLayoutElement> root = CreateLayoutElement(message);
    for (auto _ : state)
    {
        // Moving the root's content box back and forth makes every pass place every child anew.
        root->SetWidth(root->GetWidth() == 1024 ? 1000 : 1024);
        root->Layout(true, nullptr);
        benchmark::DoNotOptimize(root->GetChild(0)->GetX());
    }
}

} // namespace

BENCHMARK(Build)
    ->ArgNames({"elements", "levels"})
    ->Args({1000, 1})
    ->Args({1000, 10})
    ->Args({10000, 1})
    ->Args({10000, 10})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Register)
    ->ArgNames({"elements", "levels"})
    ->Args({1000, 1})
    ->Args({1000, 10})
    ->Args({10000, 1})
    ->Args({10000, 10})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(ParseOnly)
    ->ArgNames({"elements", "levels"})
    ->Args({1000, 1})
    ->Args({1000, 10})
    ->Args({10000, 1})
    ->Args({10000, 10})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(LayoutOnly)
    ->ArgNames({"elements", "levels"})
    ->Args({1000, 1})
    ->Args({1000, 10})
    ->Args({10000, 1})
    ->Args({10000, 10})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
