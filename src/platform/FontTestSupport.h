// The font tests' fixed world: fontconfig reads only tests/fonts/fonts.conf (Liberation Sans,
// Serif and Mono, and Roboto), and the fixture faces of tests/fonts are at hand for private use.
// Header only, for tests; every font test calls PinTestFonts before its first font call, since
// the font set is read once per process.
#pragma once

#include <cstdlib>
#include <string>

namespace Platform::FontTests
{

inline void PinTestFonts()
{
    static const bool pinned = [] {
        ::setenv("FONTCONFIG_FILE", MOX_SOURCE_DIR "/tests/fonts/fonts.conf", 1);
        return true;
    }();
    (void)pinned;
}

// A fixture font file of tests/fonts.
inline std::string FixtureFontPath(const std::string& name)
{
    return std::string(MOX_SOURCE_DIR) + "/tests/fonts/" + name;
}

} // namespace Platform::FontTests
