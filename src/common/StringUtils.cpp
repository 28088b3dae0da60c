#include "common/StringUtils.h"

#include "common/ProcessWideObjects.h"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <iomanip>
#include <iterator>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

constexpr char32_t kReplacement = 0xFFFD;

// A wchar_t that is a Unicode scalar value (wchar_t is signed here: negative values are not).
inline char32_t scalarOrReplacement(wchar_t c)
{
    const auto v = static_cast<std::uint32_t>(c);
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return kReplacement;
    return v;
}

// The UTF-16 size of a character, counted before converting so that the result is allocated
// once and exactly (2 bytes for the U+FFFD that replaces a surrogate or a value past U+10FFFF).
inline std::size_t utf16Size(char32_t v)
{
    return 2 + 2 * (v - 0x10000 < 0x100000);
}

#if defined(__SSE2__)

// SSE2 is part of every x86-64 processor; these blocks handle runs of plain characters sixteen
// or eight at a time and leave everything else to the scalar code after them.

inline __m128i load(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

inline void store(void* p, __m128i v)
{
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// Unsigned 32-bit a < b for each lane, with SSE2's signed comparison.
inline __m128i lessUnsigned(__m128i a, __m128i b)
{
    const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
    return _mm_cmplt_epi32(_mm_xor_si128(a, bias), _mm_xor_si128(b, bias));
}

inline std::uint64_t sumLanes(__m128i v)
{
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    return std::uint64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
}

// Adds the UTF-16 size of the characters of text in whole blocks of four and returns how many
// it counted; the scalar code counts the rest.
std::size_t utf16SizeOfBlocks(const wchar_t* text, std::size_t n, std::size_t& size)
{
    const __m128i c10000 = _mm_set1_epi32(0x10000), c100000 = _mm_set1_epi32(0x100000);
    std::size_t i = 0;
    while (i + 4 <= n)
    {
        // A lane counts at most one per step: flush long before it could wrap.
        const std::size_t stop = std::min(n & ~std::size_t(3), i + (std::size_t(1) << 30));
        __m128i pairs = _mm_setzero_si128();
        for (; i < stop; i += 4)
            pairs = _mm_sub_epi32(pairs, lessUnsigned(_mm_sub_epi32(load(text + i), c10000), c100000));
        size += 2 * sumLanes(pairs);
    }
    size += 2 * i;
    return i;
}

inline std::size_t asciiPrefix16(const unsigned char* p)
{
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(load(p)));
    return mask == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(mask));
}

// Widens 16 bytes into 16 characters (all of them are written) and returns how many of the
// bytes at the front are ASCII.
inline std::size_t widenAscii16(const unsigned char* p, wchar_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = load(p);
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    store(out, _mm_unpacklo_epi16(lo, zero));
    store(out + 4, _mm_unpackhi_epi16(lo, zero));
    store(out + 8, _mm_unpacklo_epi16(hi, zero));
    store(out + 12, _mm_unpackhi_epi16(hi, zero));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
    return mask == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(mask));
}

// Widens 8 UTF-16LE units into 8 characters (all written) and returns how many of the units
// at the front are not surrogates.
inline std::size_t widenUtf16Le8(const unsigned char* p, wchar_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = load(p);
    store(out, _mm_unpacklo_epi16(v, zero));
    store(out + 4, _mm_unpackhi_epi16(v, zero));
    const __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800))),
                                              _mm_set1_epi16(static_cast<short>(0xD800)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(surrogate));
    return mask == 0 ? 8 : static_cast<std::size_t>(__builtin_ctz(mask)) / 2;
}

// Writes 16 ASCII characters as 16 bytes; false (nothing written) when one is not ASCII.
inline bool narrowAscii16(const wchar_t* in, char* out)
{
    const __m128i a = load(in), b = load(in + 4), c = load(in + 8), d = load(in + 12);
    const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(any, _mm_set1_epi32(~0x7F)), _mm_setzero_si128())) != 0xFFFF)
        return false;
    store(out, _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    return true;
}

