// GDI's text metrics and string widths against an independent reader of the same font files:
// fontTools applying GDI's rules (tests/peers/gdi_font_metrics.py). tmHeight and the other fields
// must be equal, a string's width may differ by one pixel, and the ink of a drawn letter must lie
// where the glyph's box says, give or take the pixel that hinting moves an edge by.

#include "platform/Bitmap.h"
#include "platform/FontSet.h"
#include "platform/FontTestSupport.h"
#include "platform/GdiText.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace Platform;

// Each string goes to the peer hex-encoded, and the peer answers with one width per string in this
// order, which is the order `widths` is read in below.
const std::vector<std::wstring> kStrings = {
    L"Hamburger",           L"Pommes Frites 2,50 €", L"Tisch 12 — Bestellung #4711",
    L"AVATAR WAVE Type Tô", L"fi fl ffi office",     L"Crème brûlée",
    L"ÆØÅ æøå ß",           L"iiiiiiiiiiIIIIIIIIII", L"WWWWWWWWWW mmmmmmmmm",
    L"0123456789 %&/()",
};

// `name`, `weight` and `italic` pick the face through LogFont, while `file` is what the peer
// opens; the full-name check in the loop confirms that both sides measured the same face.
struct Face
{
    std::wstring name;
    std::int32_t weight;
    bool italic;
    std::string file;
};

// One request, measured by both sides. Negative heights ask for a character height and positive
// ones for a cell height, as in GDI; the height cases use width 0.
struct Case
{
    Face face;
    std::int32_t height;
    std::int32_t width;
};

// Each wchar_t is encoded as UTF-8 in the 1-, 2- or 3-byte form, so only code points up to 0xFFFF
// are covered; each byte then becomes two lowercase hex digits. For example, é (0xE9) gives C3 A9,
// "c3a9", and € (0x20AC) gives "e282ac".
std::string Hex(const std::wstring& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string utf8, hex;
    for (wchar_t c : text)
    {
        const auto u = std::uint32_t(c);
        if (u < 0x80)
            utf8 += char(u);
        else if (u < 0x800)
            utf8 += {char(0xC0 | (u >> 6)), char(0x80 | (u & 0x3F))};
        else
            utf8 += {char(0xE0 | (u >> 12)), char(0x80 | ((u >> 6) & 0x3F)), char(0x80 | (u & 0x3F))};
    }
    for (unsigned char b : utf8)
        hex += {digits[b >> 4], digits[b & 15]};
    return hex;
}

// Writes one tab-separated line per case (file, height, width, then every string in hex, each
// followed by a comma) to a temporary file. The peer reads that file on stdin, and its output is
// returned split into lines, expected one per case and in the same order.
std::vector<std::string> RunPeer(const std::vector<Case>& cases)
{
    std::string input;
    for (const Case& c : cases)
    {
        input += c.face.file + "\t" + std::to_string(c.height) + "\t" + std::to_string(c.width) + "\t";
        for (const std::wstring& s : kStrings)
            input += Hex(s) + ",";
        input += "\n";
    }
    std::string inputPath = testing::TempDir() + "font_peer_XXXXXX";
    // mkstemp rewrites the XXXXXX in place, so the string itself becomes the name that the shell
    // redirect uses.
    const int fd = mkstemp(inputPath.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, input.data(), input.size()), ssize_t(input.size()));
    close(fd);
    // timeout stops the peer after 120 s and kills it 5 s later if it is still running.
    const std::string command = "/usr/bin/timeout -k 5 120 "
                                "/usr/bin/python3 '" MOX_SOURCE_DIR "/tests/peers/gdi_font_metrics.py' < '" +
                                inputPath + "'";
    std::vector<std::string> lines;
    if (FILE* peer = popen(command.c_str(), "r"))
    {
        std::string text;
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, peer)) > 0;)
            text.append(buffer, n);
        // A failing or timed-out peer shows up here with its output; if popen fails, no lines come
        // back and the size check in the test fails.
        EXPECT_EQ(pclose(peer), 0) << text;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    // Removed only after pclose, because the peer reads the file until it exits.
    unlink(inputPath.c_str());
    return lines;
}

