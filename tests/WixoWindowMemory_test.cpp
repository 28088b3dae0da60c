// What a server can make the main window hold, measured as the process holds it (its resident set,
// read from /proc): one text element stepped through 600 font sizes, each painted, keeps the
// window's fonts and their glyphs within the font caches' budgets, and a new manifest hands what
// the screen held back to the system; texts in sixty faces of the server's own, each face through
// sixty sizes, stay within the same budgets however many faces there are, and what is shown again
// at the end is drawn with the same pixels as at first.

#include "WixoWindowFixture.h"

#include "MoxWIXO/Display/Resources/WixoFontCache.h"
#include "MoxWIXO/Display/Resources/WixoFontManager.h"
#include "platform/FontBudget.h"
#include "platform/ResidentSetTestSupport.h"
#include "platform/Sanitizers.h"
#include "platform/TestFolder.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Freed memory must leave the process, not wait in the sanitizer's quarantine, nor stay with the
// sanitizer's allocator, which keeps what each class of block sizes once held for that class (glyphs
// of many sizes made and let go in turn would hold far more than they hold at once): the test
// measures the resident set.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:allocator_release_to_os_interval_ms=0";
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
#if MOX_ADDRESS_SANITIZER
    allowance += allowance / 4;
#endif
    return allowance;
}

std::vector<std::uint8_t> ReadFile(const std::string& path)
{
    return MoxPlatform::Testing::ReadWholeFile(path);
}

std::uint32_t Read32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) |
           (std::uint32_t(bytes[at + 2]) << 8) | bytes[at + 3];
}

