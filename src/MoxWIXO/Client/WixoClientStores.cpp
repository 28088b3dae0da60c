#include "MoxWIXO/Client/WixoClientStores.h"

#include "MoxWIXO/Display/Resources/WixoFontManager.h"
#include "MoxWIXO/Display/Resources/WixoImageCache.h"
#include "window/GraphicImage.h"
#include "window/TextUtils.h"

#include <cstdint>

namespace MoxWixo::ClientStores
{

std::set<std::string> GetDownloadedFonts()
{
    CWixoFontManager* fonts = CWixoFontManager::GetInstance();
    return fonts != nullptr ? fonts->GetFonts() : std::set<std::string>();
}

void SetFontEntry(const std::string& name, const CWixoFontEntry& entry)
{
    if (CWixoFontManager* fonts = CWixoFontManager::GetInstance())
        fonts->SetFontEntry(name, entry);
}

void RemoveFont(const std::string& name)
{
    if (CWixoFontManager* fonts = CWixoFontManager::GetInstance())
    {
        fonts->RemoveFont(name);
        fonts->RemoveFontEntry(name);
    }
}

bool AddFont(const std::string& name, const std::string& bytes)
{
    CWixoFontManager* fonts = CWixoFontManager::GetInstance();
    return fonts != nullptr && fonts->AddFont(name, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

bool IsSafeFontName(const std::string& name)
{
    return CWixoFontManager::IsAcceptableFontName(name);
}

void GetSystemFaceNames(std::set<std::string>& names)
{
    GetInstalledFontNames(names);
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
