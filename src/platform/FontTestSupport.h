// The font tests' fixed world: fontconfig reads only tests/fonts/fonts.conf (Liberation Sans,
// Serif and Mono, and Roboto), and the fixture faces of tests/fonts are at hand for private use.
// Header only, for tests; every font test calls PinTestFonts before its first font call, since
// the font set is read once per process.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// Its bytes (none when it cannot be read).
inline std::vector<std::uint8_t> FixtureFontBytes(const std::string& name)
{
    std::ifstream file(FixtureFontPath(name), std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

} // namespace Platform::FontTests
