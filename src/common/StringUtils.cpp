#include "common/StringUtils.h"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <iomanip>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>

namespace
{

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// A wchar_t that is a Unicode scalar value (wchar_t is signed here: negative values are not).
inline char32_t scalarOrReplacement(wchar_t c)
{
    const auto v = static_cast<std::uint32_t>(c);
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return kReplacement;
    return v;
}

inline bool eightAscii(const unsigned char* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return (w & kHighBits) == 0;
}

struct Decoded
{
    std::size_t length;  // bytes consumed, at least 1
    char32_t value;      // U+FFFD when !valid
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
    unsigned lo = 0x80, hi = 0xBF;  // range of the second byte; later bytes are 80..BF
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
            lo = 0xA0;  // overlong below U+0800
        else if (lead == 0xED)
            hi = 0x9F;  // surrogates
    }
    else if (lead < 0xF5)
    {
        need = 3;
        value = lead & 0x07;
        if (lead == 0xF0)
            lo = 0x90;  // overlong below U+10000
        else if (lead == 0xF4)
            hi = 0x8F;  // past U+10FFFF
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
void splitString(const String& text, typename String::value_type delimiter,
                 std::vector<String>& parts, bool removeEmpty)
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

}  // namespace

std::string WideToUtf8(const wchar_t* text, std::ptrdiff_t length)
{
    if (text == nullptr || length <= 0)
        return {};
    const auto n = static_cast<std::size_t>(length);
    // Exact size first (a branch-free sum the compiler vectorises): 1 to 4 bytes per
    // character, 3 for U+FFFD in place of a surrogate or a value past U+10FFFF.
    std::size_t size = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const auto v = static_cast<std::uint32_t>(text[i]);
        size += 1 + (v >= 0x80) + (v >= 0x800) + (v - 0x10000 < 0x100000);
    }

    std::string result(size, '\0');
    char* out = result.data();
    std::size_t i = 0;
    while (i < n)
    {
        const auto v = static_cast<std::uint32_t>(text[i]);
        if (v < 0x80)
        {
            *out++ = static_cast<char>(v);
            ++i;
            while (i + 4 <= n && static_cast<std::uint32_t>(text[i] | text[i + 1] | text[i + 2] | text[i + 3]) < 0x80)
            {
                out[0] = static_cast<char>(text[i]);
                out[1] = static_cast<char>(text[i + 1]);
                out[2] = static_cast<char>(text[i + 2]);
                out[3] = static_cast<char>(text[i + 3]);
                out += 4;
                i += 4;
            }
            continue;
        }
        out = putUtf8(out, scalarOrReplacement(text[i]));
        ++i;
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

    // Every byte yields at most one character.
    std::wstring result(n, L'\0');
    wchar_t* out = result.data();
    while (p < end)
    {
        const unsigned b = p[0];
        if (b < 0x80)
        {
            *out++ = static_cast<wchar_t>(b);
            ++p;
            while (end - p >= 8 && eightAscii(p))
            {
                for (int k = 0; k < 8; ++k)
                    out[k] = static_cast<wchar_t>(p[k]);
                out += 8;
                p += 8;
            }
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
        if (end - p >= 8 && eightAscii(p))
        {
            p += 8;
            continue;
        }
        if (*p < 0x80)
        {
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
    std::size_t size = 2 * n;
    for (const wchar_t c : text)
        size += 2 * (static_cast<std::uint32_t>(c) - 0x10000 < 0x100000);

    std::string result(size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(result.data());
    const wchar_t* in = text.data();
    std::size_t i = 0;
    while (i < n)
    {
        // Runs of eight characters below the surrogates, the bulk of most texts.
        if (i + 8 <= n)
        {
            bool plain = true;
            for (int k = 0; k < 8; ++k)
                plain &= static_cast<std::uint32_t>(in[i + k]) < 0xD800;
            if (plain)
            {
                for (int k = 0; k < 8; ++k)
                {
                    out[2 * k] = static_cast<unsigned char>(in[i + k]);
                    out[2 * k + 1] = static_cast<unsigned char>(in[i + k] >> 8);
                }
                out += 16;
                i += 8;
                continue;
            }
        }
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

    std::wstring result(units + (n & 1), L'\0');
    wchar_t* out = result.data();
    std::size_t i = 0;
    while (i < units)
    {
        if (i + 8 <= units)
        {
            // Runs of eight units without a surrogate.
            bool plain = true;
            for (int k = 0; k < 8; ++k)
            {
                const unsigned u = p[2 * (i + k)] | (p[2 * (i + k) + 1] << 8);
                plain &= (u - 0xD800) >= 0x800;
            }
            if (plain)
            {
                for (int k = 0; k < 8; ++k)
                    out[k] = static_cast<wchar_t>(p[2 * (i + k)] | (p[2 * (i + k) + 1] << 8));
                out += 8;
                i += 8;
                continue;
            }
        }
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
        *out++ = static_cast<wchar_t>(kReplacement);  // a surrogate without its partner
    }
    if (n & 1)
        *out++ = static_cast<wchar_t>(kReplacement);  // half a code unit at the end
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

void SplitString(const std::wstring& text, wchar_t delimiter, std::vector<std::wstring>& parts,
                 bool removeEmpty)
{
    splitString(text, delimiter, parts, removeEmpty);
}

void SplitString(const std::string& text, char delimiter, std::vector<std::string>& parts,
                 bool removeEmpty)
{
    splitString(text, delimiter, parts, removeEmpty);
}

std::string IntToString(const int& value)
{
    return std::to_string(value);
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

bool SafeCopyStringN(wchar_t* destination, std::size_t destinationSize, const wchar_t* source,
                     std::size_t count)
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

bool StartsWithNoCase(const std::wstring& prefix, const std::wstring& text)
{
    return boost::algorithm::istarts_with(text, prefix, std::locale());
}
