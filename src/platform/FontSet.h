#pragma once
// The faces this process can use: the system's, as fontconfig lists them, and private ones
// (AddFontResourceEx with FR_PRIVATE): font files registered for this process only, held in a
// set of our own and matched ahead of the system's. Removing a private file rebuilds that set
// from the files still registered; fonts already made from the removed file stay usable.
// Every operation may be called from any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Platform
{

// Font files above this size are refused (a reader of outside bytes keeps to a bound).
// Large enough for CJK font collections (15 to 25 MB, some larger).
inline constexpr std::uint64_t kMaxFontFileBytes = std::uint64_t(64) * 1024 * 1024;

// Registers every face of the file for this process; a file registered again counts again (and
// is read again when it changed). Returns the number of faces added, 0 with the last error set
// when the file is missing, too large or holds no usable face.
int AddPrivateFontFile(const std::wstring& path);
// Takes one registration of the file away; its faces go with the last. False (with the last
// error set) when the file is not registered.
bool RemovePrivateFontFile(const std::wstring& path);

// One font of an enumeration, as EnumFontFamiliesW reports it.
struct FontFamilyEntry
{
    std::wstring faceName;               // the family name the entry is listed under
    std::wstring fullName;               // the face's full name, English where it has one
    std::vector<std::wstring> fullNames; // every full name the face carries, every language
    std::wstring styleName;
    std::int32_t weight = 400;
    bool italic = false;
    std::uint8_t charSet = 1;
    bool isPrivate = false;
};

using FontFamilyCallback = std::function<int(const FontFamilyEntry&)>;

// EnumFontFamiliesW. Without a face name (empty): one entry per family name, every name a family
// goes by in any language counting as a family of its own. With a face name: every font of the
// families so named (case ignored, first 31 characters). Private fonts come first. The callback
// answers non-zero to go on; the result is the last callback's answer, 0 when nothing was listed.
int EnumFontFamilies(const std::wstring& faceName, const FontFamilyCallback& callback);

} // namespace Platform
