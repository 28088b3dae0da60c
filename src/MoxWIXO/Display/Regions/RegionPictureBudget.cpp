/*
 * A process-wide least-recently-used budget for region pictures: one mutex guards a doubly linked
 * list of every kept CKeptPicture, newest first, with their summed bytes checked against a limit.
 * Keep evicts the oldest until the new picture fits and lists it as newest, Use moves a picture to
 * the front, and SetLimit, MakeRoom, Release and the destructor take pictures off. Evicted
 * pictures are gathered in a local vector and freed only after the lock is left.
 */
#include "MoxWIXO/Display/Regions/RegionPictureBudget.h"

#include "window/GraphicImage.h"

#include <mutex>
#include <vector>

namespace MoxWixo
{

// The kept pictures in the order they were last painted (newest first), their bytes and the limit.
struct CRegionPictureBooks
{
    std::mutex lock;
    CKeptPicture* newest = nullptr;
    CKeptPicture* oldest = nullptr;
    std::size_t used = 0;
    std::size_t count = 0;
    std::size_t limit = CRegionPictureBudget::kDefaultLimit;

    static CRegionPictureBooks& Get()
    {
        // Never destroyed: regions of static lifetime may still let their pictures go at exit.
        static CRegionPictureBooks* books = new CRegionPictureBooks;
        return *books;
    }

    // A slot that is not listed is left alone. Otherwise it is unlinked, its bytes and count are
    // taken off the totals, and its picture moves into `released`.
    void Unlist(CKeptPicture& slot, std::vector<std::shared_ptr<const CGraphicImage>>& released)
    {
        if (!slot.m_listed)
            return;
        (slot.m_newer ? slot.m_newer->m_older : newest) = slot.m_older;
        (slot.m_older ? slot.m_older->m_newer : oldest) = slot.m_newer;
        slot.m_newer = slot.m_older = nullptr;
        slot.m_listed = false;
        used -= slot.m_bytes;
        --count;
        slot.m_bytes = 0;
        released.push_back(std::move(slot.m_picture));
    }

    // Changes neither `used` nor `count`, and expects the slot to be unlinked already.
    void ListAsNewest(CKeptPicture& slot)
    {
        slot.m_older = newest;
        slot.m_newer = nullptr;
        (newest ? newest->m_newer : oldest) = &slot;
        newest = &slot;
        slot.m_listed = true;
    }

    // Lets the oldest pictures go until `bytes` more fit.
    void Evict(std::size_t bytes, std::vector<std::shared_ptr<const CGraphicImage>>& released)
    {
        // Stops once the list is empty, even if still over the limit. Example: with limit 100 and
        // used 90, adding 30 evicts until used is at most 70.
        while (oldest && used + bytes > limit)
            Unlist(*oldest, released);
    }
};

// Pictures let go are freed after the lock is left: freeing a large picture is not quick, and
// another thread may be waiting to paint.
using Released = std::vector<std::shared_ptr<const CGraphicImage>>;

void CRegionPictureBudget::SetLimit(std::size_t bytes)
{
    // Declared before the guard, so it is destroyed, freeing the pictures, after the lock is
    // released.
    Released released;
    CRegionPictureBooks& books = CRegionPictureBooks::Get();
    std::lock_guard<std::mutex> guard(books.lock);
    books.limit = bytes;
    books.Evict(0, released);
}

std::size_t CRegionPictureBudget::GetLimit()
{
    CRegionPictureBooks& books = CRegionPictureBooks::Get();
    std::lock_guard<std::mutex> guard(books.lock);
    return books.limit;
}

std::size_t CRegionPictureBudget::GetUsed()
{
    CRegionPictureBooks& books = CRegionPictureBooks::Get();
    std::lock_guard<std::mutex> guard(books.lock);
    return books.used;
}

std::size_t CRegionPictureBudget::GetCount()
{
    CRegionPictureBooks& books = CRegionPictureBooks::Get();
    std::lock_guard<std::mutex> guard(books.lock);
    return books.count;
}

CKeptPicture::~CKeptPicture()
{
    Release();
}

std::shared_ptr<const CGraphicImage> CKeptPicture::Use()
{
    CRegionPictureBooks& books = CRegionPictureBooks::Get();
    std::lock_guard<std::mutex> guard(books.lock);
    // An evicted picture answers null, and the caller must build it again and call Keep.
    if (!m_listed)
        return nullptr;
    // Unlinks directly rather than through Unlist, so bytes, count and the picture stay.
    if (books.newest != this)
    {
        (m_newer ? m_newer->m_older : books.newest) = m_older;
        (m_older ? m_older->m_newer : books.oldest) = m_newer;
        books.ListAsNewest(*this);
    }
    return m_picture;
}

bool CKeptPicture::MakeRoom(std::size_t bytes)
{
    Released released;
    CRegionPictureBooks& books = CRegionPictureBooks::Get();
    std::lock_guard<std::mutex> guard(books.lock);
    books.Unlist(*this, released);
    // A size over the whole limit never fits. The slot has already been unlisted, so its old
    // picture is gone either way.
    if (bytes > books.limit)
        return false;
    books.Evict(bytes, released);
    return true;
}

bool CKeptPicture::Keep(std::shared_ptr<const CGraphicImage> picture, std::size_t bytes)
{
    Released released;
    // Putting the new picture in `released` first means a rejected one is also freed outside the
    // lock.
    released.push_back(std::move(picture));
    CRegionPictureBooks& books = CRegionPictureBooks::Get();
    std::lock_guard<std::mutex> guard(books.lock);
    books.Unlist(*this, released);
    // A null picture or one over the limit is not kept, and false is returned.
    if (!released.front() || bytes > books.limit)
        return false;
    books.Evict(bytes, released);
    m_picture = std::move(released.front());
    m_bytes = bytes;
    books.used += bytes;
    ++books.count;
    books.ListAsNewest(*this);
    return true;
}

bool CKeptPicture::IsKept() const
{
    CRegionPictureBooks& books = CRegionPictureBooks::Get();
    std::lock_guard<std::mutex> guard(books.lock);
    return m_listed;
}

void CKeptPicture::Release()
{
    Released released;
    CRegionPictureBooks& books = CRegionPictureBooks::Get();
    std::lock_guard<std::mutex> guard(books.lock);
    books.Unlist(*this, released);
}

} // namespace MoxWixo
