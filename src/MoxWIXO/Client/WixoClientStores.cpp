#include "MoxWIXO/Client/WixoClientStores.h"

#include "MoxWIXO/Display/WixoImageCache.h"
#include "common/StringUtils.h"
#include "window/GraphicImage.h"

#include <cstdint>
#include <map>
#include <mutex>

// The font manager of the display rendering is not in the tree yet: until it is, this file keeps
// fonts and font entries in memory, with the same answers the font manager gives, and finds no
// installed faces. Images go to the process-wide image cache.

namespace MoxWixo::ClientStores {

namespace {

struct CMemoryStores
{
    std::mutex mutex;
    std::map<std::string, std::string> fonts;
    std::map<std::string, CWixoFontEntry> entries;
};

CMemoryStores& Stores()
{
    static CMemoryStores stores;
    return stores;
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
    std::unique_ptr<CGraphicImage> image =
        CGraphicImage::FromBytes(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    if (!image || image->GetWidth() == 0 || image->GetHeight() == 0)
        return EImageStore::Undecoded;
    CWixoImageCache* cache = CWixoImageCache::GetInstance();
    if (cacheName.empty() || cache == nullptr)
        return EImageStore::Refused;
    cache->RemoveImage(cacheName);
    return cache->AddImage(cacheName, std::move(image)) ? EImageStore::Stored : EImageStore::Refused;
}

bool HasImage(const std::wstring& cacheName)
{
    CWixoImageCache* cache = CWixoImageCache::GetInstance();
    return cache != nullptr && cache->GetImage(cacheName) != nullptr;
}

} // namespace MoxWixo::ClientStores
