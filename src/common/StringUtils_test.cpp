/*
 * Unit tests for the string helpers, written with GoogleTest. Most tests hold a table of cases and
 * check each one bare, then wrapped in ASCII padding of every length in kPaddings, so that each
 * case lands at every place of the converters' blocks. The UTF-8 decoder is also compared, on
 * every short sequence of boundary bytes, with the python3 interpreter. That interpreter runs
 * through std::system on files in a temporary folder. The locale test changes the process-wide
 * LC_ALL variable and C locale, and sets the locale back to "C" at its end, the locale the
 * conversion test relies on.
 */
#include "common/StringUtils.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

namespace
{

// Each int is cast to char, so 128..255 become the negative chars holding the same byte; this
// builds raw byte sequences, embedded NULs included, that a literal would cut short.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// Each value is cast to wchar_t unchanged, so surrogates, values past U+10FFFF and 0xFFFFFFFF can
// be built to feed the converters.
std::wstring wide(std::initializer_list<std::uint32_t> values)
{
    std::wstring s;
    for (auto v : values)
        s.push_back(static_cast<wchar_t>(v));
    return s;
}

// Runs of plain characters are converted in blocks of eight and sixteen: every case is also
// checked inside ASCII text of these lengths, so that it falls at every place of a block.
constexpr std::size_t kPaddings[] = {0, 1, 7, 8, 15, 16, 17, 33};

// n copies of 'p', an ASCII character every converter maps one to one, so a padded input and its
// padded expected result differ only by the case itself.
template <typename String>
String padding(std::size_t n)
{
    return String(n, typename String::value_type('p'));
}

// The UTF-16LE bytes of n 'p' characters: each is 'p' then a zero byte, built with an explicit
// length of 2 so the NUL is kept.
std::string utf16Padding(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += std::string("p\0", 2);
    return s;
}

// The cast to uint32 makes a negative wchar_t count as a value above 0x10FFFF, so it is rejected
// too.
bool hasOnlyScalarValues(const std::wstring& text)
{
    for (wchar_t c : text)
    {
        const auto v = static_cast<std::uint32_t>(c);
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
            return false;
    }
    return true;
}

TEST(WideToUtf8, EncodesScalarValuesAndReplacesTheRest)
{
    struct Case
    {
        std::wstring text;
        std::string utf8;
    };
    const Case cases[] = {
        {L"", ""},
        {wide({0xE9, 0x20AC}), bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC})},
        {wide({'a', 0, 'b'}), bytes({'a', 0, 'b'})},
        {wide({0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}),
         bytes({0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF})},
        {wide({0x10000, 0x1F600, 0x10FFFF}),
         bytes({0xF0, 0x90, 0x80, 0x80, 0xF0, 0x9F, 0x98, 0x80, 0xF4, 0x8F, 0xBF, 0xBF})},
        // Surrogates and values past U+10FFFF are not characters: each becomes U+FFFD.
        {wide({0xD800, 'x', 0xDFFF}), bytes({0xEF, 0xBF, 0xBD, 'x', 0xEF, 0xBF, 0xBD})},
        {wide({0x110000, 0xFFFFFFFF}), bytes({0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD})},
        {L"plain ascii text longer than the fast path", "plain ascii text longer than the fast path"},
    };
    // Each case is checked once through the pointer-and-length overload, then inside 64
    // combinations (8 lengths before, 8 after) through the string_view overload.
    for (const auto& c : cases)
    {
        EXPECT_EQ(WideToUtf8(c.text.data(), static_cast<std::ptrdiff_t>(c.text.size())), c.utf8);
        for (auto before : kPaddings)
            for (auto after : kPaddings)
                EXPECT_EQ(WideToUtf8(padding<std::wstring>(before) + c.text + padding<std::wstring>(after)),
                          padding<std::string>(before) + c.utf8 + padding<std::string>(after));
    }
    // Zero and negative lengths give the empty string, a null pointer does so even with a positive
    // length, and a length of 2 stops before the third character.
    EXPECT_EQ(WideToUtf8(L"abc", 0), "");
    EXPECT_EQ(WideToUtf8(L"abc", -1), "");
    EXPECT_EQ(WideToUtf8(nullptr, 3), "");
    EXPECT_EQ(WideToUtf8(L"abc", 2), "ab");
}