// Turns the peer's exact "numerator/denominator" figures into pixels, so "7/2" gives 3.5.
double Fraction(const std::string& text)
{
    const auto slash = text.find('/');
    return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

// Right and bottom are exclusive. The starting values are inverted, so a bitmap with no ink keeps
// left greater than right.
struct Ink
{
    std::int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
};

// Any pixel that is not exactly white counts as ink, including the grey of an antialiased edge.
Ink InkOf(const Bitmap& bitmap)
{
    Ink ink;
    for (std::int32_t y = 0; y < bitmap.Height(); ++y)
        for (std::int32_t x = 0; x < bitmap.Width(); ++x)
            if (bitmap.Row(y)[x] != 0xFFFFFFFF)
            {
                ink.left = std::min(ink.left, x);
                ink.top = std::min(ink.top, y);
                ink.right = std::max(ink.right, x + 1);
                ink.bottom = std::max(ink.bottom, y + 1);
            }
    return ink;
}

TEST(FontMetricsPeer, MetricsWidthsAndInkAgreeWithFontTools)
{
    FontTests::PinTestFonts();
    const std::string liberation = "/usr/share/fonts/truetype/liberation2/";
    const std::string roboto = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/";
    const std::vector<Face> faces = {
        {L"Liberation Sans", kFwNormal, false, liberation + "LiberationSans-Regular.ttf"},
        {L"Liberation Sans", kFwBold, false, liberation + "LiberationSans-Bold.ttf"},
        {L"Liberation Serif", kFwNormal, false, liberation + "LiberationSerif-Regular.ttf"},
        {L"Liberation Serif", kFwNormal, true, liberation + "LiberationSerif-Italic.ttf"},
        {L"Liberation Mono", kFwNormal, false, liberation + "LiberationMono-Regular.ttf"},
        {L"Roboto", kFwNormal, false, roboto + "Roboto-Regular.ttf"},
        {L"Roboto", kFwBold, false, roboto + "Roboto-Bold.ttf"},
        {L"Mox Device Metrics With A Long Family Name", kFwNormal, false,
         FontTests::FixtureFontPath("MoxDevice-Regular.ttf")},
    };
    // The fixture font is added privately for the test and removed again at the end; exactly one
    // face must come from the file.
    ASSERT_EQ(AddPrivateFontFile(std::wstring(faces.back().file.begin(), faces.back().file.end())), 1);
    std::vector<Case> cases;
    for (const Face& face : faces)
    {
        // Each face gets 16 heights at width 0 and 4 widths at height -24, which makes 20 cases
        // per face and 160 in all.
        for (std::int32_t height : {-8, -10, -11, -12, -13, -16, -19, -20, -21, -24, -32, -48, -72, 20, 23, 37})
            cases.push_back({face, height, 0});
        for (std::int32_t width : {5, 9, 13, 31})
            cases.push_back({face, -24, width});
    }
    const std::vector<std::string> answers = RunPeer(cases);
    // The answers are matched to cases by index, so one missing line would shift every comparison
    // after it.
    ASSERT_EQ(answers.size(), cases.size());

    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.face.file + " height " + std::to_string(c.height) + " width " + std::to_string(c.width));
        // Answer layout: seven metrics, a separator, one width per string, a separator, a letter,
        // its box as left, bottom, right and top in pixels above the baseline, a separator, and
        // the full name in hex. The separators are read into `bar` and then ignored.
        std::istringstream answer(answers[i]);
        std::vector<std::int32_t> metrics(7);
        std::string bar, part;
        for (auto& m : metrics)
            answer >> m;
        answer >> bar;
        std::vector<std::int32_t> widths(kStrings.size());
        for (auto& w : widths)
            answer >> w;
        answer >> bar;
        std::string letter;
        answer >> letter;
        std::string box[4];
        for (auto& b : box)
            answer >> b;
        std::string fullNameHex;
        answer >> bar >> fullNameHex;

        LogFont logFont;
        logFont.faceName = c.face.name;
        logFont.height = c.height;
        logFont.width = c.width;
        logFont.weight = c.face.weight;
        logFont.italic = c.face.italic;
        const FontHandle font = CreateFontIndirect(logFont);
        ASSERT_TRUE(font);
        // Compared as hex so that names with non-ASCII characters match byte for byte.
        EXPECT_EQ(Hex(font->GetFullName()), fullNameHex); // the face the peer measured
        const TEXTMETRICW& tm = font->GetTextMetrics();
        EXPECT_EQ(tm.tmHeight, metrics[0]);
        EXPECT_EQ(tm.tmAscent, metrics[1]);
        EXPECT_EQ(tm.tmDescent, metrics[2]);
        EXPECT_EQ(tm.tmInternalLeading, metrics[3]);
        EXPECT_EQ(tm.tmExternalLeading, metrics[4]);
        EXPECT_EQ(tm.tmAveCharWidth, metrics[5]);
        EXPECT_EQ(tm.tmMaxCharWidth, metrics[6]);

        DeviceContext dc;
        dc.SelectFont(font);
        for (std::size_t s = 0; s < kStrings.size(); ++s)
        {
            TextExtent extent;
            ASSERT_TRUE(GetTextExtentPoint32(dc, kStrings[s], &extent));
            EXPECT_NEAR(extent.cx, widths[s], 1) << s;
            EXPECT_EQ(extent.cy, tm.tmHeight);
        }

        // The letter drawn on its baseline at (20, 2 × height): the ink covers the glyph's box.
        const std::int32_t side = 3 * tm.tmHeight + 40;
        auto bitmap = Bitmap::Create(side, side);
        for (std::int32_t y = 0; y < side; ++y)
            std::fill(bitmap->Row(y), bitmap->Row(y) + side, 0xFFFFFFFF);
        dc.SelectBitmap(bitmap);
        dc.SetBkMode(kBkModeTransparent);
        dc.SetTextAlign(kTextAlignBaseline);
        const std::int32_t baseline = 2 * tm.tmHeight;
        // The letter token is widened one byte at a time, which keeps an ASCII letter unchanged.
        ASSERT_TRUE(TextOut(dc, 20, baseline, std::wstring(letter.begin(), letter.end())));
        const Ink ink = InkOf(*bitmap);
        // Hinting snaps each edge to the pixel grid, and a partly covered pixel counts as ink: an
        // edge may land one pixel beyond the pixel that holds the exact figure.
        EXPECT_NEAR(ink.left, 20 + Fraction(box[0]), 1.5);
        EXPECT_NEAR(ink.right, 20 + Fraction(box[2]), 1.5);
        // Bitmap y grows downward and box y grows upward, so top is the baseline minus the box
        // top: a baseline of 40 and a box top of 13.5 expect ink starting near 26.5.
        EXPECT_NEAR(ink.top, baseline - Fraction(box[3]), 1.5);
        EXPECT_NEAR(ink.bottom, baseline - Fraction(box[1]), 1.5);
    }
    // Undoes the AddPrivateFontFile above.
    RemovePrivateFontFile(std::wstring(faces.back().file.begin(), faces.back().file.end()));
}

} // namespace
