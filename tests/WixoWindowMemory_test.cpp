// What a server can make the main window hold, measured as the process holds it (its resident set,
// read from /proc): one text element stepped through 600 font sizes, each painted, keeps the
// window's fonts and their glyphs within the font caches' budgets, and a new manifest hands what
// the screen held back to the system.

#include "WixoWindowFixture.h"

#include "MoxWIXO/Display/Resources/WixoFontCache.h"
#include "platform/FontBudget.h"
#include "platform/ResidentSetTestSupport.h"

#include <cstdio>
#include <string>

// Freed memory must leave the process, not wait in the sanitizer's quarantine: the test measures
// the resident set.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
}

namespace MoxWixo::WindowTesting
{
namespace
{

constexpr std::size_t kMiB = std::size_t(1) << 20;

using Platform::Test::ResetPeakResident;
using Platform::Test::ResidentBytes;

// What fonts may make the process grow by: every glyph, drawn in a font or kept for later, within
// the font engine's one budget for all faces; the fonts themselves within the window's font budget
// and the text-measuring cache's (each font counted there at far more than it takes); and what
// drawing and shaping use on the way (the sanitizer's shadow and red zones of the glyphs besides).
std::size_t FontAllowance()
{
    std::size_t allowance = Platform::kGlyphBudgetBytes + 2 * CWixoFontCache::kDefaultBudget + 48 * kMiB;
#if defined(__SANITIZE_ADDRESS__)
    allowance += allowance / 4;
#endif
    return allowance;
}

class WixoWindowMemory : public WixoWindowTest
{
protected:
    // The text element over the whole design, in Roboto at the size.
    static void Text(Protobuf::LayoutElement* element, std::int32_t size)
    {
        element->set_type(Protobuf::LayoutElement::TEXT);
        element->set_id(5);
        element->set_layout_mode(Protobuf::LayoutElement::FIXED);
        element->set_width(kDesignWidth);
        element->set_height(kDesignHeight);
        element->set_text("Kitchen 42");
        element->mutable_font()->set_face_name("Roboto");
        element->mutable_font()->set_size(size);
        element->mutable_font()->set_color(0x00FFFFFF);
    }
};

TEST_F(WixoWindowMemory, OneTextThroughSixHundredFontSizesStaysWithinTheFontBudget)
{
    OpenWindow();
    auto batch = Batch();
    AddCreateWindow(*batch, kDesignWidth, kDesignHeight, {1});
    Protobuf::CreateCompositorCommand* compositor =
        AddFilledCompositor(*batch, 1, 1, CRectangle(0, 0, kDesignWidth, kDesignHeight), CColor(10, 20, 30));
    Text(compositor->mutable_root_element()->add_children(), 8);
    PostFromAnotherThread(std::move(batch));
    Drain();
    ASSERT_TRUE(WaitForPixel(0, 0, Rgb(CColor(10, 20, 30))));

    const std::size_t before = ResidentBytes("VmRSS");
    const bool peakReset = ResetPeakResident();
    // 8 to 1206 points: past about 1100 points the face's pixel size is at its largest.
    for (std::int32_t size = 8; size < 8 + 2 * 600; size += 2)
    {
        auto command = std::make_unique<Protobuf::Command>();
        auto* modify = SetCommand<Protobuf::ModifyElementCommand>(*command);
        modify->set_operation(Protobuf::ModifyElementCommand::UPDATE_ELEMENT);
        modify->set_tab_id(1);
        modify->set_compositor_id(1);
        modify->set_element_id(5);
        Text(modify->mutable_updated_element(), size);
        PostFromAnotherThread(std::move(command));
        Drain();
    }
    const std::size_t peak = ResidentBytes("VmHWM"), now = ResidentBytes("VmRSS");
    std::printf("resident before %zu MiB, peak %zu MiB, now %zu MiB (growth at the peak %zu MiB)\n", before / kMiB,
                peak / kMiB, now / kMiB, (peak > before ? peak - before : 0) / kMiB);
    ASSERT_TRUE(peakReset && before != 0 && peak != 0) << "the resident set cannot be read";
    EXPECT_LE(peak - std::min(peak, before), FontAllowance()) << "grew by " << (peak - before) / kMiB << " MiB";

    // A new manifest lets go of the screen and the window's fonts: what they held leaves the
    // process (the sizes kept for later stay, their glyphs within the glyph budget).
    auto manifest = std::make_unique<CWixoWindow::CNotification>(CWixoWindow::CNotification::kManifestReceived);
    ASSERT_TRUE(m_window->PostNotification(manifest));
    ASSERT_TRUE(PumpUntil([&] { return m_window->GetTabControl()->GetTabCount() == 0; }));
    Drain();
    const std::size_t after = ResidentBytes("VmRSS");
    std::printf("resident after a new manifest %zu MiB\n", after / kMiB);
#if !defined(__SANITIZE_ADDRESS__) // the sanitizer's allocator keeps freed blocks its own way
    EXPECT_LE(after - std::min(after, before), Platform::kGlyphBudgetBytes + 8 * kMiB);
#endif
}

} // namespace
} // namespace MoxWixo::WindowTesting
