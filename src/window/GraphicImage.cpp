/*
 * Builds a CGraphicImage from bytes, a buffer, a file, a 32-bit section, ready premultiplied
 * pixels or a finished decode, and keeps the bitmap, its size and two format codes together. Every
 * byte-based path goes through Adopt(bytes, count), which decodes with DecodeImage and, only when
 * that succeeds, hands the result to Adopt(DecodedImage&&) to overwrite the members. Unload
 * returns the image to its empty state, and the format getters report "none" whenever no bitmap is
 * held.
 */
#include "window/GraphicImage.h"

#include "common/ByteBuffer.h"
#include "common/FileUtils.h"
#include "platform/Bitmap.h"
#include "window/DibSection.h"
#include "window/ImageDecoder.h"

#include <cstring>

namespace
{

// Maps the decoder's header format to this class's format codes; any format without its own case
// becomes kFormatOther.
int FormatCode(ImageHeader::Format format)
{
    switch (format)
    {
    case ImageHeader::Format::Bmp:
        return CGraphicImage::kFormatBmp;
    case ImageHeader::Format::Jpeg:
        return CGraphicImage::kFormatJpeg;
    case ImageHeader::Format::Png:
        return CGraphicImage::kFormatPng;
    case ImageHeader::Format::Gif:
        return CGraphicImage::kFormatGif;
    case ImageHeader::Format::Tiff:
        return CGraphicImage::kFormatTiff;
    default:
        return CGraphicImage::kFormatOther;
    }
}

} // namespace

CGraphicImage::CGraphicImage() = default;

// A null buffer, null data or an empty buffer leaves the image empty without trying to decode.
CGraphicImage::CGraphicImage(const CByteBuffer* buffer)
{
    if (buffer && buffer->GetData() && buffer->GetLength() > 0)
        LoadFromBytes(buffer->GetData(), buffer->GetLength());
}

CGraphicImage::CGraphicImage(const void* bytes, std::int64_t count)
{
    LoadFromBytes(bytes, count);
}

CGraphicImage::CGraphicImage(const std::wstring& path)
{
    LoadFromFile(path);
}

CGraphicImage::CGraphicImage(const CDIBSection& section)
{
    const std::shared_ptr<Platform::Bitmap>& pixels = section.GetBitmap();
    if (!pixels)
        return;
    std::shared_ptr<Platform::Bitmap> bitmap = Platform::Bitmap::Create(pixels->Width(), pixels->Height());
    if (!bitmap)
        return;
    // The section's fourth byte is straight alpha; pictures here are premultiplied. The section's
    // rows are taken in the order a bottom-up section keeps them in memory: its row 0 (GetPixel's,
    // the bottom row as the section draws) becomes the picture's top row.
    const std::int32_t rows = pixels->Height();
    for (std::int32_t y = 0; y < rows; ++y)
    {
        const std::uint32_t* source = pixels->Row(rows - 1 - y);
        std::uint32_t* target = bitmap->Row(y);
        for (std::int32_t x = 0; x < pixels->Width(); ++x)
            target[x] = PremultiplyPixel(source[x]);
    }
    m_bitmap = std::move(bitmap);
    // Width and height are read from the section, since the new bitmap was made with the same
    // size.
    m_width = pixels->Width();
    m_height = pixels->Height();
    m_pixelFormat = kPixelFormat32bppArgb;
}

// The pixels are kept without premultiplying again; the raw format stays kFormatOther because no
// file was read.
CGraphicImage::CGraphicImage(std::shared_ptr<const Platform::Bitmap> premultiplied)
{
    if (!premultiplied)
        return;
    m_width = premultiplied->Width();
    m_height = premultiplied->Height();
    m_bitmap = std::move(premultiplied);
    m_pixelFormat = kPixelFormat32bppArgb;
}

CGraphicImage::CGraphicImage(DecodedImage&& decoded)
{
    // Adopt dereferences the bitmap, so a decode holding none must leave the image empty here.
    if (decoded.bitmap)
        Adopt(std::move(decoded));
}

