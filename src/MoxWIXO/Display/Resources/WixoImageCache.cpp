#include "MoxWIXO/Display/Resources/WixoImageCacheEntry.h"

#include "MoxLogManager/LogMessage.h"
#include "common/FreedMemory.h"
#include "common/StringUtils.h"
#include "platform/Bitmap.h"
#include "platform/Win32Error.h"
#include "window/GraphicImage.h"
#include "window/ImageDecoder.h"
#include "window/ImageHeader.h"

#include <atomic>

namespace MoxWixo
{

namespace
{

// Created and destroyed by the application on its own thread while no other thread uses the
// cache; atomic so that readers on other threads see the pointer whole.
std::atomic<CWixoImageCache*> g_imageCache{nullptr};

} // namespace

void CWixoImageCache::CreateInstance()
{
    if (!g_imageCache.load())
        g_imageCache.store(new CWixoImageCache);
}

void CWixoImageCache::DestroyInstance()
{
    CWixoImageCache* instance = g_imageCache.exchange(nullptr);
    if (!instance)
        return;
    instance->RemoveAllImages();
    delete instance;
}

CWixoImageCache* CWixoImageCache::GetInstance()
{
    return g_imageCache.load();
}

void CWixoImageCache::markUsed(CImageEntry& entry)
{
    entry.lock.AssertHeld();
    if (entry.listed)
        m_recent.splice(m_recent.begin(), m_recent, entry.recent);
    if (entry.useListed)
        m_recentUse.splice(m_recentUse.begin(), m_recentUse, entry.recentUse);
}

void CWixoImageCache::forgetDecoded(CImageEntry& entry, Released& released)
{
    entry.lock.AssertHeld();
    if (!entry.decoded)
        return;
    if (entry.listed)
    {
        m_recent.erase(entry.recent);
        entry.listed = false;
    }
    m_decodedBytes -= entry.bytes;
    --m_decodedCount;
    released.pixels.push_back(std::move(entry.decoded));
    entry.decoded.reset();
}

void CWixoImageCache::makeRoom(std::size_t bytes, const CImageEntry* keep, Released& released)
{
    // From the least recently used on; `end` is the place just after the one looked at, which
    // letting that one go leaves valid. What a view holds stays: letting it go would free nothing.
    // The pictures the workers are decoding count: they lie in memory as much as those kept.
    for (auto end = m_recent.end(); m_decodedBytes + m_decodingBytes + bytes > m_budget && end != m_recent.begin();)
    {
        const CKept kept = *std::prev(end);
        kept.entry->lock.AssertHeld();
        const CPixels& pixels = kept.copy != nullptr ? *kept.entry->copies.at(*kept.copy).pixels : *kept.entry->decoded;
        if (kept.entry == keep || pixels.holds.load() != 0)
            --end;
        else if (kept.copy != nullptr)
            forgetCopy(*kept.entry, *kept.copy, released);
        else
            forgetDecoded(*kept.entry, released);
    }
}

void CWixoImageCache::keepDecoded(CImageEntry& entry, std::shared_ptr<CPixels> pixels, Released& released)
{
    entry.lock.AssertHeld();
    // A picture that cannot be made again is kept whatever the budget says; one that can is kept
    // only where the budget has room for it beside what the views hold.
    if (entry.decodable)
    {
        makeRoom(entry.bytes, &entry, released);
        if (m_decodedBytes + m_decodingBytes + entry.bytes > m_budget && pixels->holds.load() == 0)
        {
            released.pixels.push_back(std::move(pixels));
            return;
        }
    }
    entry.decoded = std::move(pixels);
    m_decodedBytes += entry.bytes;
    ++m_decodedCount;
    if (entry.decodable)
    {
        m_recent.push_front(CKept{&entry, nullptr});
        entry.recent = m_recent.begin();
        entry.listed = true;
    }
}

void CWixoImageCache::release(Released& released)
{
    std::size_t bytes = 0;
    for (const auto& pixels : released.pixels)
        if (pixels && pixels.use_count() == 1)
            bytes += pixels->bytes;
    for (const auto& file : released.files)
        if (file && file.use_count() == 1)
            bytes += file->size();
    released.pixels.clear();
    released.files.clear();
    released.pieces.clear();
    released.entries.clear();
    if (bytes >= kReleaseWorthTrimming)
        ReleaseFreedMemory();
}

bool CWixoImageCache::IsPictureFile(const std::string& file)
{
    ImageHeader::Header header;
    return ImageHeader::Read(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), &header) &&
           header.width > 0 && header.height > 0;
}

