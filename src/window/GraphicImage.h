#pragma once
// CGraphicImage: one decoded picture, kept as a 32-bit bitmap with premultiplied alpha (decoded
// once, ImageDecoder.h), which the image cache stores and the regions draw. Made from the bytes
// of a BMP, GIF (first frame), JPEG, PNG, TIFF or ICO file; every other format is refused.
//
// An image is made on one thread and, once in the image cache, only read; operations that change
// the picture replace the bitmap instead of writing into it, so a bitmap handed out stays as it was.

#include <array>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

class CByteBuffer;
class CDIBSection;
struct DecodedImage;
class CRectangle;
namespace Platform
{
class Bitmap;
class DeviceContext;
} // namespace Platform

class CGraphicImage
{
public:
    // Image format codes (GetRawFormat, and the encoders of the Save operations).
    static constexpr int kFormatOther = 0, kFormatBmp = 1, kFormatJpeg = 2, kFormatPng = 3, kFormatGif = 4,
                         kFormatTiff = 5;

    // Pixel format codes: what a picture's pixels can hold (GetPixelFormat, ConvertPixelFormat). The
    // pixels are always kept as 32-bit premultiplied words; a format narrower than that holds only
    // the values it can represent, so a picture converted to it looks as it would in that format.
    static constexpr int kPixelFormatNone = 0, kPixelFormat1bppIndexed = 1, kPixelFormat4bppIndexed = 2,
                         kPixelFormat8bppIndexed = 3, kPixelFormat16bppArgb1555 = 4, kPixelFormat16bppGrayScale = 5,
                         kPixelFormat16bppRgb555 = 6, kPixelFormat16bppRgb565 = 7, kPixelFormat24bppRgb = 8,
                         kPixelFormat32bppArgb = 9, kPixelFormat32bppPargb = 10, kPixelFormat32bppRgb = 11,
                         kPixelFormat48bppRgb = 12, kPixelFormat64bppArgb = 13, kPixelFormat64bppPargb = 14;

    // The image encoders, in the order they are searched: each with the class identifier that
    // names it (the one the Windows imaging library gives its encoder of the format, so stored
    // identifiers mean the same here), its MIME type and its format code.
    using Clsid = std::array<std::uint8_t, 16>;
    struct EncoderInfo
    {
        Clsid clsid;
        const char* mimeType;
        const char* formatName;
        const char* extensions;
        int format;
    };
    static const std::vector<EncoderInfo>& GetEncoders();

    CGraphicImage();
    explicit CGraphicImage(const CByteBuffer* buffer);
    CGraphicImage(const void* bytes, std::int64_t count);
    explicit CGraphicImage(const std::wstring& path);
    // A picture of a 32-bit section's pixels, each pixel's fourth byte taken as straight alpha, in
    // the order of a bottom-up section's memory: the section's row 0 (GetPixel's row 0, which it
    // draws at the bottom) becomes the picture's top row.
    explicit CGraphicImage(const CDIBSection& section);
    // A picture of premultiplied pixels made by drawing (an anti-aliased box, say), kept as it is.
    explicit CGraphicImage(std::shared_ptr<const Platform::Bitmap> premultiplied);
    // The picture a decode made (DecodeImage with limits, ImageDecoder.h); empty when it holds none.
    explicit CGraphicImage(DecodedImage&& decoded);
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
    // The pixel format code; 0 when nothing is loaded. Decoded pictures report what their file
    // holds (8 bits indexed for GIF, 32 bits with alpha when the file carries transparency,
    // 24 bits otherwise); made or changed pictures 32 bits with alpha.
    int GetPixelFormat() const;
    // The picture converted to the pixel format (code 0 and codes outside the table keep the
    // present one): narrower formats keep only what they hold (indexed formats the nearest colour
    // of their palette, formats without alpha the colours made opaque, 16-bit formats their
    // fewer levels). False when nothing is loaded or memory is short.
    bool ConvertPixelFormat(int pixelFormat);

