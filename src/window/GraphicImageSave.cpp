// Saving a picture in an image format: BMP through our own DIB section's file writer, PNG and JPEG
// through gdk-pixbuf's savers, TIFF through libtiff and GIF through giflib. gdk-pixbuf does not
// write GIF, and its TIFF saver leaves the gap it skips to align a directory uninitialised (bytes
// of the heap in the file); libtiff, given storage that zeroes what it skips, does not.
#include "window/GraphicImage.h"

#include "common/ByteBuffer.h"
#include "common/FileUtils.h"
#include "platform/Bitmap.h"
#include "window/DibSection.h"
#include "window/PixelRows.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gif_lib.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace
{

// Decides whether BMP, PNG, TIFF and GIF keep alpha or transparency. The decision follows the
// pixel format, not the pixels themselves; JPEG never gets alpha.
bool HasAlpha(int pixelFormat)
{
    return pixelFormat == CGraphicImage::kPixelFormat32bppArgb ||
           pixelFormat == CGraphicImage::kPixelFormat32bppPargb ||
           pixelFormat == CGraphicImage::kPixelFormat16bppArgb1555 ||
           pixelFormat == CGraphicImage::kPixelFormat64bppArgb || pixelFormat == CGraphicImage::kPixelFormat64bppPargb;
}

// Straight 0xAARRGGBB pixels of the picture, row after row from the top.
std::vector<std::uint32_t> StraightPixels(const Platform::Bitmap& bitmap)
{
    // Reserved once, because the whole picture is copied: width × height pixels.
    std::vector<std::uint32_t> pixels;
    pixels.reserve(std::size_t(bitmap.Width()) * std::size_t(bitmap.Height()));
    for (std::int32_t y = 0; y < bitmap.Height(); ++y)
    {
        const std::uint32_t* row = bitmap.Row(y);
        for (std::int32_t x = 0; x < bitmap.Width(); ++x)
            pixels.push_back(UnpremultiplyPixel(row[x]));
    }
    return pixels;
}

// A BMP file of 32 bits (blue, green, red and straight alpha) or 24 bits, bottom-up.
bool EncodeBmp(const Platform::Bitmap& bitmap, bool alpha, std::string& bytes)
{
    // 32 bits per pixel when alpha is kept, otherwise 24.
    CDIBSection section;
    if (!section.Create(bitmap.Width(), bitmap.Height(), alpha ? 32 : 24))
        return false;
    const std::vector<std::uint32_t> pixels = StraightPixels(bitmap);
    // This uses the same bit depth as Create, so the stride matches the padded rows of the
    // section's memory.
    const std::size_t rowLength = std::size_t(CDIBSection::GetRowLength(bitmap.Width(), alpha ? 32 : 24));
    // The section's memory runs from the picture's top row down.
    for (std::int32_t y = 0; y < bitmap.Height(); ++y)
    {
        std::uint8_t* row = section.GetBits() + rowLength * std::size_t(y);
        for (std::int32_t x = 0; x < bitmap.Width(); ++x)
        {
            const std::uint32_t pixel = pixels[std::size_t(y) * std::size_t(bitmap.Width()) + std::size_t(x)];
            std::uint8_t* at = row + std::size_t(x) * (alpha ? 4 : 3);
            // Bytes go blue, green, red and then alpha, the order in which a BMP stores them.
            at[0] = std::uint8_t(pixel), at[1] = std::uint8_t(pixel >> 8), at[2] = std::uint8_t(pixel >> 16);
            if (alpha)
                at[3] = std::uint8_t(pixel >> 24);
        }
    }
    // The section writes the file headers and rows; that buffer is copied into bytes.
    std::unique_ptr<CByteBuffer> file(section.ToBMPFileBytes());
    if (!file)
        return false;
    bytes.assign(reinterpret_cast<const char*>(file->GetData()), std::size_t(file->GetLength()));
    return true;
}

// The deleter drops the pixbuf's reference on every return path of EncodePixbuf.
struct PixbufRelease
{
    void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};

// PNG or JPEG through gdk-pixbuf, from straight pixels with or without their alpha.
bool EncodePixbuf(const Platform::Bitmap& bitmap, bool alpha, const char* type, std::string& bytes)
{
    const int channels = alpha ? 4 : 3;
    // The pixbuf is RGB with 8 bits per sample, with an alpha channel only when asked for.
    std::unique_ptr<GdkPixbuf, PixbufRelease> pixbuf(
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, bitmap.Width(), bitmap.Height()));
    if (!pixbuf)
        return false;
    guchar* target = gdk_pixbuf_get_pixels(pixbuf.get());
    // The row stride can exceed width × channels, so each row starts at its own offset rather than
    // right after the previous row.
    const std::size_t rowStride = std::size_t(gdk_pixbuf_get_rowstride(pixbuf.get()));
    for (std::int32_t y = 0; y < bitmap.Height(); ++y)
    {
        const std::uint32_t* row = bitmap.Row(y);
        guchar* out = target + rowStride * std::size_t(y);
        for (std::int32_t x = 0; x < bitmap.Width(); ++x, out += channels)
        {
            const std::uint32_t pixel = UnpremultiplyPixel(row[x]);
            // gdk-pixbuf takes red, green, blue and then alpha bytes, as straight values, which is
            // why each pixel is unpremultiplied first.
            out[0] = guchar(pixel >> 16), out[1] = guchar(pixel >> 8), out[2] = guchar(pixel);
            if (alpha)
                out[3] = guchar(pixel >> 24);
        }
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    // type names a gdk-pixbuf saver, here "png" or "jpeg"; the option list after it is empty,
    // ended by nullptr.
    const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, type, &error, nullptr);
    // The error text is not used; success is judged from the return value and the buffer.
    if (error)
        g_error_free(error);
    if (!saved || !buffer)
    {
        g_free(buffer);
        return false;
    }
    // The output is copied into bytes, then the library's buffer is freed.
    bytes.assign(buffer, size);
    g_free(buffer);
    return true;
}