bool CWixoImageCache::insert(const std::wstring& name, const std::shared_ptr<CImageEntry>& entry,
                             const CImageEntry* replaced)
{
    Released released;
    CLogLines logLines;
    bool added = false, notify = false;
    std::vector<std::shared_ptr<CView::CRequest>> watchers; // freed after the lock
    {
        CScopedLock lock(m_lock);
        auto found = m_images.find(name);
        if (found != m_images.end() && replaced != nullptr && found->second.get() == replaced)
            removeEntry(*found->second, released);
        auto [at, inserted] = m_images.emplace(name, entry);
        if (inserted)
        {
            entry->lock.AssertHeld();
            std::shared_ptr<CPixels> decoded = std::move(entry->decoded);
            entry->decoded.reset();
            if (decoded)
                keepDecoded(*entry, std::move(decoded), released);
            enterBooks(*entry, released, logLines);
            added = true;
            // The regions that found no picture under the name are painted again, with this one.
            takeWatchers(name, watchers);
            notify = noteReady(watchers);
        }
    }
    watchers.clear();
    release(released);
    if (notify)
        notifyReady();
    for (const std::wstring& line : logLines.lines)
        MOX_LOG(LogLevelGeneral, L"%s", line);
    if (added)
        spillBeyondBudget();
    return added;
}

namespace
{

// The header of a file that is a picture of ours by it, or false.
bool ReadPictureHeader(const std::shared_ptr<const std::string>& file, ImageHeader::Header& header)
{
    return file && ImageHeader::Read(reinterpret_cast<const std::uint8_t*>(file->data()), file->size(), &header) &&
           header.width > 0 && header.height > 0;
}

} // namespace

CWixoImageCache::EFileAdd CWixoImageCache::AddImageFile(const std::wstring& name,
                                                        std::shared_ptr<const std::string> file)
{
    // Made before the lock; a refused one is freed after it.
    EFileAdd refused = EFileAdd::Added;
    auto entry = newFileEntry(name, std::move(file), refused);
    if (!entry)
        return refused;
    return insert(name, entry) ? EFileAdd::Added : EFileAdd::Refused;
}

std::shared_ptr<CWixoImageCache::CImageEntry>
CWixoImageCache::newFileEntry(const std::wstring& name, std::shared_ptr<const std::string> file, EFileAdd& refused)
{
    // Only the header is read: this runs where files arrive (the network's thread), which must not
    // wait for the pixels of a large picture.
    ImageHeader::Header header;
    if (!ReadPictureHeader(file, header))
    {
        refused = EFileAdd::NotAPicture;
        return nullptr;
    }
    if (name.empty())
    {
        refused = EFileAdd::Refused;
        return nullptr;
    }
    return std::make_shared<CImageEntry>(m_lock, name, header.width, header.height, nullptr, std::move(file),
                                         DecodeMemoryBytes(header), std::size_t(DecodeWorkPixels(header)) * 4);
}

CWixoImageCache::EFileAdd CWixoImageCache::ReplaceImageFile(const std::wstring& name,
                                                            std::shared_ptr<const std::string> file)
{
    EFileAdd refused = EFileAdd::Added;
    auto entry = newFileEntry(name, std::move(file), refused);
    if (!entry)
        return refused;
    std::shared_ptr<CImageEntry> overtaken; // a replacement still decoding, freed after the lock
    const CImageEntry* replaced = nullptr;
    {
        CScopedLock lock(m_lock);
        auto found = m_images.find(name);
        if (found != m_images.end() && IsPinned(name))
        {
            // Shown: the old picture stays until the new one's pixels are known to decode.
            CImageEntry& old = *found->second;
            old.lock.AssertHeld();
            entry->lock.AssertHeld();
            // Those sent before stay: one of them takes the name should this one fail. Only
            // beyond a few does the newest waiting give way to this one.
            if (old.replacements.size() >= kReplacementsWaiting)
            {
                old.replacements.back()->abandoned.store(true);
                overtaken = std::move(old.replacements.back());
                old.replacements.pop_back();
            }
            entry->stored = false;
            entry->replacing = found->second;
            old.replacements.push_back(entry);
            enqueue(entry, true);
            return EFileAdd::Added;
        }
        if (found != m_images.end())
            replaced = found->second.get();
    }
    // Not shown: the new picture takes the name at once, in one step with the old one's going.
    return insert(name, entry, replaced) ? EFileAdd::Added : EFileAdd::Refused;
}