    // The picture drawn into a new picture of that size (the cubic filter of Draw), with alpha.
    // False when nothing is loaded or the size is not positive or refused.
    bool Resize(std::int32_t width, std::int32_t height);
    // Turns the picture into a one-bit mask (fractions clamped to 0..1): a pixel becomes white
    // (set) when 255 − alpha exceeds alpha fraction × 255, or when its luminance
    // trunc(0.299 R + 0.587 G + 0.114 B) of the straight colour reaches luminance fraction × 255
    // (truncated); black otherwise. False when nothing is loaded.
    bool MakeMask(double luminanceFraction = 0.6, double alphaFraction = 0.5);
    // The rows of a one-bit DIB of the picture drawn at that size over black: bottom-up rows (the
    // first is the picture's bottom row), each ceil(width ÷ 8) bytes rounded up to a multiple of
    // 4, the leftmost pixel in a byte's most significant bit, a bit set where the pixel is nearer
    // white than black. Null when nothing is loaded or the size is not positive or refused.
    std::unique_ptr<CByteBuffer> ToMonochromeDIB(std::int32_t width, std::int32_t height) const;

    // The picture encoded in an image format (code 2 JPEG, 3 PNG, 4 GIF, 5 TIFF, any other BMP):
    // as a stream positioned at its start, a buffer, a string, or a file (created or truncated).
    // Null or false when nothing is loaded or the encoder fails. Pixel formats with alpha keep it
    // where the file format can (PNG, TIFF, a 32-bit BMP, GIF's one transparent colour for alpha
    // below 128); JPEG and the formats without alpha write the straight colours, opaque. GIF
    // holds the nearest colours of a palette of 256.
    std::unique_ptr<std::stringstream> SaveToStream(int format) const;
    std::unique_ptr<CByteBuffer> SaveToBuffer(int format) const;
    bool SaveToString(int format, std::string& bytes) const;
    bool SaveToFile(const std::wstring& path, int format) const;
    // The index of the encoder of the format's MIME type (image/bmp for any code but 2 to 5) among
    // GetEncoders, compared without regard to case, with its class identifier; −1 when there is
    // none.
    static int GetEncoderClsid(int format, Clsid* clsid);

    // Both draw over what the context holds (the picture's own alpha honoured), clipped to its
    // bitmap and clip rectangle, sampling at pixel centres. False when nothing is loaded, the
    // context has no bitmap or a size is negative; an empty rectangle draws nothing.
    //
    // The whole picture scaled into the rectangle at (x, y) of the given size, with a cubic
    // filter that also averages the pixels a shrunk picture drops; at its own size the pixels are
    // copied as they are. Edges take the edge pixels, never fade into transparency. Any part of the
    // rectangle (clipped) gets the pixels a drawing of the whole puts there.
    bool Draw(Platform::DeviceContext* dc, std::int32_t x, std::int32_t y, std::int32_t width,
              std::int32_t height) const;
    // The source rectangle (picture pixels) scaled into the destination rectangle, each destination
    // pixel taking the source pixel under its centre (nearest neighbour; a centre on the edge of
    // two pixels takes the left or upper one). False as well for a
    // source rectangle that is empty or reaches outside the picture.
    bool DrawRect(Platform::DeviceContext* dc, const CRectangle& destination, const CRectangle& source) const;

private:
    bool Adopt(const void* bytes, std::int64_t count);
    void Adopt(DecodedImage&& decoded);
    bool Encode(int format, std::string& bytes) const;
    // Takes new pixels of the same or another size in the pixel format.
    void Replace(std::shared_ptr<const Platform::Bitmap> bitmap, int pixelFormat);

    std::shared_ptr<const Platform::Bitmap> m_bitmap;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    int m_rawFormat = kFormatOther;
    int m_pixelFormat = kPixelFormatNone;
};