CGraphicImage::~CGraphicImage()
{
    Unload();
}

// Unlike the constructors, a failed load yields null instead of an empty image.
std::unique_ptr<CGraphicImage> CGraphicImage::FromBytes(const void* bytes, std::int64_t count)
{
    if (!bytes || count <= 0)
        return nullptr;
    auto image = std::make_unique<CGraphicImage>();
    if (!image->LoadFromBytes(bytes, count))
        return nullptr;
    return image;
}

std::unique_ptr<CGraphicImage> CGraphicImage::FromBuffer(const CByteBuffer* buffer)
{
    if (!buffer || !buffer->GetData() || buffer->GetLength() <= 0)
        return nullptr;
    return FromBytes(buffer->GetData(), buffer->GetLength());
}

std::unique_ptr<CGraphicImage> CGraphicImage::FromFile(const std::wstring& path)
{
    if (path.empty())
        return nullptr;
    auto image = std::make_unique<CGraphicImage>();
    if (!image->LoadFromFile(path))
        return nullptr;
    return image;
}

bool CGraphicImage::Adopt(const void* bytes, std::int64_t count)
{
    DecodedImage decoded;
    // Both callers reject a count below 1 first, so the cast to size_t never wraps a negative
    // count.
    if (!DecodeImage(static_cast<const std::uint8_t*>(bytes), std::size_t(count), &decoded))
        return false;
    Adopt(std::move(decoded));
    return true;
}

void CGraphicImage::Adopt(DecodedImage&& decoded)
{
    // Width and height are read before the bitmap is moved out of the decode.
    m_width = decoded.bitmap->Width();
    m_height = decoded.bitmap->Height();
    m_bitmap = std::move(decoded.bitmap);
    m_rawFormat = FormatCode(decoded.format);
    // A GIF reports 8 bits indexed even when it has a transparent colour; other files report 32
    // bits only when the decoder found alpha.
    m_pixelFormat = decoded.format == ImageHeader::Format::Gif ? kPixelFormat8bppIndexed
                    : decoded.hasAlpha                         ? kPixelFormat32bppArgb
                                                               : kPixelFormat24bppRgb;
}

bool CGraphicImage::LoadFromBytes(const void* bytes, std::int64_t count)
{
    // The decoder reads the caller's bytes in place and copies nothing of them: the caller's
    // buffer may go as soon as this returns.
    if (!bytes || count <= 0)
        return false;
    return Adopt(bytes, count);
}

bool CGraphicImage::LoadFromFile(const std::wstring& path)
{
    std::unique_ptr<CByteBuffer> file(ReadFileToByteBuffer(path));
    if (!file || file->GetLength() <= 0)
        return false;
    return Adopt(file->GetData(), file->GetLength());
}

void CGraphicImage::Unload()
{
    // Resets all members, so IsLoaded and the getters then answer as for a default-made image.
    m_bitmap.reset();
    m_width = 0;
    m_height = 0;
    m_rawFormat = kFormatOther;
    m_pixelFormat = kPixelFormatNone;
}

bool CGraphicImage::ReloadFromFile(const std::wstring& path)
{
    // Because Unload runs first, a failed reload leaves the image empty rather than keeping the
    // old picture.
    Unload();
    return LoadFromFile(path);
}

int CGraphicImage::GetRawFormat() const
{
    // Checks the bitmap and not only the stored code, so an image without pixels always reports
    // kFormatOther.
    return m_bitmap ? m_rawFormat : kFormatOther;
}

int CGraphicImage::GetPixelFormat() const
{
    return m_bitmap ? m_pixelFormat : kPixelFormatNone;
}

void CGraphicImage::Replace(std::shared_ptr<const Platform::Bitmap> bitmap, int pixelFormat)
{
    // The bitmap must not be null; the raw format is left as it was, so the image keeps the file
    // format it came from.
    m_width = bitmap->Width();
    m_height = bitmap->Height();
    m_bitmap = std::move(bitmap);
    m_pixelFormat = pixelFormat;
}
