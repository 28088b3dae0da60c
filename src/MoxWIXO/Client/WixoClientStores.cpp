#include "MoxWIXO/Client/WixoClientStores.h"

#include "common/StringUtils.h"

#include <cstdint>
#include <map>
#include <mutex>

// The font manager and the image cache of the display rendering are not in the tree yet: until
// they are, this file keeps fonts, font entries and images in memory, with the same answers the
// stores give (a picture "decodes" when it is a PNG with a size). The client calls nothing else.

namespace MoxWixo::ClientStores {

namespace {

struct CMemoryStores
{
    std::mutex mutex;
    std::map<std::string, std::string> fonts;
    std::map<std::string, CWixoFontEntry> entries;
    std::map<std::wstring, std::string> images;
};

CMemoryStores& Stores()
{
    static CMemoryStores stores;
    return stores;
}

std::uint32_t BigEndian32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A PNG signature followed by an IHDR chunk with a width and a height.
bool LooksLikePicture(const std::string& bytes)
{
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    return bytes.size() >= 24 && bytes.compare(0, 8, signature, 8) == 0 && bytes.compare(12, 4, "IHDR") == 0 &&
           BigEndian32(bytes, 16) != 0 && BigEndian32(bytes, 20) != 0;
}

} // namespace

std::set<std::string> GetDownloadedFonts()
{
    std::lock_guard<std::mutex> lock(Stores().mutex);
    std::set<std::string> names;
    for (const auto& [name, bytes] : Stores().fonts)
        names.insert(name);
    return names;
}

void SetFontEntry(const std::string& name, const CWixoFontEntry& entry)
{
    std::lock_guard<std::mutex> lock(Stores().mutex);
    Stores().entries[name] = entry;
}

void RemoveFont(const std::string& name)
{
    std::lock_guard<std::mutex> lock(Stores().mutex);
    Stores().fonts.erase(name);
    Stores().entries.erase(name);
}

bool AddFont(const std::string& name, const std::string& bytes)
{
    if (!IsSafeFontName(name) || bytes.empty())
        return false;
    std::lock_guard<std::mutex> lock(Stores().mutex);
    Stores().fonts[name] = bytes;
    return true;
}

bool IsSafeFontName(const std::string& name)
{
    // "/" and one component of at most 255 bytes: not "." or "..", no separator, no NUL or other
    // control character, valid UTF-8.
    if (name.size() < 2 || name.size() > 256 || name[0] != '/')
        return false;
    const std::string component = name.substr(1);
    if (component == "." || component == ".." || !IsValidUtf8(component))
        return false;
    for (unsigned char c : component)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
    return true;
}

void GetSystemFaceNames(std::set<std::string>& names)
{
    static_cast<void>(names);
}

EImageStore StoreImage(const std::wstring& cacheName, const std::string& bytes)
{
    if (!LooksLikePicture(bytes))
        return EImageStore::Undecoded;
    if (cacheName.empty())
        return EImageStore::Refused;
    std::lock_guard<std::mutex> lock(Stores().mutex);
    Stores().images[cacheName] = bytes;
    return EImageStore::Stored;
}

bool HasImage(const std::wstring& cacheName)
{
    std::lock_guard<std::mutex> lock(Stores().mutex);
    return Stores().images.count(cacheName) != 0;
}

} // namespace MoxWixo::ClientStores
