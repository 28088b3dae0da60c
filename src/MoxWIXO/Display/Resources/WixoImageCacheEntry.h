#pragma once
// The image cache's record of one stored picture, shared by the cache's source files: its
// constant part (name, size, whether it came with a file) and the parts that change, which the
// cache's lock guards (each entry knows that lock by reference; the cache asserts it held where it
// reaches an entry through its books).

#include "MoxWIXO/Display/Resources/WixoImageCache.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace MoxWixo
{

// A copy of a picture at a shown size, kept among the recent.
struct CWixoImageCache::CCopy
{
    std::shared_ptr<const Platform::Bitmap> pixels;
    std::size_t bytes;
    std::list<CKept>::iterator recent;
};

struct CWixoImageCache::CImageEntry : std::enable_shared_from_this<CImageEntry>
{
    CImageEntry(CCriticalSection& cacheLock, std::wstring pictureName, std::int32_t pictureWidth,
                std::int32_t pictureHeight, std::shared_ptr<const CGraphicImage> image,
                std::shared_ptr<const std::string> file)
        : lock(cacheLock), name(std::move(pictureName)), decodable(file != nullptr), fileBytes(file ? file->size() : 0),
          width(pictureWidth), height(pictureHeight), bytes(std::size_t(width) * std::size_t(height) * 4),
          decoded(std::move(image)), encoded(std::move(file))
    {}

    CCriticalSection& lock;
    const std::wstring name;
    // Whether the picture came with the file it is decoded from, and can be made again.
    const bool decodable;
    const std::size_t fileBytes;
    const std::int32_t width;
    const std::int32_t height;
    const std::size_t bytes; // of the decoded picture
    // The decoded picture while it is kept, and its place among the recent; the copies kept.
    std::shared_ptr<const CGraphicImage> decoded GUARDED_BY(lock);
    std::list<CKept>::iterator recent GUARDED_BY(lock);
    bool listed GUARDED_BY(lock) = false;
    std::map<CShownSize, CCopy, CShownSizeOrder> copies GUARDED_BY(lock);
    // The pixels were found not to decode: the picture counts as not there.
    bool undecodable GUARDED_BY(lock) = false;
    // While the picture is stored, its file in memory or in the spill file (one of the two), its
    // place among the recent files, whether it is being written out; its place in the order of use
    // while it holds a file.
    std::shared_ptr<const std::string> encoded GUARDED_BY(lock);
    std::shared_ptr<const CSpillFile::CPiece> spilled GUARDED_BY(lock);
    std::list<CImageEntry*>::iterator recentFile GUARDED_BY(lock);
    bool fileListed GUARDED_BY(lock) = false;
    bool spilling GUARDED_BY(lock) = false;
    bool stored GUARDED_BY(lock) = true;
    std::list<CImageEntry*>::iterator recentUse GUARDED_BY(lock);
    bool useListed GUARDED_BY(lock) = false;
};

// A picture's name as the log shows it: names come from the server, which must not be able to break
// or forge a line of the log, nor flood one.
std::wstring PictureNameForLog(const std::wstring& name);

} // namespace MoxWixo
