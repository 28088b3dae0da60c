// Loads arbitrary bytes as a private font file, as the font manager does with a server's font:
// its table directory checked, registered, every face it provides made at a few sizes and
// styles, text measured and drawn, then removed. Fonts are pinned to an empty system set, so
// only the input's faces are at hand.
#include "FuzzCheck.h"

#include "platform/Bitmap.h"
#include "platform/FontSet.h"
#include "platform/FontTables.h"
#include "platform/GdiText.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

std::string g_folder;

void RemoveFolder()
{
    for (const char* name : {"/font.ttf", "/font.ttf.tmp", "/fonts.conf"})
        ::unlink((g_folder + name).c_str());
    ::rmdir(g_folder.c_str());
}

std::string Folder()
{
    static const std::string folder = [] {
        std::string pattern = "/tmp/mox-font-fuzz-XXXXXX";
        check(::mkdtemp(pattern.data()) != nullptr);
        const std::string conf = pattern + "/fonts.conf";
        FILE* file = std::fopen(conf.c_str(), "w");
        check(file != nullptr);
        std::fputs("<?xml version=\"1.0\"?><fontconfig></fontconfig>\n", file);
        std::fclose(file);
        ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
        g_folder = pattern;
        std::atexit(RemoveFolder);
        return pattern;
    }();
    return folder;
}

// Written beside and renamed over, as the font manager writes: a new file each time.
bool WriteFont(const std::string& path, const uint8_t* data, size_t size)
{
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = size == 0 || ::write(fd, data, size) == ssize_t(size);
    ::close(fd);
    return written && ::rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Platform;
    // The font manager checks a font's table directory before the engine sees it, reading the
    // same outside bytes; the answer is not used here, so the engine still meets every input.
    (void)FontTables::IsWholeSfnt(data, size);
    const std::string path = Folder() + "/font.ttf";
    check(WriteFont(path, data, size));
    const std::wstring widePath(path.begin(), path.end());
    const int faces = AddPrivateFontFile(widePath);
    if (faces <= 0)
        return 0;

    std::vector<std::wstring> families;
    EnumFontFamilies(L"", [&](const FontFamilyEntry& entry) {
        if (entry.isPrivate && families.size() < 4)
            families.push_back(entry.faceName);
        return 1;
    });
    check(!families.empty());
    auto bitmap = Bitmap::Create(96, 48);
    DeviceContext dc;
    dc.SelectBitmap(bitmap);
    for (const std::wstring& family : families)
        for (const LogFont& wanted : {LogFont{-1, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 4, 0, family},
                                      LogFont{-13, 0, 0, 0, 700, 1, 1, 1, 1, 0, 0, 4, 0, family},
                                      LogFont{40, 7, 0, 0, 400, 0, 0, 0, 1, 0, 0, 4, 0, family},
                                      LogFont{-300, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 4, 0, family}})
        {
            const FontHandle font = CreateFontIndirect(wanted);
            check(font != nullptr);
            const TEXTMETRICW& tm = font->GetTextMetrics();
            check(tm.tmHeight == tm.tmAscent + tm.tmDescent && tm.tmHeight > 0);
            dc.SelectFont(font);
            TextExtent extent;
            check(GetTextExtentPoint32(dc, L"Hamburger fi AV \u00E9\u0301 \u05E9\u05DC\u05D5\u05DD", &extent));
            Rect rect{2, 2, 90, 40};
            DrawText(dc, L"Pommes\n&Frites \u0915\u094D\u0937", &rect, kDtCenter);
            dc.SetTextAlign(kTextAlignCenter | kTextAlignBottom);
            ExtTextOut(dc, 48, 40, kEtoClipped, &rect, L"AW fi \uFFFD");
        }
    check(RemovePrivateFontFile(widePath));
    return 0;
}