TEST(Utf8ToWide, DecodesAndReplacesMaximalSubparts)
{
    struct Case
    {
        std::string utf8;
        std::wstring text;
    };
    constexpr std::uint32_t R = 0xFFFD;
    const Case cases[] = {
        {"", L""},
        {bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC}), wide({0xE9, 0x20AC})},
        {bytes({'a', 0, 'b'}), wide({'a', 0, 'b'})},
        {bytes({0xF0, 0x9F, 0x98, 0x80, 'z'}), wide({0x1F600, 'z'})},
        {bytes({0xEF, 0xBF, 0xBD}), wide({R})},
        // The example of the Unicode Standard's U+FFFD substitution of maximal subparts.
        {bytes({0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64}),
         wide({'a', R, R, R, 'b', R, 'c', R, R, 'd'})},
        // Overlongs, surrogates and values past U+10FFFF: the lead byte can start nothing
        // that follows, so every byte is its own replacement.
        {bytes({0xC0, 0x80}), wide({R, R})},
        {bytes({0xE0, 0x80, 0x80}), wide({R, R, R})},
        {bytes({0xED, 0xA0, 0x80}), wide({R, R, R})},
        {bytes({0xF4, 0x90, 0x80, 0x80}), wide({R, R, R, R})},
        {bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), wide({R, R, R, R, R})},
        // Truncated sequences, at the end and before another character.
        {bytes({'x', 0xE2, 0x82}), wide({'x', R})},
        {bytes({0xF0, 0x9F, 0x98}), wide({R})},
        {bytes({0xE2, 0x82, 'a', 0xE2, 0x82, 0xAC}), wide({R, 'a', 0x20AC})},
        {bytes({0xFF, 0xFE}), wide({R, R})},
        // An invalid byte right after a run taken by the eight-byte fast path.
        {std::string("abcdefgh") + bytes({0x80}) + "ij", wide({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', R, 'i', 'j'})},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Utf8ToWide(c.utf8.data(), static_cast<std::ptrdiff_t>(c.utf8.size())), c.text);
        for (auto before : kPaddings)
            for (auto after : kPaddings)
                EXPECT_EQ(Utf8ToWide(padding<std::string>(before) + c.utf8 + padding<std::string>(after)),
                          padding<std::wstring>(before) + c.text + padding<std::wstring>(after));
    }
    // A negative length and a null pointer both give the empty string; Utf8ToUtf16 reads up to the
    // NUL and, despite its name, returns the same wide text as Utf8ToWide.
    EXPECT_EQ(Utf8ToWide("abc", -5), L"");
    EXPECT_EQ(Utf8ToWide(nullptr, 3), L"");
    EXPECT_EQ(Utf8ToUtf16("h\xC3\xA9!"), wide({'h', 0xE9, '!'}));
    EXPECT_EQ(Utf8ToUtf16(nullptr), L"");
}

TEST(IsValidUtf8, FollowsRfc3629)
{
    struct Case
    {
        std::string utf8;
        bool valid;
    };
    // The last case puts a lone lead byte right after sixteen ASCII bytes, so it starts the block
    // that follows a full sixteen-byte run and must still be caught at the end of input.
    const Case cases[] = {
        {"", true},
        {bytes({0x00}), true},
        {bytes({0x7F}), true},
        {bytes({0xC2, 0x80}), true},
        {bytes({0xEF, 0xBF, 0xBF}), true},
        {bytes({0xF4, 0x8F, 0xBF, 0xBF}), true},
        {bytes({0xED, 0x9F, 0xBF}), true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 and some ASCII after it", true},
        {bytes({0xC0, 0x80}), false},
        {bytes({0xED, 0xA0, 0x80}), false},
        {bytes({0xF4, 0x90, 0x80, 0x80}), false},
        {bytes({0x80}), false},
        {bytes({0xE2, 0x82}), false},
        {bytes({0xFF}), false},
        {std::string("0123456789abcdef") + bytes({0xC2}), false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(IsValidUtf8(c.utf8.data(), static_cast<std::ptrdiff_t>(c.utf8.size())), c.valid);
        for (auto before : kPaddings)
            for (auto after : kPaddings)
                EXPECT_EQ(IsValidUtf8(padding<std::string>(before) + c.utf8 + padding<std::string>(after)), c.valid)
                    << testing::PrintToString(c.utf8) << " " << before << " " << after;
    }
    EXPECT_FALSE(IsValidUtf8("abc", -1));
    EXPECT_FALSE(IsValidUtf8(nullptr, 2));
    // A null pointer with length 0 is the empty input and is valid, while null with a positive
    // length is not.
    EXPECT_TRUE(IsValidUtf8(nullptr, 0));
}

// Every sequence of one to four bytes drawn from the values where the rules of UTF-8 change,
// decoded by us and by CPython (whose decoder follows the same maximal-subpart practice):
// validity and the replaced text must agree, and valid input must survive a round trip.
TEST(Utf8ToWide, AgreesWithPythonOnEveryShortSequenceOfBoundaryBytes)
{
    // 25 values sitting on each side of the points where UTF-8's rules change, ASCII and the
    // byte-order extremes included.
    const unsigned char alphabet[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                      0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    std::vector<std::string> sequences;
    // Lengths 1 to 4 give 25 + 625 + 15625 + 390625 = 406900 sequences, produced in odometer
    // order.
    for (int length = 1; length <= 4; ++length)
    {
        std::vector<std::size_t> index(length, 0);
        for (;;)
        {
            std::string s;
            for (auto i : index)
                s.push_back(static_cast<char>(alphabet[i]));
            sequences.push_back(s);
            // Odometer step: the last index is raised; each one that wraps to zero carries into
            // the one on its left, so with length 2 the index after {0, 24} is {1, 0}. When the
            // leftmost wraps, k becomes -1 and every sequence of this length has been produced.
            int k = length - 1;
            while (k >= 0 && ++index[k] == std::size(alphabet))
                index[k--] = 0;
            if (k < 0)
                break;
        }
    }

    const MoxPlatform::Testing::TestFolder temporary;
    const auto& folder = temporary.Path();
    const auto input = folder / "in.bin", output = folder / "out.bin", script = folder / "decode.py";
    {
        // Each record is one length byte followed by the sequence; lengths are at most 4, so a
        // single byte holds them.
        std::ofstream in(input, std::ios::binary);
        for (const auto& s : sequences)
            in << static_cast<char>(s.size()) << s;
        // For each record the script writes a validity byte, a little-endian 16-bit count of code
        // points, then those code points as UTF-32LE from decoding with replacement.
        std::ofstream(script) << R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
out = bytearray()
i = 0
while i < len(data):
    n = data[i]; s = data[i + 1:i + 1 + n]; i += 1 + n
    try:
        s.decode('utf-8'); valid = 1
    except UnicodeDecodeError:
        valid = 0
    t = s.decode('utf-8', 'replace').encode('utf-32-le')
    out += struct.pack('<BH', valid, len(t) // 4) + t
open(sys.argv[2], 'wb').write(out)
)";
    }
    // timeout stops the interpreter after 120 seconds and kills it 5 seconds later if it is still
    // running; any nonzero status, including a missing interpreter, fails the test here.
    const std::string command = "/usr/bin/timeout -k 5 120 "
                                "/usr/bin/python3 " +
                                script.string() + " " + input.string() + " " + output.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(output, std::ios::binary);
    const std::string answer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // Records come back in the order they were written; pos skips 3 header bytes and 4 bytes per
    // value, and the check that it ends exactly at the answer's size catches surplus output.
    std::size_t pos = 0;
    for (const auto& s : sequences)
    {
        ASSERT_LE(pos + 3, answer.size());
        const bool valid = answer[pos] != 0;
        const std::size_t count =
            static_cast<unsigned char>(answer[pos + 1]) | (static_cast<unsigned char>(answer[pos + 2]) << 8);
        pos += 3;
        std::wstring expected;
        for (std::size_t i = 0; i < count; ++i, pos += 4)
        {
            std::uint32_t v;
            std::memcpy(&v, answer.data() + pos, 4);
            expected.push_back(static_cast<wchar_t>(v));
        }
        const std::wstring decoded = Utf8ToWide(s);
        ASSERT_EQ(IsValidUtf8(s), valid) << testing::PrintToString(s);
        ASSERT_EQ(decoded, expected) << testing::PrintToString(s);
        ASSERT_TRUE(hasOnlyScalarValues(decoded));
        // Valid input must encode back to its own bytes. Invalid input never can here: its
        // decoding holds a U+FFFD, whose UTF-8 form ends in 0xBD, a byte the alphabet lacks.
        ASSERT_EQ(WideToUtf8(decoded) == s, valid) << testing::PrintToString(s);
    }
    EXPECT_EQ(pos, answer.size());
}

TEST(Utf16Le, ConvertsBothWaysAndReplacesLoneSurrogates)
{
    struct Case
    {
        std::string utf16le;
        std::wstring text;
        bool roundTrips; // whether the text encodes back to the same bytes
    };
    constexpr std::uint32_t R = 0xFFFD;
    const Case cases[] = {
        {"", L"", true},
        {bytes({'A', 0, 0xE9, 0, 0xAC, 0x20}), wide({'A', 0xE9, 0x20AC}), true},
        {bytes({0, 0, 'b', 0}), wide({0, 'b'}), true},
        {bytes({0x3D, 0xD8, 0x00, 0xDE}), wide({0x1F600}), true},
        {bytes({0xFF, 0xDB, 0xFF, 0xDF}), wide({0x10FFFF}), true},
        {bytes({0xFF, 0xFE, 'x', 0}), wide({0xFEFF, 'x'}), true},
        // A high surrogate without its low one, a low one alone, a high one at the end.
        {bytes({0x3D, 0xD8, 'a', 0}), wide({R, 'a'}), false},
        {bytes({0x00, 0xDE, 'a', 0}), wide({R, 'a'}), false},
        {bytes({'a', 0, 0x3D, 0xD8}), wide({'a', R}), false},
        {bytes({0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE}), wide({R, 0x1F600}), false},
        // Half a code unit at the end.
        {bytes({'a', 0, 'b'}), wide({'a', R}), false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Utf16LeToWide(c.utf16le.data(), static_cast<std::ptrdiff_t>(c.utf16le.size())), c.text);
        // Trailing padding after an odd-length case would join its last byte with the first
        // padding byte into a different code unit, so the expected text would no longer be case
        // plus padding.
        for (auto before : kPaddings)
        {
            // An odd last byte stays last: padding goes only in front of such a case.
            for (auto after : c.utf16le.size() % 2
                                  ? std::vector<std::size_t>{0}
                                  : std::vector<std::size_t>(std::begin(kPaddings), std::end(kPaddings)))
            {
                const std::string utf16le = utf16Padding(before) + c.utf16le + utf16Padding(after);
                const std::wstring decoded = Utf16LeToWide(utf16le);
                EXPECT_EQ(decoded, padding<std::wstring>(before) + c.text + padding<std::wstring>(after))
                    << testing::PrintToString(c.utf16le) << " " << before << " " << after;
                // A replacement encodes back as U+FFFD's two bytes, so cases with a lone surrogate
                // or an odd byte cannot round-trip; the FF FE case does, since 0xFEFF is kept as
                // an ordinary character.
                EXPECT_EQ(WideToUtf16Le(decoded) == utf16le, c.roundTrips) << testing::PrintToString(c.utf16le);
            }
        }
    }
    // Wide text that holds no character: a surrogate, a value past U+10FFFF, a negative one.
    for (auto before : kPaddings)
        for (auto after : kPaddings)
            EXPECT_EQ(WideToUtf16Le(padding<std::wstring>(before) + wide({0xD800, 0x110000, 0xDFFF, 0xFFFFFFFF}) +
                                    padding<std::wstring>(after)),
                      utf16Padding(before) + bytes({0xFD, 0xFF, 0xFD, 0xFF, 0xFD, 0xFF, 0xFD, 0xFF}) +
                          utf16Padding(after));
    // A negative length and a null pointer both give the empty string.
    EXPECT_EQ(Utf16LeToWide("a\0", -2), L"");
    EXPECT_EQ(Utf16LeToWide(nullptr, 2), L"");
}

TEST(TrimSpaces, RemovesOnlySpacesAtBothEnds)
{
    struct Case
    {
        std::string text;
        std::string trimmed;
        bool changed;
    };
    const Case cases[] = {
        {"", "", false},   {"  a b  ", "a b", true}, {"\ta", "\ta", false}, {"   ", "", true},
        {"a ", "a", true}, {" a", "a", true},        {"a", "a", false},     {" \t ", "\t", true},
    };
    // Each case is run on the narrow text and on its wide conversion; all texts are ASCII, so both
    // forms must agree on the trimmed text and the changed flag, e.g. " \t " keeps its tab.
    for (const auto& c : cases)
    {
        std::string narrow = c.text;
        EXPECT_EQ(TrimSpaces(narrow), c.changed) << c.text;
        EXPECT_EQ(narrow, c.trimmed);
        std::wstring w = Utf8ToWide(c.text);
        EXPECT_EQ(TrimSpaces(w), c.changed) << c.text;
        EXPECT_EQ(w, Utf8ToWide(c.trimmed));
    }
}

TEST(SplitString, SplitsLikeLineReadingWithATrailingEmptyPart)
{
    struct Case
    {
        std::string text;
        bool removeEmpty;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"", false, {}},
        {"x", false, {"x"}},
        {",x", false, {"", "x"}},
        {",x", true, {"x"}},
        {"x,,y,", false, {"x", "", "y", ""}},
        {"x,,y,", true, {"x", "y"}},
        {",", false, {"", ""}},
        {",", true, {}},
        {",a,", false, {"", "a", ""}},
        {"1024,768", true, {"1024", "768"}},
    };
    for (const auto& c : cases)
    {
        // Each vector starts with "kept" to show that SplitString appends rather than clears: the
        // size must be one more than the expected parts and the first entry untouched.
        std::vector<std::string> narrow{"kept"};
        SplitString(c.text, ',', narrow, c.removeEmpty);
        std::vector<std::wstring> w{L"kept"};
        SplitString(Utf8ToWide(c.text), L',', w, c.removeEmpty);
        ASSERT_EQ(narrow.size(), c.parts.size() + 1) << c.text;
        ASSERT_EQ(w.size(), c.parts.size() + 1) << c.text;
        EXPECT_EQ(narrow[0], "kept");
        for (std::size_t i = 0; i < c.parts.size(); ++i)
        {
            EXPECT_EQ(narrow[i + 1], c.parts[i]) << c.text;
            EXPECT_EQ(w[i + 1], Utf8ToWide(c.parts[i])) << c.text;
        }
    }
}

TEST(NumberTexts, WriteDecimalTextInTheCConventions)
{
    EXPECT_EQ(IntToString(0), "0");
    // The smallest int is written as -2147483647 - 1 because the literal 2147483648 does not fit
    // an int, so negating it would not give an int value.
    EXPECT_EQ(IntToString(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(IntToString(1234567), "1234567");

    struct Case
    {
        int precision;
        double value;
        std::string text;
    };
    // Precision 12 is clamped to 10 and -3 to 0, which is why 1.0 gets ten zeros and 2.5 gets no
    // point; 1234567.25 shows no grouping separators are inserted.
    const Case cases[] = {
        {2, 3.14159, "3.14"}, {12, 1.0, "1.0000000000"}, {-3, 2.5, "2"},
        {0, 2.4, "2"},        {3, -0.5, "-0.500"},       {1, 1234567.25, "1234567.2"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(DoubleToString(c.precision, c.value), c.text);
        EXPECT_EQ(DoubleToWString(c.precision, c.value), Utf8ToWide(c.text));
    }
}

TEST(SafeCopyString, CopiesWhatFitsAndFailsCleanlyOtherwise)
{
    struct Case
    {
        const wchar_t* source;
        std::size_t size;
        std::size_t count; // for SafeCopyStringN
        bool copied;
        bool copiedN;
        std::wstring result;  // of SafeCopyString
        std::wstring resultN; // of SafeCopyStringN
    };
    // L"abcd" needs 5 elements with its NUL, so in size 4 the whole copy fails and leaves the
    // empty string, while count 3 needs only 4 and succeeds; with L"a" in size 1, count 0 copies
    // nothing and succeeds.
    const Case cases[] = {
        {L"abc", 4, 10, true, true, L"abc", L"abc"}, {L"abcd", 4, 10, false, false, L"", L""},
        {L"abcd", 4, 3, false, true, L"", L"abc"},   {L"", 1, 0, true, true, L"", L""},
        {L"a", 1, 0, false, true, L"", L""},
    };
    for (const auto& c : cases)
    {
        // Every case size is at most 4, so buffer[size] lies inside the eight elements and still
        // holds '#' only if nothing was written past destinationSize elements.
        std::array<wchar_t, 8> buffer;
        buffer.fill(L'#');
        EXPECT_EQ(SafeCopyString(buffer.data(), c.size, c.source), c.copied) << c.source;
        EXPECT_EQ(std::wstring(buffer.data()), c.result);
        EXPECT_EQ(buffer[c.size], L'#') << "wrote past the destination";

        buffer.fill(L'#');
        EXPECT_EQ(SafeCopyStringN(buffer.data(), c.size, c.source, c.count), c.copiedN) << c.source;
        EXPECT_EQ(std::wstring(buffer.data()), c.resultN);
        EXPECT_EQ(buffer[c.size], L'#') << "wrote past the destination";

        std::array<char, 8> narrow;
        narrow.fill('#');
        // The narrow copy reuses the wide cases through UTF-8; all sources are ASCII, so lengths
        // and sizes keep the same meaning and the same results are expected.
        const std::string source = WideToUtf8(c.source);
        EXPECT_EQ(SafeCopyString(narrow.data(), c.size, source.c_str()), c.copied);
        EXPECT_EQ(std::string(narrow.data()), WideToUtf8(c.result));
        EXPECT_EQ(narrow[c.size], '#');
    }
    wchar_t w[4] = L"xyz";
    // With size 0 not even the empty string fits, so the destination must stay untouched.
    EXPECT_FALSE(SafeCopyString(w, 0, L"a"));
    EXPECT_EQ(w[0], L'x') << "a destination of size 0 is not touched";
    EXPECT_FALSE(SafeCopyString(w, 4, nullptr));
    EXPECT_FALSE(SafeCopyString(static_cast<wchar_t*>(nullptr), 4, L"a"));
    char n[4] = "xyz";
    EXPECT_FALSE(SafeCopyString(n, 4, nullptr));
    EXPECT_FALSE(SafeCopyString(static_cast<char*>(nullptr), 4, "a"));
}

TEST(CopyTwoChars, CopiesAtMostTwoCharacters)
{
    // The array starts with no NUL, so each EXPECT_STREQ shows the call wrote a terminator;
    // reusing it checks that a shorter copy ends at the right place over older characters.
    char destination[3] = {'#', '#', '#'};
    EXPECT_TRUE(CopyTwoChars(destination, "abc"));
    EXPECT_STREQ(destination, "ab");
    EXPECT_TRUE(CopyTwoChars(destination, "z"));
    EXPECT_STREQ(destination, "z");
    EXPECT_TRUE(CopyTwoChars(destination, ""));
    EXPECT_STREQ(destination, "");
    EXPECT_FALSE(CopyTwoChars(destination, nullptr));
}

// The process keeps the "C" locale, in which only ASCII converts.
TEST(LocaleConversions, ConvertBoundedTextAndRefuseWhatTheLocaleCannotHold)
{
    struct Case
    {
        const char* text;
        std::ptrdiff_t maximum;
        const wchar_t* expected; // null: the conversion fails
    };
    // maximum counts characters without the terminator, so "hello" with 5 converts whole and with
    // 3 becomes "hel"; a maximum below 1 or a null text gives null.
    const Case cases[] = {
        {"hello", 10, L"hello"}, {"hello", 5, L"hello"}, {"hello", 3, L"hel"},      {"", 4, L""},
        {"hello", 0, nullptr},   {"hello", -1, nullptr}, {"h\xC3\xA9", 5, nullptr}, {nullptr, 4, nullptr},
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<wchar_t[]> w(MultiByteToWideAlloc(c.text, c.maximum));
        ASSERT_EQ(w == nullptr, c.expected == nullptr) << (c.text ? c.text : "(null)") << " " << c.maximum;
        if (w)
        {
            EXPECT_STREQ(w.get(), c.expected);
        }

        // The reverse direction converts the same text to wide first, or passes null for a null
        // text, and must fail or succeed exactly as the forward one did: the non-ASCII case fails
        // both ways in the "C" locale.
        const std::wstring wideText =
            c.text ? Utf8ToWide(c.text, static_cast<std::ptrdiff_t>(std::strlen(c.text))) : L"";
        std::unique_ptr<char[]> n(WideToMultiByteAlloc(c.text ? wideText.c_str() : nullptr, c.maximum));
        ASSERT_EQ(n == nullptr, c.expected == nullptr);
        if (n)
        {
            EXPECT_EQ(Utf8ToWide(n.get(), static_cast<std::ptrdiff_t>(std::strlen(n.get()))), c.expected);
        }
    }
}

TEST(DetectByteOrderMark, TestsTheFourByteMarksFirst)
{
    struct Case
    {
        std::string bytes;
        TextEncoding encoding;
    };
    // FF FE 00 is three bytes, too short for the four-byte UTF-32LE mark, so it falls to UTF-16LE;
    // EF BB and 00 00 FE are incomplete marks and give None.
    const Case cases[] = {
        {bytes({0xFF, 0xFE, 0x3C, 0x00}), TextEncoding::Utf16LittleEndian},
        {bytes({0xFF, 0xFE}), TextEncoding::Utf16LittleEndian},
        {bytes({0xFF, 0xFE, 0x00, 0x00}), TextEncoding::Utf32LittleEndian},
        {bytes({0xFF, 0xFE, 0x00}), TextEncoding::Utf16LittleEndian},
        {bytes({0x00, 0x00, 0xFE, 0xFF, 'x'}), TextEncoding::Utf32BigEndian},
        {bytes({0xFE, 0xFF, 0x00, 0x3C}), TextEncoding::Utf16BigEndian},
        {bytes({0xEF, 0xBB, 0xBF, '<'}), TextEncoding::Utf8},
        {bytes({0xEF, 0xBB}), TextEncoding::None},
        {bytes({0x00, 0x00, 0xFE}), TextEncoding::None},
        {"<?xml", TextEncoding::None},
        {"", TextEncoding::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DetectByteOrderMark(c.bytes.data(), c.bytes.size()), c.encoding) << testing::PrintToString(c.bytes);
    EXPECT_EQ(DetectByteOrderMark(nullptr, 4), TextEncoding::None);
}

TEST(StartsWithNoCase, ComparesPrefixesWithoutRegardToCase)
{
    struct Case
    {
        std::wstring prefix;
        std::wstring text;
        bool result;
    };
    // A prefix longer than the text fails even when the text is a prefix of it, and case is
    // ignored in both directions.
    const Case cases[] = {
        {L"ABC", L"abcdef", true}, {L"abcdefg", L"abc", false},           {L"", L"abc", true},
        {L"", L"", true},          {L"PCI\\VEN", L"pci\\ven_8086", true}, {L"abd", L"abcdef", false},
        {L"abc", L"ABC", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StartsWithNoCase(c.prefix, c.text), c.result) << WideToUtf8(c.prefix) << " / " << WideToUtf8(c.text);
}

TEST(ControlEscapes, WriteOutWhatWouldBreakALogLine)
{
    struct Case
    {
        wchar_t c;
        bool control;
        std::wstring escaped;
    };
    const Case cases[] = {
        {L'\r', true, L"\\r"},      {L'\n', true, L"\\n"},  {L'\t', true, L"\\t"},  {L'\0', true, L"\\x00"},
        {0x1B, true, L"\\x1b"},     {0x7F, true, L"\\x7f"}, {0x9F, true, L"\\x9f"}, {0x2028, true, L"\\u2028"},
        {0x2029, true, L"\\u2029"}, {L' ', false, L""},     {0xA0, false, L""},     {0x2027, false, L""},
    };
    // Only characters counted as controls are passed to AppendControlEscape, whose output the
    // header defines for those; appending after "a" shows the existing text is kept and the hex is
    // lower case.
    for (const auto& c : cases)
    {
        EXPECT_EQ(IsLineBreakingControl(c.c), c.control) << unsigned(c.c);
        if (!c.control)
            continue;
        std::wstring text = L"a";
        AppendControlEscape(text, c.c);
        EXPECT_EQ(text, L"a" + c.escaped) << unsigned(c.c);
    }
}

TEST(HexDigitValue, ReadsDigitsOfEitherCaseOnly)
{
    // Characters just outside each range ('/' and ':' around the digits, '@' and 'G' around upper
    // case, '`' and 'g' around lower case) and two characters beyond ASCII check that only ASCII
    // hex digits are read.
    const std::pair<wchar_t, int> cases[] = {{L'0', 0},  {L'9', 9},  {L'a', 10},   {L'f', 15},  {L'A', 10},
                                             {L'F', 15}, {L'g', -1}, {L'G', -1},   {L'/', -1},  {L':', -1},
                                             {L'@', -1}, {L'`', -1}, {0xFF10, -1}, {0xFF41, -1}};
    for (const auto& [c, value] : cases)
        EXPECT_EQ(HexDigitValue(c), value) << unsigned(c);
}

TEST(SetLocaleFromCodePage, TakesTheEnvironmentsLocale)
{
    // A pointer from getenv may be invalidated by setenv, so its value is copied into a string now
    // for restoring at the end.
    const char* saved = std::getenv("LC_ALL");
    const std::string savedValue = saved != nullptr ? saved : "";
    const struct
    {
        const char* environment;
        const char* expected; // null: refused
        std::size_t characterBytes;
    } cases[] = {
        {"C.UTF-8", "C.UTF-8", 6},
        {"C", "C", 1},
        {"xx_XX.NoSuchCharset", nullptr, 1}, // refused: the locale stays as it was
    };
    // Order matters: the refused case relies on the "C" case before it having set a one-byte
    // locale, since a refused call leaves the locale, and so MB_CUR_MAX, as it was.
    for (const auto& c : cases)
    {
        ASSERT_EQ(::setenv("LC_ALL", c.environment, 1), 0);
        const char* name = SetLocaleFromCodePage();
        if (c.expected == nullptr)
            EXPECT_EQ(name, nullptr) << c.environment;
        else
            EXPECT_STREQ(name, c.expected) << c.environment;
        EXPECT_EQ(MB_CUR_MAX, c.characterBytes) << c.environment;
    }
    // The process locale goes back to "C", which the locale conversion test expects, before LC_ALL
    // is restored or removed.
    std::setlocale(LC_ALL, "C");
    if (saved != nullptr)
        ::setenv("LC_ALL", savedValue.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
}

} // namespace
