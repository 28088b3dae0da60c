#include "platform/FontBudget.h"

#include "platform/Bitmap.h"
#include "platform/FontFace.h"
#include "platform/FontTestSupport.h"
#include "platform/GdiText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace Platform
{
namespace
{

using FontTests::PinTestFonts;

FontHandle MakeBudgetFont(const std::wstring& face, std::int32_t height)
{
    LogFont logFont;
    logFont.faceName = face;
    logFont.height = height;
    logFont.weight = kFwNormal;
    return CreateFontIndirect(logFont);
}

// The text drawn in black on white in a bitmap of its own, as its pixels.
std::vector<std::uint32_t> Drawn(const FontHandle& font, std::wstring_view text)
{
    auto bitmap = Bitmap::Create(160, 120);
    for (std::int32_t y = 0; y < bitmap->Height(); ++y)
        std::fill(bitmap->Row(y), bitmap->Row(y) + bitmap->Width(), 0xFFFFFFFFu);
    DeviceContext dc;
    dc.SelectBitmap(bitmap);
    dc.SelectFont(font);
    dc.SetBkMode(kBkModeTransparent);
    EXPECT_TRUE(TextOut(dc, 2, 2, text));
    std::vector<std::uint32_t> pixels;
    for (std::int32_t y = 0; y < bitmap->Height(); ++y)
        pixels.insert(pixels.end(), bitmap->Row(y), bitmap->Row(y) + bitmap->Width());
    return pixels;
}

const std::wstring kFaces[] = {L"Liberation Sans", L"Liberation Serif", L"Liberation Mono", L"Roboto"};

// Glyphs of every face count in one budget, held by a font or not: drawing past it lets the
// glyphs of the sizes drawn in least recently go, whichever face they belong to, and text drawn
// again in a size whose glyphs went is the same pixels.
TEST(FontBudget, GlyphsOfEveryFaceStayWithinOneBudgetTheLeastRecentlyDrawnGoingFirst)
{
    PinTestFonts();
    const FontHandle small = MakeBudgetFont(L"Liberation Sans", -24);
    const std::vector<std::uint32_t> first = Drawn(small, L"Kitchen 42");
    ASSERT_GT(small->Size()->GlyphBytes(), 0u);
    ASSERT_LE(FontBudget::Get().GlyphBytes(), kGlyphBudgetBytes);

    // Large glyphs, each several megabytes, in every face: together far past the budget.
    std::vector<FontHandle> large;
    std::size_t drawnBytes = 0;
    for (std::int32_t height = 1500; drawnBytes < 3 * kGlyphBudgetBytes; height += 100)
        for (const std::wstring& face : kFaces)
        {
            large.push_back(MakeBudgetFont(face, -height));
            Drawn(large.back(), L"WM");
            drawnBytes += large.back()->Size()->GlyphBytes();
            EXPECT_LE(FontBudget::Get().GlyphBytes(), kGlyphBudgetBytes);
            // What was drawn last is what was used most recently: it stays.
            EXPECT_GT(large.back()->Size()->GlyphBytes(), 0u);
        }
    EXPECT_EQ(small->Size()->GlyphBytes(), 0u);
    EXPECT_EQ(large.front()->Size()->GlyphBytes(), 0u);
    EXPECT_EQ(Drawn(small, L"Kitchen 42"), first);
    EXPECT_GT(small->Size()->GlyphBytes(), 0u);
}

// Sizes no font holds are kept for fonts made again, the most recently used of all faces' together
// up to their number; the others go.
TEST(FontBudget, IdleSizesOfEveryFaceStayWithinTheirNumberTheLeastRecentlyUsedGoingFirst)
{
    PinTestFonts();
    std::vector<std::weak_ptr<FontSize>> sizes;
    for (std::int32_t height = 10; sizes.size() < 2 * kIdleFontSizes; ++height)
        for (const std::wstring& face : kFaces)
        {
            const FontHandle font = MakeBudgetFont(face, -height);
            Drawn(font, L"Kitchen 42");
            sizes.push_back(font->Size());
        }
    // The budget looks at the sizes when one is made.
    EXPECT_TRUE(MakeBudgetFont(L"Liberation Sans", -9));
    std::size_t kept = 0;
    for (const auto& size : sizes)
        kept += size.expired() ? 0 : 1;
    EXPECT_LE(kept, kIdleFontSizes);
    EXPECT_TRUE(sizes.front().expired());
    // The most recently used are kept, with their glyphs: a font made again draws without rendering.
    ASSERT_FALSE(sizes.back().expired());
    EXPECT_GT(sizes.back().lock()->GlyphBytes(), 0u);
}

// Threads draw in a face of their own and in a shared one (the same sizes), each past the glyph
// budget, so that each drops glyphs of sizes the other holds and draws with, taking those faces'
// locks one at a time with none of its own held: every text is drawn the same each time.
TEST(FontBudget, ThreadsDroppingEachOthersGlyphsDrawTheSameText)
{
    PinTestFonts();
    auto run = [](const std::wstring& own) {
        std::vector<FontHandle> fonts;
        for (const std::wstring& face : {own, std::wstring(L"Liberation Serif")})
            for (std::int32_t height : {-20, -900, -1100, -1300})
                fonts.push_back(MakeBudgetFont(face, height));
        std::vector<std::vector<std::uint32_t>> first;
        for (const FontHandle& font : fonts)
            first.push_back(Drawn(font, L"WMgQ"));
        for (int round = 0; round < 2; ++round)
            for (std::size_t i = 0; i < fonts.size(); ++i)
                EXPECT_TRUE(Drawn(fonts[i], L"WMgQ") == first[i]) << round << " " << i;
    };
    std::thread other(run, std::wstring(L"Liberation Mono"));
    run(L"Liberation Sans");
    other.join();
    EXPECT_LE(FontBudget::Get().GlyphBytes(), kGlyphBudgetBytes);
}

} // namespace
} // namespace Platform