// GIF: the picture in the nearest colours of a fixed palette of 256 (the eight-bit palette of
// ConvertPixelFormat); with alpha, pixels below half opacity become the one transparent colour.
int WriteToString(GifFileType* gif, const GifByteType* data, int length)
{
    // giflib's output callback. UserData is the string passed to EGifOpen, and returning length
    // reports that every byte was taken.
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), std::size_t(length));
    return length;
}

// Colours come from an eight-bit indexed conversion of a copy of the picture. Transparency comes
// from the original, because that conversion makes every pixel opaque.
bool EncodeGif(const CGraphicImage& image, bool alpha, std::string& bytes)
{
    // The palette and the nearest colours come from converting a copy to eight bits indexed.
    CGraphicImage copy(image.GetBitmap());
    // ConvertPixelFormat builds a new bitmap for the copy, so the shared source bitmap and the
    // caller's image are left unchanged.
    if (!copy.ConvertPixelFormat(CGraphicImage::kPixelFormat8bppIndexed))
        return false;
    const Platform::Bitmap& original = *image.GetBitmap();
    const Platform::Bitmap& indexed = *copy.GetBitmap();
    const std::int32_t width = indexed.Width(), height = indexed.Height();

    // The colours in the order the picture first uses them. The palette repeats eight of its
    // colours (the cube holds the pure ones of the first sixteen) and the nearest colour is the
    // first of equal ones, so at most 248 are used: there is always a place left for transparency.
    std::vector<GifColorType> colours;
    std::vector<GifByteType> indices(std::size_t(width) * std::size_t(height));
    std::vector<std::uint32_t> known;
    std::unordered_map<std::uint32_t, GifByteType> place;
    bool transparent = false;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
        {
            GifByteType& index = indices[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            // Alpha below 128 counts as transparent. Premultiplying changes only the colour bytes,
            // so the alpha can be read from the stored pixel. These pixels get their index in the
            // second pass.
            if (alpha && (original.Row(y)[x] >> 24) < 128)
            {
                transparent = true;
                continue;
            }
            const std::uint32_t colour = indexed.Row(y)[x] & 0xFFFFFF;
            // A colour gets the next index the first time it appears: red, green, red gives 0, 1,
            // 0.
            auto [found, added] = place.emplace(colour, GifByteType(known.size()));
            if (added)
            {
                // Known colours are capped at 255, so the transparent index, known.size(), still
                // fits in a byte.
                if (known.size() == 255)
                    return false;
                known.push_back(colour);
            }
            index = found->second;
        }
    // Transparent pixels take the first index after the opaque colours.
    const std::size_t transparentIndex = known.size();
    if (transparent)
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x)
                if ((original.Row(y)[x] >> 24) < 128)
                    indices[std::size_t(y) * std::size_t(width) + std::size_t(x)] = GifByteType(transparentIndex);
    // At least two entries are used, the smallest colour table GIF allows. For example, 3 colours
    // plus transparency make 4 entries.
    const std::size_t used = std::max<std::size_t>(known.size() + (transparent ? 1 : 0), 2);
    int bits = 1;
    // bits ends as the smallest power of two that holds the used entries: 5 entries need 3 bits,
    // giving 8 entries.
    while ((std::size_t(1) << bits) < used)
        ++bits;
    // Unused entries, the transparent one among them, stay black.
    colours.resize(std::size_t(1) << bits, GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < known.size() && i < colours.size(); ++i)
        colours[i] = GifColorType{GifByteType(known[i] >> 16), GifByteType(known[i] >> 8), GifByteType(known[i])};

    std::string out;
    int error = 0;
    // Output collects in out through WriteToString; bytes is assigned only if every step succeeds.
    GifFileType* gif = EGifOpen(&out, &WriteToString, &error);
    if (!gif)
        return false;
    ColorMapObject* map = GifMakeMapObject(int(colours.size()), colours.data());
    bool ok = map != nullptr;
    if (ok)
    {
        // The version flag is set exactly when the graphics control extension below will be
        // written.
        EGifSetGifVersion(gif, transparent);
        // The screen is the size of the picture, with a colour resolution of bits, background
        // index 0 and the global colour map.
        ok = EGifPutScreenDesc(gif, width, height, bits, 0, map) == GIF_OK;
    }
    if (ok && transparent)
    {
        // Disposal is unspecified, with no user input and no delay; only the transparent index
        // matters here.
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, int(transparentIndex)};
        GifByteType extension[4];
        const std::size_t length = EGifGCBToExtension(&control, extension);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_OK;
    }
    // One image at the origin covering the whole screen, not interlaced, using the global map (no
    // local map).
    ok = ok && EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
    // Rows go top to bottom, and the loop stops at the first failure.
    for (std::int32_t y = 0; ok && y < height; ++y)
        ok = EGifPutLine(gif, &indices[std::size_t(y) * std::size_t(width)], width) == GIF_OK;
    // The file is closed on every path once EGifOpen has succeeded, failure or not; a failed close
    // also fails the save.
    if (EGifCloseFile(gif, &error) != GIF_OK)
        ok = false;
    // The colour map is freed only after the file is closed.
    GifFreeMapObject(map);
    if (!ok)
        return false;
    bytes = std::move(out);
    return true;
}

