// Copies of pictures at the sizes they are shown: made once from the decoded picture, kept among
// the decoded pictures within their budget.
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
    return std::make_tuple(shown.filter, shown.pictureWidth, shown.pictureHeight, shown.source.left, shown.source.top,
                           shown.source.right, shown.source.bottom, shown.width, shown.height, shown.part.left,
                           shown.part.top, shown.part.right, shown.part.bottom);
}

// Whether the source lies within the picture (all of it for the cubic filter) and the part within
// the destination, neither empty, and the part is a size a bitmap may have.
bool Fits(const CWixoImageCache::CShownSize& shown)
{
    std::size_t bytes = 0;
    return shown.source.HasArea() && shown.part.HasArea() && shown.width > 0 && shown.height > 0 &&
           (shown.filter == CWixoImageCache::EFilter::Nearest ||
            shown.source == CRectangle(0, 0, shown.pictureWidth, shown.pictureHeight)) &&
           CRectangle(0, 0, shown.pictureWidth, shown.pictureHeight).Contains(shown.source) &&
           CRectangle(0, 0, shown.width, shown.height).Contains(shown.part) &&
           Platform::CheckedBitmapBytes(shown.part.GetWidth(), shown.part.GetHeight(), &bytes);
}

// The part of the picture's source stretched over the destination. Both filters map the
// destination from its own corner whatever part of it is drawn (StretchBlt by the nearest pixel,
// CGraphicImage::Draw by the cubic filter), so the part's pixels are those a drawing of the whole
// destination puts there.
std::shared_ptr<const Platform::Bitmap> MakeCopy(const CGraphicImage& picture, const CWixoImageCache::CShownSize& shown)
{
    const bool cubic = shown.filter == CWixoImageCache::EFilter::Cubic;
    // The cubic drawing composites over what is there: over nothing (zero) it is the picture's
    // own pixels; the nearest copy writes every pixel.
    std::shared_ptr<Platform::Bitmap> copy =
        cubic ? Platform::Bitmap::Create(shown.part.GetWidth(), shown.part.GetHeight())
              : Platform::Bitmap::CreateForOverwrite(shown.part.GetWidth(), shown.part.GetHeight());
    if (!copy || !picture.GetBitmap())
        return nullptr;
    Platform::DeviceContext into;
    into.SelectBitmap(copy);
    if (cubic)
        return picture.Draw(&into, -shown.part.left, -shown.part.top, shown.width, shown.height) ? copy : nullptr;
    Platform::DeviceContext from; // only read from
    from.SelectBitmap(std::const_pointer_cast<Platform::Bitmap>(picture.GetBitmap()));
    if (!Platform::StretchBlt(into, -shown.part.left, -shown.part.top, shown.width, shown.height, from,
                              shown.source.left, shown.source.top, shown.source.GetWidth(), shown.source.GetHeight(),
                              Platform::kSrcCopy))
        return nullptr;
    return copy;
}

} // namespace

bool CWixoImageCache::CShownSizeOrder::operator()(const CShownSize& a, const CShownSize& b) const
{
    return Fields(a) < Fields(b);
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
    m_decodedBytes -= found->second.bytes;
    --m_copyCount;
    released.copies.push_back(std::move(found->second.pixels));
    entry.copies.erase(found);
}

void CWixoImageCache::forgetCopies(CImageEntry& entry, Released& released)
{
    entry.lock.AssertHeld();
    while (!entry.copies.empty())
        forgetCopy(entry, entry.copies.begin()->first, released);
}

void CWixoImageCache::keepCopy(CImageEntry& entry, const CShownSize& shown,
                               std::shared_ptr<const Platform::Bitmap> pixels, Released& released)
{
    entry.lock.AssertHeld();
    const std::size_t bytes = std::size_t(pixels->Width()) * std::size_t(pixels->Height()) * 4;
    // A copy larger than the whole budget is drawn once and kept by none.
    if (bytes > m_budget)
    {
        released.copies.push_back(std::move(pixels));
        return;
    }
    makeRoom(bytes, nullptr, released);
    auto [at, inserted] = entry.copies.emplace(shown, CCopy{std::move(pixels), bytes, {}});
    if (!inserted)
        return;
    m_recent.push_front(CKept{&entry, &at->first});
    at->second.recent = m_recent.begin();
    m_decodedBytes += bytes;
    ++m_copyCount;
}

std::shared_ptr<const Platform::Bitmap> CWixoImageCache::GetShownCopy(const std::wstring& name, const CShownSize& shown)
{
    if (!Fits(shown))
        return nullptr;
    std::shared_ptr<CImageEntry> entry;
    bool kept = false;
    {
        CScopedLock lock(m_lock);
        auto found = m_images.find(name);
        if (found == m_images.end())
            return nullptr;
        entry = found->second;
        entry->lock.AssertHeld();
        if (entry->undecodable || entry->width != shown.pictureWidth || entry->height != shown.pictureHeight)
            return nullptr;
        markInUse(*entry);
        auto copy = entry->copies.find(shown);
        if (copy != entry->copies.end())
        {
            m_recent.splice(m_recent.begin(), m_recent, copy->second.recent);
            return copy->second.pixels;
        }
        kept = entry->decoded != nullptr;
    }
    // The full picture only while the copy is made: one kept already stays kept, one decoded for
    // the copy goes with this call.
    Released released;
    std::shared_ptr<const CGraphicImage> picture = decode(entry, kept);
    if (!picture)
        return nullptr;
    std::shared_ptr<const Platform::Bitmap> pixels = MakeCopy(*picture, shown);
    released.images.push_back(std::move(picture));
    if (pixels)
    {
        CScopedLock lock(m_lock);
        entry->lock.AssertHeld();
        // Removed or replaced meanwhile: drawn once, kept by none.
        if (entry->stored)
        {
            auto copy = entry->copies.find(shown);
            if (copy != entry->copies.end())
                pixels = copy->second.pixels; // made by another thread meanwhile
            else
                keepCopy(*entry, shown, pixels, released);
        }
    }
    release(released);
    return pixels;
}

std::size_t CWixoImageCache::GetCopyCount()
{
    CScopedLock lock(m_lock);
    return m_copyCount;
}

} // namespace MoxWixo
