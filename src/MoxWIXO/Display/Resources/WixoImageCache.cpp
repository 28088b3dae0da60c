#include "MoxWIXO/Display/Resources/WixoImageCache.h"

#include "platform/Bitmap.h"
#include "window/GraphicImage.h"

#include <atomic>
#include <vector>

namespace MoxWixo
{
namespace
{

// Created and destroyed by the application on its own thread while no other thread uses the
// cache; atomic so that readers on other threads see the pointer whole.
std::atomic<CWixoImageCache*> g_instance{nullptr};

} // namespace

void CWixoImageCache::CreateInstance()
{
    if (!g_instance.load())
        g_instance.store(new CWixoImageCache);
}

void CWixoImageCache::DestroyInstance()
{
    CWixoImageCache* instance = g_instance.exchange(nullptr);
    if (!instance)
        return;
    instance->RemoveAllImages();
    delete instance;
}

CWixoImageCache* CWixoImageCache::GetInstance()
{
    return g_instance.load();
}

bool CWixoImageCache::AddImage(const std::wstring& name, std::unique_ptr<CGraphicImage>&& image)
{
    if (!image || name.empty())
        return false;
    // The entry is made before the lock and a refused one is freed after it.
    auto entry = std::make_shared<CImageEntry>(std::shared_ptr<const CGraphicImage>(std::move(image)));
    {
        CScopedLock lock(m_lock);
        if (m_images.emplace(name, entry).second)
            return true;
    }
    return false;
}

bool CWixoImageCache::RemoveImage(const std::wstring& name)
{
    if (name.empty())
        return false;
    std::shared_ptr<CImageEntry> removed; // freed after the lock, unless a painter holds it
    CScopedLock lock(m_lock);
    auto found = m_images.find(name);
    if (found == m_images.end())
        return false;
    removed = std::move(found->second);
    m_images.erase(found);
    return true;
}

void CWixoImageCache::RemoveAllImages()
{
    std::map<std::wstring, std::shared_ptr<CImageEntry>> removed;
    {
        CScopedLock lock(m_lock);
        removed.swap(m_images);
    }
    // Freed in name order, outside the lock.
    for (auto& [name, entry] : removed)
        entry.reset();
}

std::shared_ptr<const CGraphicImage> CWixoImageCache::GetImage(const std::wstring& name)
{
    CScopedLock lock(m_lock);
    auto found = m_images.find(name);
    return found == m_images.end() ? nullptr : found->second->m_image;
}

std::shared_ptr<const Platform::Bitmap> CWixoImageCache::GetBitmap(const std::wstring& name)
{
    CScopedLock lock(m_lock);
    auto found = m_images.find(name);
    if (found == m_images.end())
        return nullptr;
    CImageEntry& entry = *found->second;
    if (!entry.m_bitmap)
    {
        // The picture drawn at its own size over a zeroed 32-bit bitmap is, pixel for pixel, the
        // premultiplied picture itself (transparent parts give zero: black, alpha 0). The entry
        // therefore shares the decoded pixels instead of copying them: made once, in constant
        // time, so the lock is held no longer than for a lookup.
        entry.m_bitmap = entry.m_image->GetBitmap();
    }
    return entry.m_bitmap;
}

} // namespace MoxWixo