// TIFF: 8-bit RGB or RGBA (straight alpha) rows in LZW-compressed strips, written into memory.
struct CTiffMemory
{
    // bytes is the file being built, and position is where the next write lands. libtiff can seek
    // back and overwrite earlier bytes, such as the header.
    std::string bytes;
    std::size_t position = 0;

    // Read returns no bytes, since this storage is only written.
    static tmsize_t Read(thandle_t, void*, tmsize_t) { return 0; }
    static tmsize_t Write(thandle_t handle, void* data, tmsize_t size)
    {
        auto& memory = *static_cast<CTiffMemory*>(handle);
        if (size < 0)
            return 0;
        // A write may land inside the existing bytes or past their end; the string grows with
        // zeros up to the end of the write.
        const std::size_t end = memory.position + std::size_t(size);
        if (end > memory.bytes.size())
            memory.bytes.resize(end, '\0');
        std::memcpy(memory.bytes.data() + memory.position, data, std::size_t(size));
        memory.position = end;
        return size;
    }
    // SEEK_SET takes the offset as it is; SEEK_CUR adds the current position and SEEK_END adds the
    // current size.
    static toff_t Seek(thandle_t handle, toff_t offset, int whence)
    {
        auto& memory = *static_cast<CTiffMemory*>(handle);
        std::uint64_t target = offset;
        if (whence == SEEK_CUR)
            target += memory.position;
        else if (whence == SEEK_END)
            target += memory.bytes.size();
        // Targets above 0x7FFFFFFF are refused with toff_t(-1) as a failed seek, and position
        // stays where it was.
        if (target > 0x7FFFFFFF)
            return toff_t(-1);
        // What is skipped past the end is zeroes, never whatever the memory held.
        if (target > memory.bytes.size())
            memory.bytes.resize(std::size_t(target), '\0');
        memory.position = std::size_t(target);
        return target;
    }
    // Close does nothing; the bytes stay in the object for EncodeTiff to take.
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t handle) { return static_cast<CTiffMemory*>(handle)->bytes.size(); }
    // Map reports no mapping, and Unmap has nothing to release.
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}
    // Errors and warnings are the result: nothing goes to the standard error.
    static int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }
};

