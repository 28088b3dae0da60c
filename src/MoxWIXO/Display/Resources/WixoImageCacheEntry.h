#pragma once
// The image cache's records, shared by the cache's source files: one stored picture (its constant
// part: name, size, whether it came with a file; and the parts that change, which the cache's lock
// guards: each entry knows that lock by reference, and the cache asserts it held where it reaches
// an entry through its books), the pixels made of it, and a view's request.

#include "MoxWIXO/Display/Resources/WixoImageCache.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace MoxWixo
{

// One set of pixels a region may draw: the decoded picture, or a copy of it at a shown size. The
// views that hold it are counted (their holds go without the cache's lock, when a view goes on the
// window thread); the budget never lets held pixels go, since the views would keep them anyway.
struct CWixoImageCache::CPixels
{
    CPixels(std::shared_ptr<const CGraphicImage> decoded, std::size_t size) : picture(std::move(decoded)), bytes(size)
    {}
    CPixels(std::shared_ptr<const Platform::Bitmap> made, std::size_t size) : copy(std::move(made)), bytes(size) {}

    const std::shared_ptr<const CGraphicImage> picture;
    const std::shared_ptr<const Platform::Bitmap> copy;
    const std::size_t bytes;
    std::atomic<std::size_t> holds{0};
};

// A copy of a picture at a shown size, kept among the recent.
struct CWixoImageCache::CCopy
{
    std::shared_ptr<CPixels> pixels;
    std::list<CKept>::iterator recent;
};

// What a view asks for and holds. The view owns it; the cache's entries and lists refer to it
// weakly, and a worker reaches it only under the cache's lock.
struct CWixoImageCache::CView::CRequest
{
    CRequest(CCriticalSection& cacheLock, std::shared_ptr<int> cacheIdentity)
        : lock(cacheLock), identity(std::move(cacheIdentity))
    {}
    ~CRequest()
    {
        if (held)
            held->holds.fetch_sub(1);
    }
    // Takes a hold on the pixels, letting go of the one before.
    void Hold(std::shared_ptr<CImageEntry> entry, const CShownSize& shown, std::shared_ptr<CPixels> pixels)
        REQUIRES(lock)
    {
        if (pixels)
            pixels->holds.fetch_add(1);
        if (held)
            held->holds.fetch_sub(1);
        held = std::move(pixels);
        heldEntry = std::move(entry);
        heldSize = shown;
    }
    void Release() REQUIRES(lock) { Hold(nullptr, CShownSize(), nullptr); }

    CCriticalSection& lock;
    // The cache that made it, which alone may use it.
    const std::weak_ptr<int> identity;
    // The view's, run on the window thread only (DeliverReady); the view empties it as it goes.
    std::function<void()> onReady;
    // What the view waits for: the entry and the size, while `waiting`.
    std::shared_ptr<CImageEntry> wanted GUARDED_BY(lock);
    CShownSize wantedSize GUARDED_BY(lock);
    bool waiting GUARDED_BY(lock) = false;
    // The name whose picture it waits to come (none there, or one refused), while it is listed
    // among the name's watchers.
    std::wstring watched GUARDED_BY(lock);
    bool watching GUARDED_BY(lock) = false;
    // The entries whose lists of viewers and of waiting views hold it (compared only: a weak
    // reference is never mistaken for a later entry at the same address), so that a paint finds
    // it listed without looking through the lists.
    std::weak_ptr<CImageEntry> viewing GUARDED_BY(lock);
    std::weak_ptr<CImageEntry> listedWaiting GUARDED_BY(lock);
    // What the view draws, and of which entry at which size.
    std::shared_ptr<CPixels> held GUARDED_BY(lock);
    std::shared_ptr<CImageEntry> heldEntry GUARDED_BY(lock);
    CShownSize heldSize GUARDED_BY(lock);
};

struct CWixoImageCache::CImageEntry : std::enable_shared_from_this<CImageEntry>
{
    CImageEntry(CCriticalSection& cacheLock, std::wstring pictureName, std::int32_t pictureWidth,
                std::int32_t pictureHeight, std::shared_ptr<CPixels> image, std::shared_ptr<const std::string> file,
                std::size_t decoding = 0, std::size_t work = 0)
        : lock(cacheLock), name(std::move(pictureName)), decodable(file != nullptr), fileBytes(file ? file->size() : 0),
          width(pictureWidth), height(pictureHeight), bytes(std::size_t(width) * std::size_t(height) * 4),
          decodeBytes(std::max(decoding, bytes)), workBytes(std::max(work, bytes)), decoded(std::move(image)),
          encoded(std::move(file))
    {}

    CShownSize OwnSize() const { return CShownSize{width, height, CRectangle(0, 0, width, height), width, height}; }

    CCriticalSection& lock;
    const std::wstring name;
    // Whether the picture came with the file it is decoded from, and can be made again.
    const bool decodable;
    const std::size_t fileBytes;
    const std::int32_t width;
    const std::int32_t height;
    const std::size_t bytes; // of the decoded picture
    // What decoding it holds at once (DecodeMemoryBytes): the decoded picture and what the decoder
    // holds beside it. Counted in the budget while it is decoded.
    const std::size_t decodeBytes;
    // The pixels its decoder goes through, 4 bytes each (DecodeWorkPixels): what makes it small.
    const std::size_t workBytes;
    // The decoded picture while it is kept, and its place among the recent; the copies kept.
    std::shared_ptr<CPixels> decoded GUARDED_BY(lock);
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

    // The workers' side: the views waiting for pixels of this entry, and those that were handed
    // pixels of it (told when it is replaced); whether it is in a workers' queue or being worked
    // on; the sizes refused beyond the ceiling of what views hold.
    std::vector<std::weak_ptr<CView::CRequest>> waiting GUARDED_BY(lock);
    std::vector<std::weak_ptr<CView::CRequest>> viewers GUARDED_BY(lock);
    bool queued GUARDED_BY(lock) = false;
    bool working GUARDED_BY(lock) = false;
    // The bytes its decode under way counts in the budget, and whether that decode is a large one
    // (no small picture: the workers for small pictures do not take it).
    std::size_t reserved GUARDED_BY(lock) = 0;
    bool reservedLarge GUARDED_BY(lock) = false;
    std::vector<CShownSize> refused GUARDED_BY(lock);
    // Whether its pixels are to be decoded to tell whether its file is whole, and what that told.
    bool judgeWanted GUARDED_BY(lock) = false;
    std::optional<bool> decodedWhole GUARDED_BY(lock);
    // The replacements waiting for their pixels to decode, the oldest first (on the entry stored),
    // and the entry a replacement is to replace (on the replacement, which is in no book until
    // then). Each takes the name once it decodes, unless a newer one took it first: a newer one
    // that fails leaves the name to those before it.
    std::vector<std::shared_ptr<CImageEntry>> replacements GUARDED_BY(lock);
    std::weak_ptr<CImageEntry> replacing GUARDED_BY(lock);
    // Set (under the lock) when the entry's work is of no more use: removed, replaced, or a
    // replacement overtaken by a newer one; read by a worker's decode without the lock.
    std::atomic<bool> abandoned{false};
};

// Whether a shown size can be drawn: a source within the picture, neither it nor the destination
// empty.
bool ShownSizeFits(const CWixoImageCache::CShownSize& shown);
// The copy of the picture at the shown size: its source stretched over the whole destination,
// each pixel the source pixel under its centre (StretchBlt); null when memory is short.
std::shared_ptr<const Platform::Bitmap> MakeShownCopy(const CGraphicImage& picture,
                                                      const CWixoImageCache::CShownSize& shown);

// A picture's name as the log shows it: names come from the server, which must not be able to break
// or forge a line of the log, nor flood one.
std::wstring PictureNameForLog(const std::wstring& name);

} // namespace MoxWixo
