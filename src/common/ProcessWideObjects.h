#pragma once
// Process-wide objects of the core library. Each is constant data or is
// built on first use (a function-local static), so code running during any static initialisation
// - in any file - finds it ready; nothing depends on the order in which files are initialised.

#include "common/CriticalSection.h"

#include <locale.h>
#include <string_view>

// Byte-order marks, as they begin a text file.
inline constexpr std::string_view kByteOrderMarkUtf8{"\xEF\xBB\xBF", 3};
inline constexpr std::string_view kByteOrderMarkUtf16LE{"\xFF\xFE", 2};
inline constexpr std::string_view kByteOrderMarkUtf16BE{"\xFE\xFF", 2};
inline constexpr std::string_view kByteOrderMarkUtf32LE{"\xFF\xFE\x00\x00", 4};
inline constexpr std::string_view kByteOrderMarkUtf32BE{"\x00\x00\xFE\xFF", 4};

// The "C" locale for all categories, for parsers that must not follow the user's locale
// (decimal point, digits). Created once, never freed.
locale_t GetCLocale();

// Guards the cached time-zone information.
CCriticalSection& GetTimeZoneCacheLock();