// Writes 8 characters of the Basic Multilingual Plane as 16 UTF-16LE bytes; false (nothing
// written) when one is a surrogate or lies outside the plane.
inline bool narrowBmp8(const wchar_t* in, unsigned char* out)
{
    const __m128i a = load(in), b = load(in + 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i high = _mm_or_si128(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16));
    const __m128i f800 = _mm_set1_epi32(0xF800), d800 = _mm_set1_epi32(0xD800);
    const __m128i surrogate =
        _mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(a, f800), d800), _mm_cmpeq_epi32(_mm_and_si128(b, f800), d800));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(high, zero)) != 0xFFFF || _mm_movemask_epi8(surrogate) != 0)
        return false;
    // Pack 32 to 16 bits without signed saturation: shift the range down, pack, shift back.
    const __m128i shift32 = _mm_set1_epi32(0x8000);
    const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(a, shift32), _mm_sub_epi32(b, shift32));
    store(out, _mm_add_epi16(packed, _mm_set1_epi16(static_cast<short>(0x8000))));
    return true;
}

#endif

struct Decoded
{
    std::size_t length; // bytes consumed, at least 1
    char32_t value;     // U+FFFD when !valid
    bool valid;
};

// Decodes the multi-byte sequence starting at p (p < end, *p >= 0x80) by the table of
// RFC 3629 §4. An ill-formed sequence consumes its maximal subpart: the lead byte and the
// continuation bytes that were still acceptable, or the single byte that can start nothing.
inline Decoded decodeSequence(const unsigned char* p, const unsigned char* end)
{
    const unsigned lead = p[0];
    std::size_t need;
    char32_t value;
    unsigned lo = 0x80, hi = 0xBF; // range of the second byte; later bytes are 80..BF
    if (lead < 0xC2)
        return {1, kReplacement, false};
    if (lead < 0xE0)
    {
        need = 1;
        value = lead & 0x1F;
    }
    else if (lead < 0xF0)
    {
        need = 2;
        value = lead & 0x0F;
        if (lead == 0xE0)
            lo = 0xA0; // overlong below U+0800
        else if (lead == 0xED)
            hi = 0x9F; // surrogates
    }
    else if (lead < 0xF5)
    {
        need = 3;
        value = lead & 0x07;
        if (lead == 0xF0)
            lo = 0x90; // overlong below U+10000
        else if (lead == 0xF4)
            hi = 0x8F; // past U+10FFFF
    }
    else
        return {1, kReplacement, false};

    const auto available = static_cast<std::size_t>(end - p) - 1;
    for (std::size_t i = 1; i <= need; ++i)
    {
        if (i > available)
            return {i, kReplacement, false};
        const unsigned b = p[i];
        if (b < lo || b > hi)
            return {i, kReplacement, false};
        value = (value << 6) | (b & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return {need + 1, value, true};
}

inline char* putUtf8(char* out, char32_t c)
{
    if (c < 0x80)
    {
        *out++ = static_cast<char>(c);
    }
    else if (c < 0x800)
    {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Gives back the unused tail of a conversion buffer sized for the worst case when most of it
// went unused (CJK text needs a third of what a UTF-8 byte count allows for).
template <typename String>
void fitTo(String& s, std::size_t used)
{
    const std::size_t reserved = s.size();
    s.resize(used);
    if (used < reserved / 2)
        s.shrink_to_fit();
}

template <typename String>
bool trimSpaces(String& text)
{
    using Char = typename String::value_type;
    if (text.empty())
        return false;
    const std::size_t before = text.size();
    const std::size_t last = text.find_last_not_of(Char(' '));
    if (last == String::npos)
    {
        text.clear();
        return true;
    }
    text.erase(last + 1);
    text.erase(0, text.find_first_not_of(Char(' ')));
    return text.size() != before;
}

template <typename String>
void splitString(const String& text, typename String::value_type delimiter, std::vector<String>& parts,
                 bool removeEmpty)
{
    if (text.empty())
        return;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = text.find(delimiter, start);
        if (end == String::npos)
        {
            // Like a stream's line reading: what follows the last delimiter is a part only
            // when it is not empty.
            if (start < text.size())
                parts.push_back(text.substr(start));
            break;
        }
        if (!(removeEmpty && end == start))
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (!removeEmpty && text.back() == delimiter)
        parts.emplace_back();
}

template <typename Char>
std::basic_string<Char> doubleToString(int precision, double value)
{
    std::basic_ostringstream<Char> stream;
    stream.imbue(std::locale::classic());
    stream << std::fixed << std::setprecision(std::clamp(precision, 0, 10)) << value;
    return stream.str();
}

template <typename Char>
std::size_t boundedLength(const Char* text, std::size_t bound)
{
    std::size_t n = 0;
    while (n < bound && text[n] != Char(0))
        ++n;
    return n;
}

// Copies at most count characters of source and a terminator into a destination of size
// elements, or fails and leaves the destination empty.
template <typename Char>
bool boundedCopy(Char* destination, std::size_t size, const Char* source, std::size_t count)
{
    if (destination == nullptr || source == nullptr || size == 0)
        return false;
    const std::size_t n = boundedLength(source, std::min(count, size));
    if (n >= size)
    {
        destination[0] = Char(0);
        return false;
    }
    std::memmove(destination, source, n * sizeof(Char));
    destination[n] = Char(0);
    return true;
}

} // namespace

std::string WideToUtf8(const wchar_t* text, std::ptrdiff_t length)
{
    if (text == nullptr || length <= 0)
        return {};
    const auto n = static_cast<std::size_t>(length);

    // Converted in slices through a small local buffer, appended to a result that starts at
    // the lower bound of one byte per character: plain ASCII text fits it exactly, and no pass
    // is spent measuring the text first.
    constexpr std::size_t kSlice = 1024;
    char slice[4 * kSlice];
    std::string result;
    result.reserve(n);
    std::size_t i = 0;
    while (i < n)
    {
        const std::size_t sliceEnd = std::min(n, i + kSlice);
        char* out = slice;
        while (i < sliceEnd)
        {
            const auto v = static_cast<std::uint32_t>(text[i]);
            if (v < 0x80)
            {
#if defined(__SSE2__)
                // (The last of the sixteen is read first: in text of other scripts a space
                // between words is usually not followed by fifteen more ASCII characters.)
                if (i + 16 <= sliceEnd && static_cast<std::uint32_t>(text[i + 15]) < 0x80 &&
                    narrowAscii16(text + i, out))
                {
                    out += 16;
                    i += 16;
                    continue;
                }
#endif
                *out++ = static_cast<char>(v);
                ++i;
                continue;
            }
            out = putUtf8(out, scalarOrReplacement(text[i]));
            ++i;
        }
        result.append(slice, static_cast<std::size_t>(out - slice));
    }
    return result;
}

std::string WideToUtf8(std::wstring_view text)
{
    return WideToUtf8(text.data(), static_cast<std::ptrdiff_t>(text.size()));
}

std::wstring Utf8ToWide(const char* bytes, std::ptrdiff_t length)
{
    if (bytes == nullptr || length <= 0)
        return {};
    const auto n = static_cast<std::size_t>(length);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const auto* end = p + n;

    // Every byte yields at most one character, so the output never overtakes the input and a
    // block may write ahead within the result.
    std::wstring result(n, L'\0');
    wchar_t* out = result.data();
    while (p < end)
    {
        const unsigned b = p[0];
        if (b < 0x80)
        {
#if defined(__SSE2__)
            if (end - p >= 16)
            {
                const std::size_t ascii = widenAscii16(p, out);
                p += ascii;
                out += ascii;
                continue;
            }
#endif
            *out++ = static_cast<wchar_t>(b);
            ++p;
            continue;
        }
        // Well-formed two- and three-byte sequences take the short way; anything else,
        // four-byte sequences included, goes through the table of RFC 3629.
        const std::ptrdiff_t left = end - p;
        if (b >= 0xC2 && b < 0xE0 && left >= 2 && (p[1] & 0xC0) == 0x80)
        {
            *out++ = static_cast<wchar_t>(((b & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
            continue;
        }
        if ((b & 0xF0) == 0xE0 && left >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80)
        {
            const char32_t v = ((b & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
            if (v >= 0x800 && (v - 0xD800) >= 0x800)
            {
                *out++ = static_cast<wchar_t>(v);
                p += 3;
                continue;
            }
        }
        const Decoded d = decodeSequence(p, end);
        *out++ = static_cast<wchar_t>(d.value);
        p += d.length;
    }
    fitTo(result, static_cast<std::size_t>(out - result.data()));
    return result;
}

std::wstring Utf8ToWide(std::string_view bytes)
{
    return Utf8ToWide(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()));
}

std::wstring Utf8ToUtf16(const char* text)
{
    if (text == nullptr)
        return {};
    return Utf8ToWide(text, static_cast<std::ptrdiff_t>(std::strlen(text)));
}

bool IsValidUtf8(const char* bytes, std::ptrdiff_t length)
{
    if (length == 0)
        return true;
    if (bytes == nullptr || length < 0)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const auto* end = p + length;
    while (p < end)
    {
        if (*p < 0x80)
        {
#if defined(__SSE2__)
            if (end - p >= 16)
            {
                p += asciiPrefix16(p);
                continue;
            }
#endif
            ++p;
            continue;
        }
        const Decoded d = decodeSequence(p, end);
        if (!d.valid)
            return false;
        p += d.length;
    }
    return true;
}

bool IsValidUtf8(std::string_view bytes)
{
    return IsValidUtf8(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()));
}

std::string WideToUtf16Le(std::wstring_view text)
{
    const std::size_t n = text.size();
    const wchar_t* in = text.data();
    std::size_t size = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    i = utf16SizeOfBlocks(in, n, size);
#endif
    for (; i < n; ++i)
        size += utf16Size(static_cast<std::uint32_t>(in[i]));

    std::string result(size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(result.data());
    i = 0;
    while (i < n)
    {
#if defined(__SSE2__)
        if (i + 8 <= n && narrowBmp8(in + i, out))
        {
            out += 16;
            i += 8;
            continue;
        }
#endif
        char32_t v = scalarOrReplacement(in[i++]);
        if (v >= 0x10000)
        {
            v -= 0x10000;
            const char32_t high = 0xD800 | (v >> 10);
            const char32_t low = 0xDC00 | (v & 0x3FF);
            out[0] = static_cast<unsigned char>(high);
            out[1] = static_cast<unsigned char>(high >> 8);
            out[2] = static_cast<unsigned char>(low);
            out[3] = static_cast<unsigned char>(low >> 8);
            out += 4;
        }
        else
        {
            out[0] = static_cast<unsigned char>(v);
            out[1] = static_cast<unsigned char>(v >> 8);
            out += 2;
        }
    }
    return result;
}

std::wstring Utf16LeToWide(const char* bytes, std::ptrdiff_t length)
{
    if (bytes == nullptr || length <= 0)
        return {};
    const auto n = static_cast<std::size_t>(length);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const std::size_t units = n / 2;

    // One character per unit at most: a block may write ahead within the result.
    std::wstring result(units + (n & 1), L'\0');
    wchar_t* out = result.data();
    std::size_t i = 0;
    while (i < units)
    {
#if defined(__SSE2__)
        if (i + 8 <= units)
        {
            const std::size_t plain = widenUtf16Le8(p + 2 * i, out);
            out += plain;
            i += plain;
            if (plain == 8)
                continue;
        }
#endif
        const char32_t u = p[2 * i] | (p[2 * i + 1] << 8);
        ++i;
        if (u < 0xD800 || u > 0xDFFF)
        {
            *out++ = static_cast<wchar_t>(u);
            continue;
        }
        if (u <= 0xDBFF && i < units)
        {
            const char32_t next = p[2 * i] | (p[2 * i + 1] << 8);
            if (next >= 0xDC00 && next <= 0xDFFF)
            {
                *out++ = static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        *out++ = static_cast<wchar_t>(kReplacement); // a surrogate without its partner
    }
    if (n & 1)
        *out++ = static_cast<wchar_t>(kReplacement); // half a code unit at the end
    fitTo(result, static_cast<std::size_t>(out - result.data()));
    return result;
}

std::wstring Utf16LeToWide(std::string_view bytes)
{
    return Utf16LeToWide(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()));
}

bool TrimSpaces(std::string& text)
{
    return trimSpaces(text);
}

bool TrimSpaces(std::wstring& text)
{
    return trimSpaces(text);
}

void SplitString(const std::wstring& text, wchar_t delimiter, std::vector<std::wstring>& parts, bool removeEmpty)
{
    splitString(text, delimiter, parts, removeEmpty);
}

void SplitString(const std::string& text, char delimiter, std::vector<std::string>& parts, bool removeEmpty)
{
    splitString(text, delimiter, parts, removeEmpty);
}

std::string IntToString(const int& value)
{
    return std::to_string(value);
}

const char* SetLocaleFromCodePage()
{
    return std::setlocale(LC_ALL, "");
}

std::string DoubleToString(int precision, double value)
{
    return doubleToString<char>(precision, value);
}

std::wstring DoubleToWString(int precision, double value)
{
    return doubleToString<wchar_t>(precision, value);
}

bool SafeCopyString(wchar_t* destination, std::size_t destinationSize, const wchar_t* source)
{
    return boundedCopy(destination, destinationSize, source, std::numeric_limits<std::size_t>::max());
}

bool SafeCopyString(char* destination, std::size_t destinationSize, const char* source)
{
    return boundedCopy(destination, destinationSize, source, std::numeric_limits<std::size_t>::max());
}

bool SafeCopyStringN(wchar_t* destination, std::size_t destinationSize, const wchar_t* source, std::size_t count)
{
    return boundedCopy(destination, destinationSize, source, count);
}

bool CopyTwoChars(char (&destination)[3], const char* source)
{
    return boundedCopy(destination, sizeof destination, source, 2);
}

wchar_t* MultiByteToWideAlloc(const char* text, std::ptrdiff_t maximum)
{
    if (text == nullptr || maximum < 1)
        return nullptr;
    std::mbstate_t state{};
    const char* cursor = text;
    const std::size_t needed = std::mbsrtowcs(nullptr, &cursor, 0, &state);
    if (needed == static_cast<std::size_t>(-1))
        return nullptr;
    const std::size_t count = std::min(needed, static_cast<std::size_t>(maximum));
    std::unique_ptr<wchar_t[]> result(new wchar_t[count + 1]);
    state = {};
    cursor = text;
    const std::size_t written = std::mbsrtowcs(result.get(), &cursor, count, &state);
    if (written == static_cast<std::size_t>(-1))
        return nullptr;
    result[written] = L'\0';
    return result.release();
}

char* WideToMultiByteAlloc(const wchar_t* text, std::ptrdiff_t maximum)
{
    if (text == nullptr || maximum < 1)
        return nullptr;
    std::mbstate_t state{};
    const wchar_t* cursor = text;
    const std::size_t needed = std::wcsrtombs(nullptr, &cursor, 0, &state);
    if (needed == static_cast<std::size_t>(-1))
        return nullptr;
    const std::size_t count = std::min(needed, static_cast<std::size_t>(maximum));
    std::unique_ptr<char[]> result(new char[count + 1]);
    state = {};
    cursor = text;
    // Stops before a character whose bytes would not all fit.
    const std::size_t written = std::wcsrtombs(result.get(), &cursor, count, &state);
    if (written == static_cast<std::size_t>(-1))
        return nullptr;
    result[written] = '\0';
    return result.release();
}

TextEncoding DetectByteOrderMark(const char* bytes, std::size_t length)
{
    if (bytes == nullptr)
        return TextEncoding::None;
    const std::string_view head(bytes, length);
    if (head.starts_with(kByteOrderMarkUtf32LE))
        return TextEncoding::Utf32LittleEndian;
    if (head.starts_with(kByteOrderMarkUtf32BE))
        return TextEncoding::Utf32BigEndian;
    if (head.starts_with(kByteOrderMarkUtf16LE))
        return TextEncoding::Utf16LittleEndian;
    if (head.starts_with(kByteOrderMarkUtf16BE))
        return TextEncoding::Utf16BigEndian;
    if (head.starts_with(kByteOrderMarkUtf8))
        return TextEncoding::Utf8;
    return TextEncoding::None;
}

bool StartsWithNoCase(const std::wstring& prefix, const std::wstring& text)
{
    return boost::algorithm::istarts_with(text, prefix, std::locale());
}

bool IsLineBreakingControl(wchar_t c)
{
    const auto v = static_cast<std::uint32_t>(c);
    return v < 0x20 || (v >= 0x7F && v <= 0x9F) || v == 0x2028 || v == 0x2029;
}

void AppendControlEscape(std::wstring& text, wchar_t c)
{
    switch (c)
    {
    case L'\r':
        text += L"\\r";
        break;
    case L'\n':
        text += L"\\n";
        break;
    case L'\t':
        text += L"\\t";
        break;
    default:
    {
        wchar_t escape[8];
        const auto v = static_cast<unsigned>(c);
        std::swprintf(escape, std::size(escape), v <= 0xFF ? L"\\x%02x" : L"\\u%04x", v);
        text += escape;
    }
    }
}

int HexDigitValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}
