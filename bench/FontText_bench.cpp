// Text on the software surface: 100 kitchen-order strings shaped and drawn into a 1920×1080
// bitmap through ExtTextOut, against a bare HarfBuzz + FreeType loop doing the same work (shape,
// rasterise every glyph, blend its coverage) with nothing of ours in between, and against that
// loop with a glyph cache of its own. Font creation cold (the face parsed again) and cached.
// Fonts are pinned to the tests' configuration (tests/fonts/fonts.conf).

#include "platform/Bitmap.h"
#include "platform/Font.h"
#include "platform/GdiText.h"

#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{

// The bare loops open this file directly instead of looking the face up by name as
// ExtTextOutStrings does, so they skip fontconfig entirely.
constexpr const char* kFontFile = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
// The bare loops pass this to FT_Set_Pixel_Sizes, and the platform font gets it negated as its
// height (-20).
constexpr int kPixels = 20;

void Pin()
{
    // The function-local static runs the lambda once per process, so FONTCONFIG_FILE is
    // overwritten (third argument 1) before the first font lookup of whichever benchmark calls Pin
    // first. The bool is kept only to force that initialisation.
    static const bool pinned = [] {
        return ::setenv("FONTCONFIG_FILE", MOX_SOURCE_DIR "/tests/fonts/fonts.conf", 1) == 0;
    }();
    (void)pinned;
}

const std::vector<std::wstring>& Strings()
{
    // Built once and shared by every benchmark, so building the strings is never timed. For
    // example, i = 41 gives table 41 % 40 + 1 = 2, quantity 41 % 4 + 1 = 2 and dishes[1], giving
    // "Tisch 2 · 2× Crème brûlée".
    static const std::vector<std::wstring> strings = [] {
        const wchar_t* dishes[] = {L"Pommes Frites",
                                   L"Crème brûlée",
                                   L"Wiener Schnitzel",
                                   L"Käsespätzle",
                                   L"Caesar Salad ohne Croutons",
                                   L"Burger medium, extra Käse",
                                   L"Tagesuppe",
                                   L"Apfelstrudel mit Vanilleeis",
                                   L"Flammkuchen Elsässer Art",
                                   L"Gemüsecurry (vegan)"};
        std::vector<std::wstring> out;
        for (int i = 0; i < 100; ++i)
            out.push_back(L"Tisch " + std::to_wstring(i % 40 + 1) + L" · " + std::to_wstring(i % 4 + 1) + L"× " +
                          dishes[i % 10]);
        return out;
    }();
    return strings;
}

std::shared_ptr<Platform::Bitmap> Frame()
{
    // Created once per benchmark run, not per iteration, so later iterations draw over the text of
    // earlier ones on a background that began all 0xFF.
    auto bitmap = Platform::Bitmap::Create(1920, 1080);
    for (std::int32_t y = 0; y < bitmap->Height(); ++y)
        std::fill(bitmap->Row(y), bitmap->Row(y) + bitmap->Width(), 0xFFFFFFFFu);
    return bitmap;
}

// The blend of the bare loops: the same premultiplied OVER of an opaque colour as ours.
void Blend(Platform::Bitmap& bitmap, const FT_Bitmap& glyph, int left, int top, std::uint32_t ink)
{
    // Clipping is done row by row and pixel by pixel, so glyphs partly off the frame still draw
    // their visible part.
    for (unsigned row = 0; row < glyph.rows; ++row)
    {
        const int y = top + int(row);
        if (y < 0 || y >= bitmap.Height())
            continue;
        std::uint32_t* pixels = bitmap.Row(y);
        // The product is taken in ptrdiff_t so a negative FreeType pitch (bottom-up bitmap) steps
        // backwards instead of wrapping as unsigned.
        const unsigned char* coverage = glyph.buffer + std::ptrdiff_t(row) * glyph.pitch;
        for (unsigned column = 0; column < glyph.width; ++column)
        {
            const int x = left + int(column);
            const std::uint32_t c = coverage[column];
            if (c == 0 || x < 0 || x >= bitmap.Width())
                continue;
            const std::uint32_t d = pixels[x];
            std::uint32_t out = 0;
            for (int channel = 0; channel < 4; ++channel)
            {
                const std::uint32_t s = (ink >> (8 * channel)) & 0xFF, u = (d >> (8 * channel)) & 0xFF;
                // Per channel this computes (s·c + u·(255−c) + 127) / 255, rounded. With black ink
                // on white and c = 128, a colour channel gives (0 + 255·127 + 127) / 255 = 127,
                // while alpha stays (255·128 + 255·127 + 127) / 255 = 255.
                out |= ((s * c + u * (255 - c) + 127) / 255) << (8 * channel);
            }
            pixels[x] = out;
        }
    }
}

