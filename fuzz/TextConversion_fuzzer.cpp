// Outside bytes as UTF-8 (WebSocket texts, JSON, HTTP) and as UTF-16LE (log and XML files):
// the conversions must never produce anything but Unicode scalar values, and must give back
// exactly the input whenever it was well formed.

#include "FuzzCheck.h"
#include "common/StringUtils.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{

bool onlyScalarValues(const std::wstring& text)
{
    for (wchar_t c : text)
    {
        const auto v = static_cast<std::uint32_t>(c);
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const std::wstring fromUtf8 = Utf8ToWide(bytes);
    check(onlyScalarValues(fromUtf8));
    check(fromUtf8.size() <= bytes.size());
    const std::string backToUtf8 = WideToUtf8(fromUtf8);
    check(IsValidUtf8(backToUtf8));
    check(IsValidUtf8(bytes) == (backToUtf8 == bytes));
    check(Utf8ToWide(backToUtf8) == fromUtf8);

    const std::wstring fromUtf16 = Utf16LeToWide(bytes);
    check(onlyScalarValues(fromUtf16));
    const std::string backToUtf16 = WideToUtf16Le(fromUtf16);
    check(Utf16LeToWide(backToUtf16) == fromUtf16);
    check(WideToUtf8(fromUtf16) == WideToUtf8(Utf16LeToWide(backToUtf16)));
    return 0;
}
