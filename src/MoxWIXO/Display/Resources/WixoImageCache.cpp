#include "MoxWIXO/Display/Resources/WixoImageCache.h"

#include "common/FreedMemory.h"
#include "platform/Bitmap.h"
#include "window/GraphicImage.h"
#include "window/ImageHeader.h"

#include <atomic>

namespace MoxWixo
{

struct CWixoImageCache::CImageEntry
{
    CImageEntry(std::shared_ptr<const CGraphicImage> image, std::shared_ptr<const std::string> file)
        : encoded(std::move(file)), width(image->GetWidth()), height(image->GetHeight()),
          bytes(std::size_t(width) * std::size_t(height) * 4), decoded(std::move(image))
    {}

    // The file the picture was decoded from; null for a picture that cannot be made again.
    const std::shared_ptr<const std::string> encoded;
    const std::int32_t width;
    const std::int32_t height;
    const std::size_t bytes; // of the decoded picture
    // Under the cache's lock: the decoded picture while it is kept, and its place among the recent.
    std::shared_ptr<const CGraphicImage> decoded;
    std::list<CImageEntry*>::iterator recent;
    bool listed = false;
};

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

void CWixoImageCache::markUsed(CImageEntry& entry)
{
    if (entry.listed)
        m_recent.splice(m_recent.begin(), m_recent, entry.recent);
}

void CWixoImageCache::forgetDecoded(CImageEntry& entry, Released& released)
{
    if (!entry.decoded)
        return;
    if (entry.listed)
    {
        m_recent.erase(entry.recent);
        entry.listed = false;
    }
    m_decodedBytes -= entry.bytes;
    --m_decodedCount;
    released.push_back(std::move(entry.decoded));
    entry.decoded.reset();
}

void CWixoImageCache::makeRoom(std::size_t bytes, const CImageEntry* keep, Released& released)
{
    // From the least recently used on; `end` is the place just after the one looked at, which
    // letting that one go leaves valid.
    for (auto end = m_recent.end(); m_decodedBytes + bytes > m_budget && end != m_recent.begin();)
    {
        CImageEntry* entry = *std::prev(end);
        if (entry == keep)
            --end;
        else
            forgetDecoded(*entry, released);
    }
}

void CWixoImageCache::keepDecoded(CImageEntry& entry, std::shared_ptr<const CGraphicImage> image, Released& released)
{
    // A picture that cannot be made again is kept whatever the budget says; one larger than the
    // whole budget is not kept at all.
    if (entry.encoded && entry.bytes > m_budget)
    {
        released.push_back(std::move(image));
        return;
    }
    makeRoom(entry.bytes, &entry, released);
    entry.decoded = std::move(image);
    m_decodedBytes += entry.bytes;
    ++m_decodedCount;
    if (entry.encoded)
    {
        m_recent.push_front(&entry);
        entry.recent = m_recent.begin();
        entry.listed = true;
    }
}

void CWixoImageCache::release(Released& released)
{
    std::size_t bytes = 0;
    for (const auto& image : released)
        if (image && image.use_count() == 1)
            bytes += std::size_t(image->GetWidth()) * std::size_t(image->GetHeight()) * 4;
    released.clear();
    if (bytes >= kReleaseWorthTrimming)
        ReleaseFreedMemory();
}

std::unique_ptr<CGraphicImage> CWixoImageCache::DecodeImage(const void* bytes, std::int64_t count)
{
    if (!bytes || count <= 0)
        return nullptr;
    ImageHeader::Header header;
    std::size_t decodedBytes = 0;
    if (ImageHeader::Read(static_cast<const std::uint8_t*>(bytes), std::size_t(count), &header) &&
        Platform::CheckedBitmapBytes(header.width, header.height, &decodedBytes))
    {
        Released released;
        {
            CScopedLock lock(m_lock);
            makeRoom(decodedBytes, nullptr, released);
        }
        release(released);
    }
    return CGraphicImage::FromBytes(bytes, count);
}

bool CWixoImageCache::AddImage(const std::wstring& name, std::unique_ptr<CGraphicImage>&& image)
{
    return AddImage(name, std::move(image), nullptr);
}

bool CWixoImageCache::AddImage(const std::wstring& name, std::unique_ptr<CGraphicImage>&& image,
                               std::shared_ptr<const std::string> encoded)
{
    if (!image || name.empty())
        return false;
    // The entry is made before the lock; a refused one, and what the new one pushed out, are freed
    // after it.
    const bool loaded = image->IsLoaded();
    auto entry = std::make_shared<CImageEntry>(std::shared_ptr<const CGraphicImage>(std::move(image)),
                                               loaded ? std::move(encoded) : nullptr);
    Released released;
    bool added = false;
    {
        CScopedLock lock(m_lock);
        auto [at, inserted] = m_images.emplace(name, entry);
        if (inserted)
        {
            std::shared_ptr<const CGraphicImage> decoded = std::move(entry->decoded);
            entry->decoded.reset();
            keepDecoded(*entry, std::move(decoded), released);
            added = true;
        }
    }
    release(released);
    return added;
}

bool CWixoImageCache::RemoveImage(const std::wstring& name)
{
    if (name.empty())
        return false;
    Released released;
    std::shared_ptr<CImageEntry> removed; // freed after the lock, unless a painter holds its picture
    {
        CScopedLock lock(m_lock);
        auto found = m_images.find(name);
        if (found == m_images.end())
            return false;
        removed = std::move(found->second);
        m_images.erase(found);
        forgetDecoded(*removed, released);
    }
    release(released);
    return true;
}

void CWixoImageCache::RemoveAllImages()
{
    std::map<std::wstring, std::shared_ptr<CImageEntry>> removed;
    Released released;
    {
        CScopedLock lock(m_lock);
        removed.swap(m_images);
        // In name order, as they are freed.
        for (auto& [name, entry] : removed)
            forgetDecoded(*entry, released);
    }
    removed.clear();
    release(released);
}

std::shared_ptr<const CGraphicImage> CWixoImageCache::GetImage(const std::wstring& name)
{
    std::shared_ptr<CImageEntry> entry;
    Released released;
    {
        CScopedLock lock(m_lock);
        auto found = m_images.find(name);
        if (found == m_images.end())
            return nullptr;
        if (found->second->decoded)
        {
            markUsed(*found->second);
            return found->second->decoded;
        }
        entry = found->second;
        if (!entry->encoded)
            return nullptr; // cannot happen: such pictures are never let go
        // Room first, so that the picture never lies beside more than the budget of others.
        makeRoom(entry->bytes, entry.get(), released);
    }
    release(released);
    // Decoded unlocked: the bytes are immutable and shared with the entry.
    std::shared_ptr<const CGraphicImage> decoded(
        CGraphicImage::FromBytes(entry->encoded->data(), std::int64_t(entry->encoded->size())));
    if (!decoded)
        return nullptr;
    {
        CScopedLock lock(m_lock);
        auto found = m_images.find(name);
        // Removed or replaced meanwhile: this drawing shows the picture asked for, kept by none.
        if (found == m_images.end() || found->second != entry)
            return decoded;
        if (entry->decoded)
        {
            // Another thread decoded it meanwhile: one picture is kept and handed out.
            markUsed(*entry);
            released.push_back(std::move(decoded));
            decoded = entry->decoded;
        }
        else
        {
            keepDecoded(*entry, decoded, released);
        }
    }
    release(released);
    return decoded;
}

std::shared_ptr<const Platform::Bitmap> CWixoImageCache::GetBitmap(const std::wstring& name)
{
    // The picture drawn at its own size over a zeroed 32-bit bitmap is, pixel for pixel, the
    // premultiplied picture itself (transparent parts give zero: black, alpha 0), so the decoded
    // pixels are handed out as they are.
    std::shared_ptr<const CGraphicImage> image = GetImage(name);
    return image ? image->GetBitmap() : nullptr;
}

bool CWixoImageCache::GetImageSize(const std::wstring& name, std::int32_t* width, std::int32_t* height)
{
    CScopedLock lock(m_lock);
    auto found = m_images.find(name);
    if (found == m_images.end())
        return false;
    *width = found->second->width;
    *height = found->second->height;
    return true;
}

bool CWixoImageCache::IsDecoded(const std::wstring& name)
{
    CScopedLock lock(m_lock);
    auto found = m_images.find(name);
    return found != m_images.end() && found->second->decoded != nullptr;
}

void CWixoImageCache::SetDecodedBudget(std::size_t bytes)
{
    Released released;
    {
        CScopedLock lock(m_lock);
        m_budget = bytes;
        makeRoom(0, nullptr, released);
    }
    release(released);
}

std::size_t CWixoImageCache::GetDecodedBudget()
{
    CScopedLock lock(m_lock);
    return m_budget;
}

std::size_t CWixoImageCache::GetDecodedBytes()
{
    CScopedLock lock(m_lock);
    return m_decodedBytes;
}

std::size_t CWixoImageCache::GetDecodedCount()
{
    CScopedLock lock(m_lock);
    return m_decodedCount;
}

} // namespace MoxWixo
