#pragma once
// What regions keep pre-rendered between paints, held within one budget for the whole process.
// A region with rounded corners keeps one anti-aliased picture of the part of itself that can be
// seen (CImageRegion); together those pictures never hold more than the budget, 256 MiB unless
// set otherwise. Keeping a picture that would pass it first lets go of the pictures painted least
// recently, which their regions make again, with the same pixels, when they are next painted.
//
// Regions live on their window's thread, but the budget is the process's, so its books are kept
// under a lock. A picture let go while its region's thread draws it lives on until that drawing
// ends: the drawing holds a reference of its own.

#include <cstddef>
#include <cstdint>
#include <memory>

class CGraphicImage;

namespace MoxWixo
{

class CRegionPictureBudget
{
public:
    static constexpr std::size_t kDefaultLimit = std::size_t(256) << 20;

    // A new limit in bytes; pictures beyond it go at once, the least recently painted first.
    static void SetLimit(std::size_t bytes);
    static std::size_t GetLimit();
    // What the kept pictures hold now: bytes and pictures.
    static std::size_t GetUsed();
    static std::size_t GetCount();
};

// One picture a region keeps, counted in the budget. Not copied or moved: the budget's books point
// at it. Its operations may be called from any thread; a region calls them from its own.
class CKeptPicture
{
public:
    CKeptPicture() = default;
    ~CKeptPicture();
    CKeptPicture(const CKeptPicture&) = delete;
    CKeptPicture& operator=(const CKeptPicture&) = delete;

    // The picture, marked as the most recently painted; null when none is kept (never made, or
    // let go for the budget's sake).
    std::shared_ptr<const CGraphicImage> Use();
    // Lets go of this slot's picture and, least recently painted first, of others until a picture
    // of that many bytes fits. False, letting nothing else go, when it could never fit.
    bool MakeRoom(std::size_t bytes);
    // Keeps the picture of that many bytes (letting others go as MakeRoom does) as the most
    // recently painted; false, keeping nothing, when it is larger than the whole budget.
    bool Keep(std::shared_ptr<const CGraphicImage> picture, std::size_t bytes);
    void Release();
    // Whether a picture is kept, without marking it painted.
    bool IsKept() const;

private:
    friend struct CRegionPictureBooks;

    // Under the budget's lock.
    std::shared_ptr<const CGraphicImage> m_picture;
    std::size_t m_bytes = 0;
    CKeptPicture* m_newer = nullptr;
    CKeptPicture* m_older = nullptr;
    bool m_listed = false;
};

} // namespace MoxWixo