void ExtTextOutStrings(benchmark::State& state)
{
    Pin();
    Platform::LogFont logFont;
    logFont.faceName = L"Liberation Sans";
    logFont.height = -kPixels;
    // The font and device context are set up outside the loop, so only the ExtTextOut calls are
    // timed.
    const Platform::FontHandle font = Platform::CreateFontIndirect(logFont);
    Platform::DeviceContext dc;
    dc.SelectBitmap(Frame());
    dc.SelectFont(font);
    dc.SetBkMode(Platform::kBkModeTransparent);
    for (auto _ : state)
    {
        int y = 0;
        for (const std::wstring& text : Strings())
        {
            // The strings are laid out in three columns 600 px apart, with rows 30 px apart; for
            // example y = 7 lands at x 610 and row 60. The last row (33) is at 990, inside the
            // 1080 frame.
            Platform::ExtTextOut(dc, 10 + (y % 3) * 600, (y / 3) * 30, 0, nullptr, text);
            ++y;
        }
        benchmark::ClobberMemory();
    }
    // One item per string, 100 per iteration.
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(ExtTextOutStrings)->Unit(benchmark::kMicrosecond);

// HarfBuzz shaping through its FreeType font and FreeType rendering, glyph by glyph.
class BareText
{
public:
    explicit BareText(bool cacheGlyphs) : m_cache(cacheGlyphs)
    {
        FT_Init_FreeType(&m_library);
        FT_New_Face(m_library, kFontFile, 0, &m_face);
        FT_Set_Pixel_Sizes(m_face, 0, kPixels);
        // The referenced HarfBuzz font shapes from the same face and pixel size that FT_Load_Glyph
        // renders from.
        m_font = hb_ft_font_create_referenced(m_face);
        // This affects only how HarfBuzz loads glyphs for its advances; the renders below use
        // FT_LOAD_RENDER without this flag.
        hb_ft_font_set_load_flags(m_font, FT_LOAD_DEFAULT | FT_LOAD_NO_HINTING);
        m_buffer = hb_buffer_create();
    }
    ~BareText()
    {
        // The teardown reverses the setup: the HarfBuzz font, which references the face, goes
        // before the face, and the library goes last.
        hb_buffer_destroy(m_buffer);
        hb_font_destroy(m_font);
        FT_Done_Face(m_face);
        FT_Done_FreeType(m_library);
    }
    void Draw(Platform::Bitmap& bitmap, const std::wstring& text, int x, int baseline)
    {
        // Kerning and the ligature features are switched off over the whole buffer (start 0, end
        // ~0u).
        static const hb_feature_t off[] = {{HB_TAG('k', 'e', 'r', 'n'), 0, 0, ~0u},
                                           {HB_TAG('l', 'i', 'g', 'a'), 0, 0, ~0u},
                                           {HB_TAG('c', 'l', 'i', 'g'), 0, 0, ~0u},
                                           {HB_TAG('c', 'a', 'l', 't'), 0, 0, ~0u}};
        hb_buffer_clear_contents(m_buffer);
        // The text is handed over as UTF-32, which relies on wchar_t being 32 bits wide.
        hb_buffer_add_utf32(m_buffer, reinterpret_cast<const std::uint32_t*>(text.data()), int(text.size()), 0,
                            int(text.size()));
        hb_buffer_guess_segment_properties(m_buffer);
        hb_shape(m_font, m_buffer, off, 4);
        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(m_buffer, &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(m_buffer, &count);
        // The pen is kept in 26.6 fixed point, and left rounds it to the nearest pixel: x = 10
        // gives pen 640, and (640 + 32) >> 6 = 10.
        int pen = x * 64;
        for (unsigned i = 0; i < count; ++i)
        {
            const int left = (pen + 32) >> 6;
            pen += positions[i].x_advance;
            if (m_cache)
            {
                // After shaping, codepoint holds the glyph index. With one face at one size, that
                // index alone identifies the rendered bitmap.
                auto found = m_glyphs.find(infos[i].codepoint);
                if (found == m_glyphs.end())
                {
                    FT_Load_Glyph(m_face, infos[i].codepoint, FT_LOAD_RENDER);
                    const FT_GlyphSlot slot = m_face->glyph;
                    // The pixels are copied (rows × pitch bytes) because the next FT_Load_Glyph
                    // overwrites the slot's bitmap.
                    Cached cached{
                        slot->bitmap_left, slot->bitmap_top, slot->bitmap,
                        std::vector<unsigned char>(slot->bitmap.buffer,
                                                   slot->bitmap.buffer + slot->bitmap.rows * slot->bitmap.pitch)};
                    found = m_glyphs.emplace(infos[i].codepoint, std::move(cached)).first;
                    // bitmap.buffer is re-aimed at the vector stored in the map node. Rehashing
                    // never moves nodes, so the pointer stays valid while the entry exists.
                    found->second.bitmap.buffer = found->second.bytes.data();
                }
                Blend(bitmap, found->second.bitmap, left + found->second.left, baseline - found->second.top,
                      0xFF000000);
                continue;
            }
            // On the uncached path, a glyph that fails to load is skipped.
            if (FT_Load_Glyph(m_face, infos[i].codepoint, FT_LOAD_RENDER) != 0)
                continue;
            // bitmap_top counts upward from the baseline, so the glyph's first row is drawn at
            // baseline − bitmap_top.
            Blend(bitmap, m_face->glyph->bitmap, left + m_face->glyph->bitmap_left,
                  baseline - m_face->glyph->bitmap_top, 0xFF000000);
        }
    }

private:
    // Holds a rendered glyph's offsets and FT_Bitmap header, with bytes owning the pixels that
    // bitmap.buffer points into.
    struct Cached
    {
        int left, top;
        FT_Bitmap bitmap;
        std::vector<unsigned char> bytes;
    };
    bool m_cache;
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
    hb_font_t* m_font = nullptr;
    hb_buffer_t* m_buffer = nullptr;
    std::unordered_map<unsigned, Cached> m_glyphs;
};

void BareStrings(benchmark::State& state, bool cacheGlyphs)
{
    // A fresh BareText per run means the cache fills during the first iteration, and after that
    // every lookup hits.
    BareText bare(cacheGlyphs);
    auto bitmap = Frame();
    for (auto _ : state)
    {
        int y = 0;
        for (const std::wstring& text : Strings())
        {
            // The +16 turns the row top into a baseline, because Draw takes a baseline while
            // ExtTextOut above takes a top coordinate.
            bare.Draw(*bitmap, text, 10 + (y % 3) * 600, (y / 3) * 30 + 16);
            ++y;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
void BareHarfBuzzFreeTypeStrings(benchmark::State& state)
{
    BareStrings(state, false);
}
void BareHarfBuzzFreeTypeStringsWithGlyphCache(benchmark::State& state)
{
    BareStrings(state, true);
}
BENCHMARK(BareHarfBuzzFreeTypeStrings)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareHarfBuzzFreeTypeStringsWithGlyphCache)->Unit(benchmark::kMicrosecond);

// Both creation benchmarks use this same description, so they differ only in what is trimmed or
// kept between calls.
Platform::LogFont CreationLogFont()
{
    Platform::LogFont logFont;
    logFont.faceName = L"Liberation Serif";
    logFont.height = -23;
    logFont.weight = Platform::kFwBold;
    return logFont;
}

// The face parsed again every time: nothing holds it between creations.
void CreateFontCold(benchmark::State& state)
{
    Pin();
    const Platform::LogFont logFont = CreationLogFont();
    for (auto _ : state)
    {
        // Trimming happens inside the timed loop, so its cost is counted along with the re-parse.
        Platform::TrimFontCaches();
        benchmark::DoNotOptimize(Platform::CreateFontIndirect(logFont));
    }
}
BENCHMARK(CreateFontCold)->Unit(benchmark::kMicrosecond);

// The face and its size kept: a new font object on them.
void CreateFontCached(benchmark::State& state)
{
    Pin();
    const Platform::LogFont logFont = CreationLogFont();
    // keep holds a font for the whole run, which keeps the cached face and size alive between
    // creations.
    const Platform::FontHandle keep = Platform::CreateFontIndirect(logFont);
    for (auto _ : state)
        benchmark::DoNotOptimize(Platform::CreateFontIndirect(logFont));
}
BENCHMARK(CreateFontCached)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