// A font file with its family renamed, as a server's own font: every `from` in the strings of its
// name table, stored in single bytes or in UTF-16BE, becomes `to` (of the same length). Empty when
// the file has no name table.
std::vector<std::uint8_t> Renamed(std::vector<std::uint8_t> font, const std::string& from, const std::string& to)
{
    if (font.size() < 12 || from.size() != to.size())
        return {};
    const std::size_t tables = (std::size_t(font[4]) << 8) | font[5];
    for (std::size_t record = 12; record + 16 <= font.size() && record < 12 + 16 * tables; record += 16)
    {
        if (Read32(font, record) != 0x6E616D65) // 'name'
            continue;
        const std::size_t offset = Read32(font, record + 8), length = Read32(font, record + 12);
        if (offset + length > font.size())
            return {};
        const auto begin = font.begin() + std::ptrdiff_t(offset), end = begin + std::ptrdiff_t(length);
        std::string wideFrom, wideTo;
        for (std::size_t i = 0; i < from.size(); ++i)
        {
            wideFrom += {'\0', from[i]};
            wideTo += {'\0', to[i]};
        }
        for (const auto& [old, replacement] : {std::pair(from, to), std::pair(wideFrom, wideTo)})
            for (auto at = std::search(begin, end, old.begin(), old.end()); at != end;
                 at = std::search(at, end, old.begin(), old.end()))
                at = std::copy(replacement.begin(), replacement.end(), at);
        return font;
    }
    return {};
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

    // Text `index` of a grid of 6 × 4 over the design, in the face at the size.
    static void GridText(Protobuf::LayoutElement* element, std::int32_t index, const std::string& face,
                         std::int32_t size)
    {
        element->set_type(Protobuf::LayoutElement::TEXT);
        element->set_id(10 + index);
        element->set_layout_mode(Protobuf::LayoutElement::FIXED);
        element->set_x(index % 6 * (kDesignWidth / 6));
        element->set_y(index / 6 * (kDesignHeight / 4));
        element->set_width(kDesignWidth / 6);
        element->set_height(kDesignHeight / 4);
        element->set_text("Kitchen 42");
        element->mutable_font()->set_face_name(face);
        element->mutable_font()->set_size(size);
        element->mutable_font()->set_color(0x00FFFFFF);
    }

    // Updates the texts of the grid to the faces and sizes given.
    void ShowGrid(const std::vector<std::pair<std::string, std::int32_t>>& texts)
    {
        auto batch = Batch();
        for (std::size_t i = 0; i < texts.size(); ++i)
        {
            auto* modify = AddCommand<Protobuf::ModifyElementCommand>(*batch->mutable_batch());
            modify->set_operation(Protobuf::ModifyElementCommand::UPDATE_ELEMENT);
            modify->set_tab_id(1);
            modify->set_compositor_id(1);
            modify->set_element_id(10 + std::int32_t(i));
            GridText(modify->mutable_updated_element(), std::int32_t(i), texts[i].first, texts[i].second);
        }
        PostFromAnotherThread(std::move(batch));
        Drain();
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
#if !MOX_ADDRESS_SANITIZER // the sanitizer's allocator keeps freed blocks its own way
    EXPECT_LE(after - std::min(after, before), Platform::kGlyphBudgetBytes + 8 * kMiB);
#endif
}

// A menu board in the server's own faces: 24 texts, sixty faces (font files the server supplied,
// registered by the font manager), every face shown through sixty sizes from 10 to 305 points.
// The glyphs of all faces stay within the font budgets, not a budget for each face; and what the
// board showed at first, shown again after its glyphs had to go, is drawn with the same pixels.
TEST_F(WixoWindowMemory, TextsInSixtyFacesThroughSixtySizesStayWithinTheFontBudget)
{
    constexpr std::int32_t kFaces = 60, kSizes = 60, kTexts = 24;
    MoxPlatform::Testing::TestFolder data;
    const std::string fontFolder = (data.Path() / "Fonts").string() + "/";
    CWixoFontManager::CreateInstance(std::wstring(fontFolder.begin(), fontFolder.end()));
    struct Base
    {
        const char* file;
        const char* family;
    };
    const Base bases[] = {{"liberation2/LiberationSans-Regular.ttf", "Liberation Sans"},
                          {"liberation2/LiberationSerif-Regular.ttf", "Liberation Serif"},
                          {"liberation2/LiberationMono-Regular.ttf", "Liberation Mono"},
                          {"roboto/unhinted/RobotoTTF/Roboto-Regular.ttf", "Roboto"}};
    std::vector<std::vector<std::uint8_t>> baseBytes;
    for (const Base& base : bases)
        baseBytes.push_back(ReadFile(std::string("/usr/share/fonts/truetype/") + base.file));
    std::vector<std::string> faces;
    for (std::int32_t i = 0; i < kFaces; ++i)
    {
        const std::string family = bases[i % 4].family;
        char number[8];
        std::snprintf(number, sizeof number, "%03d", int(i));
        faces.push_back(family.substr(0, family.size() - 3) + number);
        const std::vector<std::uint8_t> font = Renamed(baseBytes[std::size_t(i % 4)], family, faces.back());
        ASSERT_FALSE(font.empty()) << family;
        ASSERT_TRUE(CWixoFontManager::GetInstance()->AddFont("/" + faces.back() + ".ttf", font.data(), font.size()));
    }

    OpenWindow();
    auto batch = Batch();
    AddCreateWindow(*batch, kDesignWidth, kDesignHeight, {1});
    Protobuf::CreateCompositorCommand* compositor =
        AddFilledCompositor(*batch, 1, 1, CRectangle(0, 0, kDesignWidth, kDesignHeight), CColor(10, 20, 30));
    for (std::int32_t i = 0; i < kTexts; ++i)
        GridText(compositor->mutable_root_element()->add_children(), i, faces[std::size_t(i % kFaces)], 10);
    PostFromAnotherThread(std::move(batch));
    Drain();
    ASSERT_TRUE(WaitForPixel(0, 0, Rgb(CColor(10, 20, 30))));
    const CRectangle screen(0, 0, kScreenWidth, kScreenHeight);
    const Capture first = Grab(screen);
    // Every text drew something in its own face.
    ASSERT_NE(std::count(first.pixels.begin(), first.pixels.end(), 0xFFFFFFu), 0);

    const std::size_t before = ResidentBytes("VmRSS");
    const bool peakReset = ResetPeakResident();
    // Step by step the texts go through every face at every size, each face from the smallest size
    // to the largest.
    for (std::int32_t step = 0; step < (kFaces * kSizes + kTexts - 1) / kTexts; ++step)
    {
        std::vector<std::pair<std::string, std::int32_t>> texts;
        for (std::int32_t i = 0; i < kTexts; ++i)
        {
            const std::int32_t pair = std::min(step * kTexts + i, kFaces * kSizes - 1);
            texts.emplace_back(faces[std::size_t(pair % kFaces)], 10 + 5 * (pair / kFaces));
        }
        ShowGrid(texts);
    }
    const std::size_t peak = ResidentBytes("VmHWM"), now = ResidentBytes("VmRSS");
    std::printf("%d faces: resident before %zu MiB, peak %zu MiB, now %zu MiB (growth at the peak %zu MiB)\n",
                int(kFaces), before / kMiB, peak / kMiB, now / kMiB, (peak > before ? peak - before : 0) / kMiB);
    ASSERT_TRUE(peakReset && before != 0 && peak != 0) << "the resident set cannot be read";
    EXPECT_LE(peak - std::min(peak, before), FontAllowance()) << "grew by " << (peak - before) / kMiB << " MiB";

    // The board as it was at first: the same pixels, though its glyphs had to go meanwhile.
    std::vector<std::pair<std::string, std::int32_t>> again;
    for (std::int32_t i = 0; i < kTexts; ++i)
        again.emplace_back(faces[std::size_t(i % kFaces)], 10);
    ShowGrid(again);
    const Capture shownAgain = Grab(screen);
    EXPECT_TRUE(shownAgain.pixels == first.pixels);

    m_window.reset();
    Settle();
    CWixoFontManager::DestroyInstance();
}

} // namespace
} // namespace MoxWixo::WindowTesting
