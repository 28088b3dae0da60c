#include "MoxWIXO/Display/Resources/WixoImageCache.h"

#include "MoxLogManager/LogMessage.h"
#include "common/FreedMemory.h"
#include "common/StringUtils.h"
#include "platform/Bitmap.h"
#include "platform/Win32Error.h"
#include "window/GraphicImage.h"
#include "window/ImageHeader.h"

#include <atomic>

namespace MoxWixo
{

struct CWixoImageCache::CImageEntry : std::enable_shared_from_this<CImageEntry>
{
    CImageEntry(CCriticalSection& cacheLock, std::int32_t pictureWidth, std::int32_t pictureHeight,
                std::shared_ptr<const CGraphicImage> image, std::shared_ptr<const std::string> file)
        : lock(cacheLock), decodable(file != nullptr), fileBytes(file ? file->size() : 0), width(pictureWidth),
          height(pictureHeight), bytes(std::size_t(width) * std::size_t(height) * 4), decoded(std::move(image)),
          encoded(std::move(file))
    {}

    // The cache's lock, which guards every changing part below; the cache asserts it held where
    // it reaches an entry through its books.
    CCriticalSection& lock;
    // Whether the picture came with the file it is decoded from, and can be made again.
    const bool decodable;
    const std::size_t fileBytes;
    const std::int32_t width;
    const std::int32_t height;
    const std::size_t bytes; // of the decoded picture
    // The decoded picture while it is kept, and its place among the recent.
    std::shared_ptr<const CGraphicImage> decoded GUARDED_BY(lock);
    std::list<CImageEntry*>::iterator recent GUARDED_BY(lock);
    bool listed GUARDED_BY(lock) = false;
    // The pixels were found not to decode: the picture counts as not there.
    bool undecodable GUARDED_BY(lock) = false;
    // While the picture is stored, its file in memory or in the spill file (one of the two), its
    // place among the recent files, whether it is being written out.
    std::shared_ptr<const std::string> encoded GUARDED_BY(lock);
    std::shared_ptr<const CSpillFile::CPiece> spilled GUARDED_BY(lock);
    std::list<CImageEntry*>::iterator recentFile GUARDED_BY(lock);
    bool fileListed GUARDED_BY(lock) = false;
    bool spilling GUARDED_BY(lock) = false;
    bool stored GUARDED_BY(lock) = true;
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
    entry.lock.AssertHeld();
    if (entry.listed)
        m_recent.splice(m_recent.begin(), m_recent, entry.recent);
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
    released.images.push_back(std::move(entry.decoded));
    entry.decoded.reset();
}

void CWixoImageCache::markFileUsed(CImageEntry& entry)
{
    entry.lock.AssertHeld();
    if (entry.fileListed)
        m_recentFiles.splice(m_recentFiles.begin(), m_recentFiles, entry.recentFile);
}

void CWixoImageCache::forgetFile(CImageEntry& entry, Released& released)
{
    entry.lock.AssertHeld();
    // A file being written out leaves the books now; the writer finds the entry no longer stored.
    entry.stored = false;
    if (entry.encoded)
    {
        m_encodedBytes -= entry.fileBytes;
        if (entry.spilling)
            m_spillingBytes -= entry.fileBytes;
        if (entry.fileListed)
            m_recentFiles.erase(entry.recentFile);
        entry.fileListed = false;
        released.files.push_back(std::move(entry.encoded));
        entry.encoded.reset();
    }
    if (entry.spilled)
    {
        m_spilledBytes -= entry.fileBytes;
        released.pieces.push_back(std::move(entry.spilled));
        entry.spilled.reset();
    }
}

void CWixoImageCache::spillBeyondBudget()
{
    struct CChosen
    {
        std::shared_ptr<CImageEntry> entry;
        std::shared_ptr<const std::string> file;
    };
    std::vector<CChosen> chosen;
    std::shared_ptr<CSpillFile> spill;
    {
        CScopedLock lock(m_lock);
        spill = m_spillFile;
        if (!spill)
            return;
        for (std::size_t kept = m_encodedBytes - m_spillingBytes; kept > m_encodedBudget && !m_recentFiles.empty();)
        {
            CImageEntry* entry = m_recentFiles.back();
            entry->lock.AssertHeld();
            m_recentFiles.pop_back();
            entry->fileListed = false;
            entry->spilling = true;
            m_spillingBytes += entry->fileBytes;
            kept -= entry->fileBytes;
            chosen.push_back({entry->shared_from_this(), entry->encoded});
        }
    }
    Released released;
    std::size_t written = 0;
    int error = 0;
    for (; written < chosen.size(); ++written)
    {
        std::shared_ptr<const CSpillFile::CPiece> piece = spill->Write(*chosen[written].file, error);
        if (!piece)
            break;
        CScopedLock lock(m_lock);
        CImageEntry& entry = *chosen[written].entry;
        entry.lock.AssertHeld();
        if (!entry.stored)
        {
            released.pieces.push_back(std::move(piece)); // removed meanwhile, and out of the books
            continue;
        }
        entry.spilling = false;
        m_spillingBytes -= entry.fileBytes;
        m_encodedBytes -= entry.fileBytes;
        m_spilledBytes += entry.fileBytes;
        entry.spilled = std::move(piece);
        released.files.push_back(std::move(entry.encoded));
        entry.encoded.reset();
    }
    if (written < chosen.size())
    {
        // The file refused them: they stay in memory, the least recently used last again.
        bool log = false;
        std::wstring folder;
        {
            CScopedLock lock(m_lock);
            for (auto one = chosen.rbegin(); one != chosen.rend() - std::ptrdiff_t(written); ++one)
            {
                CImageEntry& entry = *one->entry;
                entry.lock.AssertHeld();
                if (!entry.stored)
                    continue;
                entry.spilling = false;
                m_spillingBytes -= entry.fileBytes;
                m_recentFiles.push_back(&entry);
                entry.recentFile = std::prev(m_recentFiles.end());
                entry.fileListed = true;
            }
            log = !m_spillFailureLogged;
            m_spillFailureLogged = true;
            folder = m_spillFolder;
        }
        if (log)
            MOX_LOG(LogLevelCritical,
                    L"Failed to write pictures' bytes to their file in '%s', error=%#x; they stay in memory", folder,
                    Win32ErrorFromErrno(error));
    }
    chosen.clear(); // the files written out are freed with the entries' own references
    release(released);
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
    entry.lock.AssertHeld();
    // A picture that cannot be made again is kept whatever the budget says; one larger than the
    // whole budget is not kept at all.
    if (entry.decodable && entry.bytes > m_budget)
    {
        released.images.push_back(std::move(image));
        return;
    }
    makeRoom(entry.bytes, &entry, released);
    entry.decoded = std::move(image);
    m_decodedBytes += entry.bytes;
    ++m_decodedCount;
    if (entry.decodable)
    {
        m_recent.push_front(&entry);
        entry.recent = m_recent.begin();
        entry.listed = true;
    }
}

void CWixoImageCache::release(Released& released)
{
    std::size_t bytes = 0;
    for (const auto& image : released.images)
        if (image && image.use_count() == 1)
            bytes += std::size_t(image->GetWidth()) * std::size_t(image->GetHeight()) * 4;
    for (const auto& file : released.files)
        if (file && file.use_count() == 1)
            bytes += file->size();
    released.images.clear();
    released.files.clear();
    released.pieces.clear();
    if (bytes >= kReleaseWorthTrimming)
        ReleaseFreedMemory();
}

bool CWixoImageCache::IsPictureFile(const std::string& file)
{
    ImageHeader::Header header;
    return ImageHeader::Read(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), &header) &&
           header.width > 0 && header.height > 0;
}

