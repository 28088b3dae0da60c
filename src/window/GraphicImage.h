#pragma once
// CGraphicImage: one decoded picture, kept as a 32-bit bitmap with premultiplied alpha (decoded
// once, ImageDecoder.h), which the image cache stores and the regions draw. Made from the bytes
// of a BMP, GIF (first frame), JPEG, PNG, TIFF or ICO file; every other format is refused.
//
// An image is made on one thread and, once in the image cache, only read; operations that change
// the picture replace the bitmap instead of writing into it, so a bitmap handed out stays as it was.

#include <cstdint>
#include <memory>
#include <string>

class CByteBuffer;
class CDIBSection;
class CRectangle;
namespace Platform
{
class Bitmap;
class DeviceContext;
}

class CGraphicImage
{
public:
    // Image format codes (GetRawFormat).
    static constexpr int kFormatOther = 0, kFormatBmp = 1, kFormatJpeg = 2, kFormatPng = 3, kFormatGif = 4,
                         kFormatTiff = 5;

    CGraphicImage();
    explicit CGraphicImage(const CByteBuffer* buffer);
    CGraphicImage(const void* bytes, std::int64_t count);
    explicit CGraphicImage(const std::wstring& path);
    // A picture of a 32-bit section's pixels as they lie (its first row the top row), each
    // pixel's fourth byte taken as straight alpha.
    explicit CGraphicImage(const CDIBSection& section);
    // A picture of premultiplied pixels made by drawing (an anti-aliased box, say), kept as it is.
    explicit CGraphicImage(std::shared_ptr<const Platform::Bitmap> premultiplied);
    virtual ~CGraphicImage();
    CGraphicImage(const CGraphicImage&) = delete;
    CGraphicImage& operator=(const CGraphicImage&) = delete;

    // Null for a null pointer, a count below 1 or bytes that do not decode.
    static std::unique_ptr<CGraphicImage> FromBytes(const void* bytes, std::int64_t count);
    static std::unique_ptr<CGraphicImage> FromBuffer(const CByteBuffer* buffer);
    static std::unique_ptr<CGraphicImage> FromFile(const std::wstring& path);

    // Decodes into this image, replacing what it held only on success.
    bool LoadFromBytes(const void* bytes, std::int64_t count);
    bool LoadFromFile(const std::wstring& path);
    void Unload();
    bool ReloadFromFile(const std::wstring& path);

    bool IsLoaded() const { return m_bitmap != nullptr; }
    std::int32_t GetWidth() const { return m_width; }
    std::int32_t GetHeight() const { return m_height; }
    // The premultiplied pixels; null when nothing is loaded.
    const std::shared_ptr<const Platform::Bitmap>& GetBitmap() const { return m_bitmap; }
    int GetRawFormat() const;

    // Both draw over what the context holds (the picture's own alpha honoured), clipped to its
    // bitmap and clip rectangle, sampling at pixel centres. False when nothing is loaded, the
    // context has no bitmap or a size is negative; an empty rectangle draws nothing.
    //
    // The whole picture scaled into the rectangle at (x, y) of the given size, with a cubic
    // filter that also averages the pixels a shrunk picture drops; at its own size the pixels are
    // copied as they are. Edges take the edge pixels, never fade into transparency.
    bool Draw(Platform::DeviceContext* dc, std::int32_t x, std::int32_t y, std::int32_t width,
              std::int32_t height) const;
    // The source rectangle (picture pixels) scaled into the destination rectangle, each destination
    // pixel taking the source pixel under its centre (nearest neighbour; a centre on the edge of
    // two pixels takes the left or upper one). False as well for a
    // source rectangle that is empty or reaches outside the picture.
    bool DrawRect(Platform::DeviceContext* dc, const CRectangle& destination, const CRectangle& source) const;

private:
    bool Adopt(const void* bytes, std::int64_t count);

    std::shared_ptr<const Platform::Bitmap> m_bitmap;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    int m_rawFormat = kFormatOther;
};
