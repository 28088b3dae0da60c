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
namespace Platform
{
class Bitmap;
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

private:
    bool Adopt(const void* bytes, std::int64_t count);

    std::shared_ptr<const Platform::Bitmap> m_bitmap;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    int m_rawFormat = kFormatOther;
};