bool CWixoImageCache::insert(const std::wstring& name, const std::shared_ptr<CImageEntry>& entry)
{
    Released released;
    bool added = false;
    {
        CScopedLock lock(m_lock);
        auto [at, inserted] = m_images.emplace(name, entry);
        if (inserted)
        {
            entry->lock.AssertHeld();
            std::shared_ptr<const CGraphicImage> decoded = std::move(entry->decoded);
            entry->decoded.reset();
            if (decoded)
                keepDecoded(*entry, std::move(decoded), released);
            if (entry->decodable)
            {
                m_encodedBytes += entry->fileBytes;
                m_recentFiles.push_front(entry.get());
                entry->recentFile = m_recentFiles.begin();
                entry->fileListed = true;
            }
            added = true;
        }
    }
    release(released);
    if (added)
        spillBeyondBudget();
    return added;
}

CWixoImageCache::EFileAdd CWixoImageCache::AddImageFile(const std::wstring& name,
                                                        std::shared_ptr<const std::string> file)
{
    // Only the header is read: this runs where files arrive (the network's thread), which must not
    // wait for the pixels of a large picture.
    ImageHeader::Header header;
    if (!file || !ImageHeader::Read(reinterpret_cast<const std::uint8_t*>(file->data()), file->size(), &header) ||
        header.width <= 0 || header.height <= 0)
        return EFileAdd::NotAPicture;
    if (name.empty())
        return EFileAdd::Refused;
    // Made before the lock; a refused one is freed after it.
    auto entry = std::make_shared<CImageEntry>(m_lock, header.width, header.height, nullptr, std::move(file));
    return insert(name, entry) ? EFileAdd::Added : EFileAdd::Refused;
}

