// Copies of pictures at the sizes they are shown: made once from the decoded picture on a worker,
// kept among the decoded pictures within their budget, and never let go while a view holds them.
#include "MoxWIXO/Display/Resources/WixoImageCacheEntry.h"

#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/Drawing.h"
#include "window/GraphicImage.h"

#include <tuple>

namespace MoxWixo
{
namespace
{

auto Fields(const CWixoImageCache::CShownSize& shown)
{
    return std::make_tuple(shown.pictureWidth, shown.pictureHeight, shown.source.left, shown.source.top,
                           shown.source.right, shown.source.bottom, shown.width, shown.height);
}

} // namespace

bool CWixoImageCache::CShownSize::IsCopied() const
{
    std::size_t bytes = 0;
    return std::int64_t(width) * height < std::int64_t(pictureWidth) * pictureHeight &&
           Platform::CheckedBitmapBytes(width, height, &bytes);
}

bool CWixoImageCache::CShownSizeOrder::operator()(const CShownSize& a, const CShownSize& b) const
{
    return Fields(a) < Fields(b);
}

// Whether the source lies within the picture and neither it nor the destination is empty.
bool ShownSizeFits(const CWixoImageCache::CShownSize& shown)
{
    return shown.source.HasArea() && shown.width > 0 && shown.height > 0 &&
           CRectangle(0, 0, shown.pictureWidth, shown.pictureHeight).Contains(shown.source);
}

// The picture's source stretched over the whole destination, each pixel the source pixel under
// its centre, as StretchBlt draws it: the copy holds the pixels a drawing of the picture puts
// there, whatever part of the destination the screen shows.
std::shared_ptr<const Platform::Bitmap> MakeShownCopy(const CGraphicImage& picture,
                                                      const CWixoImageCache::CShownSize& shown)
{
    // The stretch writes every pixel: no clearing first.
    std::shared_ptr<Platform::Bitmap> copy = Platform::Bitmap::CreateForOverwrite(shown.width, shown.height);
    if (!copy || !picture.GetBitmap())
        return nullptr;
    Platform::DeviceContext into;
    into.SelectBitmap(copy);
    Platform::DeviceContext from; // only read from
    from.SelectBitmap(std::const_pointer_cast<Platform::Bitmap>(picture.GetBitmap()));
    if (!Platform::StretchBlt(into, 0, 0, shown.width, shown.height, from, shown.source.left, shown.source.top,
                              shown.source.GetWidth(), shown.source.GetHeight(), Platform::kSrcCopy))
        return nullptr;
    return copy;
}

void CWixoImageCache::markInUse(CImageEntry& entry)
{
    entry.lock.AssertHeld();
    if (entry.useListed)
        m_recentUse.splice(m_recentUse.begin(), m_recentUse, entry.recentUse);
}

void CWixoImageCache::forgetCopy(CImageEntry& entry, const CShownSize& shown, Released& released)
{
    entry.lock.AssertHeld();
    auto found = entry.copies.find(shown);
    if (found == entry.copies.end())
        return;
    m_recent.erase(found->second.recent);
    m_decodedBytes -= found->second.pixels->bytes;
    --m_copyCount;
    released.pixels.push_back(std::move(found->second.pixels));
    entry.copies.erase(found);
}

void CWixoImageCache::forgetCopies(CImageEntry& entry, Released& released)
{
    entry.lock.AssertHeld();
    while (!entry.copies.empty())
        forgetCopy(entry, entry.copies.begin()->first, released);
}

std::size_t CWixoImageCache::heldBytes()
{
    std::size_t held = 0;
    for (const CKept& kept : m_recent)
    {
        kept.entry->lock.AssertHeld();
        const CPixels& pixels = kept.copy != nullptr ? *kept.entry->copies.at(*kept.copy).pixels : *kept.entry->decoded;
        if (pixels.holds.load() != 0)
            held += pixels.bytes;
    }
    return held;
}

std::shared_ptr<CWixoImageCache::CPixels> CWixoImageCache::keepCopy(CImageEntry& entry, const CShownSize& shown,
                                                                    std::shared_ptr<const Platform::Bitmap> copy,
                                                                    Released& released)
{
    entry.lock.AssertHeld();
    auto existing = entry.copies.find(shown);
    if (existing != entry.copies.end())
        return existing->second.pixels; // made meanwhile by another worker
    const std::size_t bytes = std::size_t(copy->Width()) * std::size_t(copy->Height()) * 4;
    auto pixels = std::make_shared<CPixels>(std::move(copy), bytes);
    // Room is made of what no view holds; the copy is kept whatever is left, since a view is
    // handed it at once (the ceiling of what views hold was checked before).
    makeRoom(bytes, nullptr, released);
    auto [at, inserted] = entry.copies.emplace(shown, CCopy{pixels, {}});
    m_recent.push_front(CKept{&entry, &at->first});
    at->second.recent = m_recent.begin();
    m_decodedBytes += bytes;
    ++m_copyCount;
    return pixels;
}

std::size_t CWixoImageCache::GetCopyCount()
{
    CScopedLock lock(m_lock);
    return m_copyCount;
}

} // namespace MoxWixo