bool CWixoImageCache::AddImage(const std::wstring& name, std::unique_ptr<CGraphicImage>&& image)
{
    if (!image || name.empty())
        return false;
    const std::int32_t width = image->GetWidth(), height = image->GetHeight();
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    auto pixels = std::make_shared<CPixels>(std::shared_ptr<const CGraphicImage>(std::move(image)), bytes);
    auto entry = std::make_shared<CImageEntry>(m_lock, name, width, height, std::move(pixels), nullptr);
    return insert(name, entry);
}

void CWixoImageCache::removeEntry(CImageEntry& entry, Released& released)
{
    auto found = m_images.find(entry.name);
    if (found != m_images.end() && found->second.get() == &entry)
    {
        released.entries.push_back(std::move(found->second));
        m_images.erase(found);
    }
    entry.lock.AssertHeld();
    entry.abandoned.store(true);
    for (auto& replacement : entry.replacements)
    {
        replacement->abandoned.store(true);
        released.entries.push_back(std::move(replacement));
    }
    entry.replacements.clear();
    forgetDecoded(entry, released);
    forgetCopies(entry, released);
    forgetFile(entry, released);
}

bool CWixoImageCache::RemoveImage(const std::wstring& name)
{
    if (name.empty())
        return false;
    Released released; // freed after the lock, unless a painter holds its picture
    {
        CScopedLock lock(m_lock);
        auto found = m_images.find(name);
        if (found == m_images.end())
            return false;
        removeEntry(*found->second, released);
    }
    release(released);
    return true;
}

void CWixoImageCache::RemoveAllImages()
{
    Released released;
    {
        CScopedLock lock(m_lock);
        // In name order, as they are freed.
        while (!m_images.empty())
            removeEntry(*m_images.begin()->second, released);
    }
    release(released);
}

std::wstring PictureNameForLog(const std::wstring& name)
{
    constexpr std::size_t kShown = 256;
    std::wstring shown;
    for (std::size_t i = 0; i < name.size() && i < kShown; ++i)
    {
        if (IsLineBreakingControl(name[i]))
            AppendControlEscape(shown, name[i]);
        else
            shown += name[i];
    }
    if (name.size() > kShown)
        shown += L"...";
    return shown;
}

void CWixoImageCache::noteUndecodable(const std::shared_ptr<CImageEntry>& entry, const std::wstring& why)
{
    Released released;
    bool first = false;
    {
        CScopedLock lock(m_lock);
        entry->lock.AssertHeld();
        first = !entry->undecodable;
        entry->undecodable = true;
        // Its file is of no more use; the entry stays, so that the name is not decoded again.
        auto found = m_images.find(entry->name);
        if (found != m_images.end() && found->second == entry)
            forgetFile(*entry, released);
    }
    release(released);
    if (!first)
        return;
    if (why.empty())
        MOX_LOG(LogLevelCritical, L"Failed to decode the pixels of picture '%s'; it is not shown",
                PictureNameForLog(entry->name));
    else
        MOX_LOG(LogLevelCritical, L"Refused picture '%s': %s; it is not shown", PictureNameForLog(entry->name), why);
}

std::shared_ptr<const CGraphicImage> CWixoImageCache::GetImage(const std::wstring& name)
{
    std::shared_ptr<CImageEntry> entry;
    {
        CScopedLock lock(m_lock);
        auto found = m_images.find(name);
        if (found == m_images.end())
            return nullptr;
        entry = found->second;
    }
    return decode(entry, true);
}

