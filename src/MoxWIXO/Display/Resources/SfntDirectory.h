#pragma once
// Whether a font file of the font manager's folder holds together as far as its table directory
// says (Platform::FontTables::IsWholeSfnt): mapped, and read only where the directories are;
// false when it cannot be read.

#include <string>

namespace MoxWixo
{

[[nodiscard]] bool IsWholeSfntFile(const std::wstring& path);

} // namespace MoxWixo
