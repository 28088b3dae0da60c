/*
 * Forwards the client's font and image calls to the process-wide font manager and image cache,
 * fetching each instance afresh on every call through GetInstance. When an instance is null,
 * getters return an empty set, false or nullopt, and setters do nothing. StoreImage is the one
 * function with work of its own: it checks the header, copies the bytes into a shared buffer, and
 * maps the cache's answer onto EImageStore.
 */
#include "MoxWIXO/Client/WixoClientStores.h"

#include "MoxWIXO/Display/Resources/WixoFontManager.h"
#include "MoxWIXO/Display/Resources/WixoImageCache.h"
#include "common/FreshMemory.h"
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
    // The string serves as a byte buffer: data() and size() cover the whole download, including
    // any zero bytes inside it.
    return fonts != nullptr && fonts->AddFont(name, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

bool IsSafeFontName(const std::string& name)
{
    // A static check, so it works even when no font manager instance exists.
    return CWixoFontManager::IsAcceptableFontName(name);
}

void GetSystemFaceNames(std::set<std::string>& names)
{
    GetInstalledFontNames(names);
}

EImageStore StoreImage(const std::wstring& cacheName, const std::string& bytes)
{
    CWixoImageCache* cache = CWixoImageCache::GetInstance();
    // The header check comes before the name and cache checks, so a non-picture reports Undecoded
    // even with an empty name or no cache.
    if (!CWixoImageCache::IsPictureFile(bytes))
        return EImageStore::Undecoded;
    if (cacheName.empty() || cache == nullptr)
        return EImageStore::Refused;
    // The file stays with the picture, which is decoded from it when drawn, and again when the
    // cache has let its pixels go. Its copy is mapped ahead (FreshMemory.h): this runs on the I/O
    // thread, which a page fault for every page of a large file would hold up.
    auto file = std::make_shared<std::string>();
    // reserve gives the buffer its final capacity before its pages are mapped, so assign fills
    // those same pages without reallocating.
    file->reserve(bytes.size());
    MapForWrite(file->data(), bytes.size());
    file->assign(bytes);
    // The cache looks at the file again: NotAPicture maps to Undecoded, and Refused drops out of
    // the switch.
    switch (cache->ReplaceImageFile(cacheName, std::move(file)))
    {
    case CWixoImageCache::EFileAdd::Added:
        return EImageStore::Stored;
    case CWixoImageCache::EFileAdd::NotAPicture:
        return EImageStore::Undecoded;
    case CWixoImageCache::EFileAdd::Refused:
        break;
    }
    // Reached for Refused and for any enumerator value the switch does not list.
    return EImageStore::Refused;
}

bool HasImage(const std::wstring& cacheName)
{
    CWixoImageCache* cache = CWixoImageCache::GetInstance();
    return cache != nullptr && cache->HasName(cacheName);
}

void NoteManifest(std::set<std::wstring> pictures)
{
    if (CWixoImageCache* cache = CWixoImageCache::GetInstance())
    {
        // The cache is told of the new manifest first and is then handed the list; the by-value
        // set is moved on, not copied again.
        cache->NoteManifest();
        cache->HoldManifest(std::move(pictures));
    }
}

void JudgeWhole(const std::wstring& cacheName)
{
    if (CWixoImageCache* cache = CWixoImageCache::GetInstance())
        cache->JudgeWhole(cacheName);
}

std::optional<bool> IsDecodedWhole(const std::wstring& cacheName)
{
    CWixoImageCache* cache = CWixoImageCache::GetInstance();
    // A missing cache reads as not yet known, the same as a picture whose decode has not finished.
    return cache ? cache->IsDecodedWhole(cacheName) : std::nullopt;
}

} // namespace MoxWixo::ClientStores
