#pragma once
// The process-wide store of the pictures that layout elements and backgrounds name: each decoded
// picture under its name (names compared by code units: case matters), with its 32-bit bitmap.
//
// Images arrive and go on the I/O thread; the window thread draws them. The cache hands out
// shared ownership of immutable images and bitmaps, so an image removed or replaced while a
// painter holds it stays alive until the painter lets it go. The lock is innermost and held only
// for map lookups and changes: no decoding, drawing or freeing of pixels under it.

#include "common/CriticalSection.h"

#include <map>
#include <memory>
#include <string>

class CGraphicImage;
namespace Platform
{
class Bitmap;
}

namespace MoxWixo
{

class CWixoImageCache
{
public:
    class CImageEntry
    {
    public:
        explicit CImageEntry(std::shared_ptr<const CGraphicImage> image) : m_image(std::move(image)) {}
        std::shared_ptr<const CGraphicImage> m_image;
        // Null until GetBitmap first asks for it; guarded by the cache's lock.
        std::shared_ptr<const Platform::Bitmap> m_bitmap;
    };

    static void CreateInstance();
    static void DestroyInstance();
    // Null before CreateInstance and after DestroyInstance.
    static CWixoImageCache* GetInstance();

    // False, leaving the image with the caller, for a null image or an empty name; false, freeing
    // the new image, when the name is present already (remove first to replace); else true.
    bool AddImage(const std::wstring& name, std::unique_ptr<CGraphicImage>&& image);
    bool RemoveImage(const std::wstring& name);
    void RemoveAllImages();
    // Null when the name is not present.
    std::shared_ptr<const CGraphicImage> GetImage(const std::wstring& name);
    // The image's 32-bit premultiplied bitmap at its own size, made on the first request and kept
    // with the entry; null when the name is not present.
    std::shared_ptr<const Platform::Bitmap> GetBitmap(const std::wstring& name);

private:
    CWixoImageCache() = default;
    ~CWixoImageCache() = default;

    std::map<std::wstring, std::shared_ptr<CImageEntry>> m_images;
    CCriticalSection m_lock;
};

} // namespace MoxWixo