std::shared_ptr<const std::string> CWixoImageCache::readFile(const std::shared_ptr<CImageEntry>& entry)
{
    std::shared_ptr<const std::string> file;
    std::shared_ptr<const CSpillFile::CPiece> piece;
    {
        CScopedLock lock(m_lock);
        entry->lock.AssertHeld();
        file = entry->encoded;
        piece = entry->spilled;
    }
    if (file)
        return file;
    // Read back unlocked: the piece keeps its place in the spill file while it is held.
    auto readBack = std::make_shared<std::string>();
    int error = 0;
    if (piece && piece->Read(*readBack, error))
        return readBack;
    bool logIt = false;
    std::wstring folder;
    {
        CScopedLock lock(m_lock);
        logIt = !m_readFailureLogged;
        m_readFailureLogged = true;
        folder = m_spillFolder;
    }
    if (logIt)
        MOX_LOG(LogLevelCritical, L"Failed to read a picture's bytes back from their file in '%s', error=%#x", folder,
                Win32ErrorFromErrno(error));
    return nullptr;
}

std::shared_ptr<const CGraphicImage> CWixoImageCache::decode(const std::shared_ptr<CImageEntry>& entry, bool keep)
{
    Released released;
    {
        CScopedLock lock(m_lock);
        entry->lock.AssertHeld();
        if (entry->decoded)
        {
            markUsed(*entry);
            return entry->decoded->picture;
        }
        // Pictures without a file are never let go; one whose pixels failed is not tried again.
        if (!entry->decodable || entry->undecodable || !entry->stored)
            return nullptr;
        markFileUsed(*entry);
        markUsed(*entry);
        // Room first, so that the picture and its decoder never lie beside more than the budget
        // of others.
        makeRoom(entry->decodeBytes, entry.get(), released);
    }
    release(released);
    std::shared_ptr<const std::string> file = readFile(entry);
    if (!file)
        return nullptr;
    DecodedImage pixels;
    const DecodeOutcome outcome =
        DecodeImage(reinterpret_cast<const std::uint8_t*>(file->data()), file->size(), &pixels, DecodeLimits{});
    const bool decodedOnce = outcome == DecodeOutcome::Decoded;
    const bool readMuch = file.use_count() == 1 && file->size() >= kReleaseWorthTrimming;
    file.reset();
    if (readMuch)
        ReleaseFreedMemory();
    const bool whole = pixels.whole;
    std::shared_ptr<const CGraphicImage> decoded =
        decodedOnce ? std::make_shared<const CGraphicImage>(std::move(pixels)) : nullptr;
    // The header promised a size, which the layout already used: pixels of another size are no
    // picture of this file either.
    if (!decoded || !decoded->IsLoaded() || decoded->GetWidth() != entry->width ||
        decoded->GetHeight() != entry->height)
    {
        noteUndecodable(entry, std::wstring());
        return nullptr;
    }
    {
        CScopedLock lock(m_lock);
        entry->lock.AssertHeld();
        entry->decodedWhole = whole;
        // Removed or replaced meanwhile, or not to be kept: this drawing shows the picture asked
        // for, kept by none.
        if (!keep || !entry->stored)
            return decoded;
        if (entry->decoded)
        {
            // Another thread decoded it meanwhile: one picture is kept and handed out.
            markUsed(*entry);
            decoded = entry->decoded->picture;
        }
        else
        {
            keepDecoded(*entry, std::make_shared<CPixels>(decoded, entry->bytes), released);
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
    const CImageEntry& entry = *found->second;
    entry.lock.AssertHeld();
    if (entry.undecodable)
        return false;
    *width = entry.width;
    *height = entry.height;
    return true;
}

bool CWixoImageCache::HasName(const std::wstring& name)
{
    CScopedLock lock(m_lock);
    return m_images.count(name) != 0;
}

bool CWixoImageCache::IsDecoded(const std::wstring& name)
{
    CScopedLock lock(m_lock);
    auto found = m_images.find(name);
    if (found == m_images.end())
        return false;
    found->second->lock.AssertHeld();
    return found->second->decoded != nullptr;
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

std::size_t CWixoImageCache::GetDecodingBytes()
{
    CScopedLock lock(m_lock);
    return m_decodingBytes;
}

std::size_t CWixoImageCache::GetDecodedCount()
{
    CScopedLock lock(m_lock);
    return m_decodedCount;
}

} // namespace MoxWixo