bool CWixoImageCache::AddImage(const std::wstring& name, std::unique_ptr<CGraphicImage>&& image)
{
    if (!image || name.empty())
        return false;
    const std::int32_t width = image->GetWidth(), height = image->GetHeight();
    auto entry = std::make_shared<CImageEntry>(m_lock, width, height,
                                               std::shared_ptr<const CGraphicImage>(std::move(image)), nullptr);
    return insert(name, entry);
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
        forgetFile(*removed, released);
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
        {
            forgetDecoded(*entry, released);
            forgetFile(*entry, released);
        }
    }
    removed.clear();
    release(released);
}

namespace
{

// A picture's name as the log shows it: names come from the server, which must not be able to
// break or forge a line of the log, nor flood one.
std::wstring NameForLog(const std::wstring& name)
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

} // namespace

void CWixoImageCache::noteUndecodable(const std::wstring& name, const std::shared_ptr<CImageEntry>& entry)
{
    Released released;
    bool first = false;
    {
        CScopedLock lock(m_lock);
        entry->lock.AssertHeld();
        first = !entry->undecodable;
        entry->undecodable = true;
        // Its file is of no more use; the entry stays, so that the name is not decoded again.
        auto found = m_images.find(name);
        if (found != m_images.end() && found->second == entry)
            forgetFile(*entry, released);
    }
    release(released);
    if (first)
        MOX_LOG(LogLevelCritical, L"Failed to decode the pixels of picture '%s'; it is not shown", NameForLog(name));
}

