#include "MoxDisplayClient/Guid.h"

#include "common/StringUtils.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace
{

constexpr std::size_t kGuidTextLength = 36;

bool IsHyphenAt(std::size_t at)
{
    return at == 8 || at == 13 || at == 18 || at == 23;
}

} // namespace

std::wstring GuidToString(const GUID& guid)
{
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring text;
    text.reserve(kGuidTextLength);
    auto put = [&](std::uint64_t value, int digits) {
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
            text += kDigits[(value >> shift) & 0xF];
    };
    put(guid.Data1, 8);
    text += L'-';
    put(guid.Data2, 4);
    text += L'-';
    put(guid.Data3, 4);
    text += L'-';
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    text += L'-';
    for (int i = 2; i < 8; ++i)
        put(guid.Data4[i], 2);
    return text;
}

bool ParseGuid(const std::wstring& text, GUID& out)
{
    out = kNullGuid;
    if (text.size() != kGuidTextLength)
        return false;
    std::uint8_t nibbles[32];
    std::size_t count = 0;
    for (std::size_t at = 0; at < kGuidTextLength; ++at)
    {
        if (IsHyphenAt(at))
        {
            if (text[at] != L'-')
                return false;
            continue;
        }
        const int value = HexDigitValue(text[at]);
        if (value < 0)
            return false;
        nibbles[count++] = static_cast<std::uint8_t>(value);
    }
    auto take = [&](std::size_t first, int digits) {
        std::uint32_t value = 0;
        for (int i = 0; i < digits; ++i)
            value = (value << 4) | nibbles[first + static_cast<std::size_t>(i)];
        return value;
    };
    GUID guid;
    guid.Data1 = take(0, 8);
    guid.Data2 = static_cast<std::uint16_t>(take(8, 4));
    guid.Data3 = static_cast<std::uint16_t>(take(12, 4));
    for (std::size_t i = 0; i < 8; ++i)
        guid.Data4[i] = static_cast<std::uint8_t>(take(16 + 2 * i, 2));
    out = guid;
    return true;
}

bool TryParseGuid(const std::wstring& text, GUID& out)
{
    GUID parsed;
    if (!ParseGuid(text, parsed))
        return false;
    out = parsed;
    return true;
}

bool TryParseGuid(const std::string& text, GUID& out)
{
    return TryParseGuid(Utf8ToWide(text), out);
}

GUID NewGuid()
{
    std::uint8_t bytes[16];
    std::size_t done = 0;
    while (done < sizeof bytes)
    {
        // Sixteen bytes from the blocking pool never come back short once it is initialised; the
        // loop only covers a signal during the wait for its initialisation at boot.
        const ssize_t n = ::getrandom(bytes + done, sizeof bytes - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return kNullGuid;
        done += static_cast<std::size_t>(n);
    }
    GUID guid;
    std::memcpy(&guid, bytes, sizeof guid);
    // RFC 4122 §4.4: version 4 in the top four bits of the third group, variant 10 in the top
    // two bits of the fourth.
    guid.Data3 = static_cast<std::uint16_t>((guid.Data3 & 0x0FFF) | 0x4000);
    guid.Data4[0] = static_cast<std::uint8_t>((guid.Data4[0] & 0x3F) | 0x80);
    return guid;
}

bool GuidEquals(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