bool EncodeTiff(const Platform::Bitmap& bitmap, bool alpha, std::string& bytes)
{
    CTiffMemory memory;
    // The options carry the quiet handlers into the open call and are freed right after it.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return false;
    TIFFOpenOptionsSetErrorHandlerExtR(options, &CTiffMemory::Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &CTiffMemory::Quiet, nullptr);
    // "picture" is only the name libtiff gives this file. memory is the handle that every callback
    // receives.
    TIFF* tiff =
        TIFFClientOpenExt("picture", "w", &memory, &CTiffMemory::Read, &CTiffMemory::Write, &CTiffMemory::Seek,
                          &CTiffMemory::Close, &CTiffMemory::Size, &CTiffMemory::Map, &CTiffMemory::Unmap, options);
    TIFFOpenOptionsFree(options);
    if (!tiff)
        return false;
    const int channels = alpha ? 4 : 3;
    // The && chain stops at the first field that libtiff refuses. Passing 0 to
    // TIFFDefaultStripSize lets libtiff choose the strip height.
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(bitmap.Width())) &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(bitmap.Height())) &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    if (ok && alpha)
    {
        // The extra sample is marked as unassociated alpha, matching the straight pixels written
        // below.
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        ok = TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // One row buffer of width × channels bytes is reused for every scanline.
    std::vector<std::uint8_t> row(std::size_t(bitmap.Width()) * std::size_t(channels));
    for (std::int32_t y = 0; ok && y < bitmap.Height(); ++y)
    {
        const std::uint32_t* pixels = bitmap.Row(y);
        for (std::int32_t x = 0; x < bitmap.Width(); ++x)
        {
            const std::uint32_t pixel = UnpremultiplyPixel(pixels[x]);
            std::uint8_t* out = &row[std::size_t(x) * std::size_t(channels)];
            out[0] = std::uint8_t(pixel >> 16), out[1] = std::uint8_t(pixel >> 8), out[2] = std::uint8_t(pixel);
            if (alpha)
                out[3] = std::uint8_t(pixel >> 24);
        }
        // Scanlines are written in order from the top, as compressed strips need, and one failure
        // stops the loop.
        ok = TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), 0) == 1;
    }
    // The directory is written after all rows. TIFFClose then runs on every path, and on success
    // memory holds the finished file.
    ok = ok && TIFFWriteDirectory(tiff) == 1;
    TIFFClose(tiff);
    if (!ok)
        return false;
    // bytes changes only on success.
    bytes = std::move(memory.bytes);
    return true;
}

} // namespace

// Refuses an image with no picture. Alpha follows the pixel format, and unknown formats are
// written as BMP, the same fallback GetEncoderClsid uses.
bool CGraphicImage::Encode(int format, std::string& bytes) const
{
    if (!m_bitmap || GetEncoderClsid(format, nullptr) < 0)
        return false;
    const bool alpha = HasAlpha(m_pixelFormat);
    switch (format)
    {
    case kFormatJpeg:
        // JPEG has no alpha channel, so it is always written from RGB.
        return EncodePixbuf(*m_bitmap, false, "jpeg", bytes);
    case kFormatPng:
        return EncodePixbuf(*m_bitmap, alpha, "png", bytes);
    case kFormatTiff:
        return EncodeTiff(*m_bitmap, alpha, bytes);
    case kFormatGif:
        // GIF gets the whole image rather than the bitmap because it converts a copy to eight bits
        // indexed.
        return EncodeGif(*this, alpha, bytes);
    default:
        return EncodeBmp(*m_bitmap, alpha, bytes);
    }
}

std::unique_ptr<std::stringstream> CGraphicImage::SaveToStream(int format) const
{
    std::string bytes;
    if (!Encode(format, bytes))
        return nullptr;
    // The stream is both readable and writable, and reading starts at the first encoded byte.
    auto stream =
        std::make_unique<std::stringstream>(std::move(bytes), std::ios::in | std::ios::out | std::ios::binary);
    stream->seekg(0);
    return stream;
}

std::unique_ptr<CByteBuffer> CGraphicImage::SaveToBuffer(int format) const
{
    std::string bytes;
    // CByteBuffer takes an int length, hence the 0x7FFFFFFF limit.
    if (!Encode(format, bytes) || bytes.size() > 0x7FFFFFFF)
        return nullptr;
    return std::make_unique<CByteBuffer>(bytes.data(), int(bytes.size()));
}

bool CGraphicImage::SaveToString(int format, std::string& bytes) const
{
    // Encoding goes into a local string so that bytes keeps its old value on failure.
    std::string encoded;
    if (!Encode(format, encoded))
        return false;
    bytes = std::move(encoded);
    return true;
}

bool CGraphicImage::SaveToFile(const std::wstring& path, int format) const
{
    std::string bytes;
    // The file is written through a CByteBuffer, whose int length imposes the same size limit as
    // SaveToBuffer.
    if (path.empty() || !Encode(format, bytes) || bytes.size() > 0x7FFFFFFF)
        return false;
    const CByteBuffer buffer(bytes.data(), int(bytes.size()));
    return WriteByteBufferToFile(&buffer, path.c_str(), CREATE_ALWAYS);
}