std::shared_ptr<const CGraphicImage> CWixoImageCache::GetImage(const std::wstring& name)
{
    std::shared_ptr<CImageEntry> entry;
    std::shared_ptr<const std::string> file;
    std::shared_ptr<const CSpillFile::CPiece> piece;
    Released released;
    {
        CScopedLock lock(m_lock);
        auto found = m_images.find(name);
        if (found == m_images.end())
            return nullptr;
        entry = found->second;
        entry->lock.AssertHeld();
        if (entry->decoded)
        {
            markUsed(*entry);
            return entry->decoded;
        }
        // Pictures without a file are never let go; one whose pixels failed is not tried again.
        if (!entry->decodable || entry->undecodable)
            return nullptr;
        file = entry->encoded;
        piece = entry->spilled;
        markFileUsed(*entry);
        // Room first, so that the picture never lies beside more than the budget of others.
        makeRoom(entry->bytes, entry.get(), released);
    }
    release(released);
    // Read back and decoded unlocked: the bytes are immutable and shared with the entry, and the
    // piece keeps its place in the spill file while it is held.
    std::string readBack;
    if (!file)
    {
        int error = 0;
        if (!piece || !piece->Read(readBack, error))
        {
            bool log = false;
            std::wstring folder;
            {
                CScopedLock lock(m_lock);
                log = !m_readFailureLogged;
                m_readFailureLogged = true;
                folder = m_spillFolder;
            }
            if (log)
                MOX_LOG(LogLevelCritical, L"Failed to read a picture's bytes back from their file in '%s', error=%#x",
                        folder, Win32ErrorFromErrno(error));
            return nullptr;
        }
    }
    const std::string& bytes = file ? *file : readBack;
    std::shared_ptr<const CGraphicImage> decoded(CGraphicImage::FromBytes(bytes.data(), std::int64_t(bytes.size())));
    file.reset();
    piece.reset();
    const bool readMuch = readBack.size() >= kReleaseWorthTrimming;
    std::string().swap(readBack);
    if (readMuch)
        ReleaseFreedMemory();
    // The header promised a size, which the layout already used: pixels of another size are no
    // picture of this file either.
    if (!decoded || decoded->GetWidth() != entry->width || decoded->GetHeight() != entry->height)
    {
        noteUndecodable(name, entry);
        return nullptr;
    }
    {
        CScopedLock lock(m_lock);
        entry->lock.AssertHeld();
        auto found = m_images.find(name);
        // Removed or replaced meanwhile: this drawing shows the picture asked for, kept by none.
        if (found == m_images.end() || found->second != entry)
            return decoded;
        if (entry->decoded)
        {
            // Another thread decoded it meanwhile: one picture is kept and handed out.
            markUsed(*entry);
            released.images.push_back(std::move(decoded));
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
    const CImageEntry& entry = *found->second;
    entry.lock.AssertHeld();
    if (entry.undecodable)
        return false;
    *width = entry.width;
    *height = entry.height;
    return true;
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

bool CWixoImageCache::IsSpilled(const std::wstring& name)
{
    CScopedLock lock(m_lock);
    auto found = m_images.find(name);
    if (found == m_images.end())
        return false;
    found->second->lock.AssertHeld();
    return found->second->spilled != nullptr;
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

void CWixoImageCache::SetSpillFolder(const std::wstring& folder)
{
    std::shared_ptr<CSpillFile> spill;
    int error = 0;
    bool inMemory = false;
    if (!folder.empty())
    {
        const std::string path = WideToUtf8(folder);
        inMemory = CSpillFile::IsHeldInMemory(path);
        if (!inMemory)
            spill = CSpillFile::Open(path, error);
    }
    {
        CScopedLock lock(m_lock);
        m_spillFile.swap(spill);
        m_spillFolder = folder;
    }
    spill.reset(); // the one before, closed once its pieces are gone
    if (inMemory)
        MOX_LOG(LogLevelCritical, L"Refused folder '%s' for pictures' bytes: it is held in memory; they stay in memory",
                folder);
    else if (!folder.empty() && error != 0)
        MOX_LOG(LogLevelCritical,
                L"Failed to create a file for pictures' bytes in '%s', error=%#x; they stay in memory", folder,
                Win32ErrorFromErrno(error));
    spillBeyondBudget();
}

void CWixoImageCache::SetEncodedBudget(std::size_t bytes)
{
    {
        CScopedLock lock(m_lock);
        m_encodedBudget = bytes;
    }
    spillBeyondBudget();
}

std::size_t CWixoImageCache::GetEncodedBytes()
{
    CScopedLock lock(m_lock);
    return m_encodedBytes;
}

std::size_t CWixoImageCache::GetSpilledBytes()
{
    CScopedLock lock(m_lock);
    return m_spilledBytes;
}

} // namespace MoxWixo
