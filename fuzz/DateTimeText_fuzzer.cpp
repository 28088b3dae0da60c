// Date-time texts and picture patterns arrive from the display server: every parser must refuse
// or accept cleanly, an accepted text must print back to a text that reads the same, and a
// picture's text stays within its bound.

#include "common/DatePicture.h"
#include "common/DateTime.h"
#include "common/DateTimeOffset.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Bytes as Latin-1 characters: the forms are ASCII, and every code unit is exercised.
    const std::wstring text(data, data + size);

    const CDateTime rfc = CDateTime::ParseRfc1123(text);
    if (!rfc.IsMinValue() && CDateTime::ParseRfc1123(rfc.ToRfc1123String()) != rfc)
        std::abort();

    const CDateTimeOffset iso = CDateTimeOffset::ParseIso8601(text);
    if (!iso.UtcDateTime().IsMinValue())
    {
        const CDateTimeOffset back = CDateTimeOffset::ParseIso8601(iso.ToIso8601String());
        if (back != iso || back.Offset() != iso.Offset())
            std::abort();
    }
    CDateTime::FromIso8601String(text);
    CDateTime::Parse(text);
    CDateTime::ParseWithMilliseconds(text);
    CDateTime::ParseDateString(text);
    CDateTime::ParseTimeString(text);

    const CDateTime when(2026, 12, 11, 16, 19, 53, 250);
    if (when.FormatDate(text.c_str(), LOCALE_USER_DEFAULT).size() > MaxPictureTextLength ||
        when.FormatTimeLocale(text.c_str(), LOCALE_USER_DEFAULT).size() > MaxPictureTextLength)
        std::abort();
    if (when.FormatTime(text).size() > 2 * text.size())
        std::abort();
    return 0;
}
