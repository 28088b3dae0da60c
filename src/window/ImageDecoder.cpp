#include "window/ImageDecoder.h"

#include "platform/Bitmap.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace
{

// Whether the loader announced a size the bitmap check refuses.
struct SizeCheck
{
    bool refused = false;
};

// The loader's size announcement: a size the bitmap check refuses is answered with 0 × 0, which
// every loader takes as the order to stop before it allocates the picture.
void OnSizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data)
{
    std::size_t bytes = 0;
    if (!Platform::CheckedBitmapBytes(width, height, &bytes))
    {
        static_cast<SizeCheck*>(data)->refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

// The picture's channels when it is one we convert: 8-bit RGB, or RGBA with alpha; else 0.
int ConvertibleChannels(GdkPixbuf* pixbuf)
{
    if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return 0;
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool hasAlpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (!(channels == 3 && !hasAlpha) && !(channels == 4 && hasAlpha))
        return 0;
    const int rowStride = gdk_pixbuf_get_rowstride(pixbuf);
    if (rowStride < 0 || std::int64_t(rowStride) < std::int64_t(gdk_pixbuf_get_width(pixbuf)) * channels)
        return 0;
    return channels;
}

void ConvertRgbRows(GdkPixbuf* pixbuf, std::int32_t first, std::int32_t end, Platform::Bitmap& bitmap)
{
    const std::uint8_t* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const std::size_t rowStride = std::size_t(gdk_pixbuf_get_rowstride(pixbuf));
    for (std::int32_t y = first; y < end; ++y)
        ConvertRgbRow(pixels + std::size_t(y) * rowStride, bitmap.Row(y), std::size_t(bitmap.Width()));
}

// Rows of a picture of kReleaseConvertedFrom bytes or more are converted in bands of about
// kReleasedBandBytes source bytes, the pages of each band given back to the system once it is
// converted. Smaller pictures keep their pages: the allocator hands them to the next picture
// without the page faults fresh memory takes.
constexpr std::size_t kReleaseConvertedFrom = std::size_t(64) << 20;
constexpr std::size_t kReleasedBandBytes = std::size_t(4) << 20;

// Gives back the whole pages of [begin, end) of the decoder's picture, whose pixels have been read
// for the last time: the picture's memory shrinks as our bitmap grows, instead of both lying in
// memory whole (a three-byte picture of the largest size and its bitmap would hold 448 MiB at
// once). The memory stays the decoder's, and is freed with the picture.
void ReleaseConverted(const std::uint8_t* begin, const std::uint8_t* end)
{
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED); // advice: nothing depends on it
}

std::shared_ptr<Platform::Bitmap> OpaqueBitmap(GdkPixbuf* pixbuf)
{
    // Every pixel is written: no clearing first.
    std::shared_ptr<Platform::Bitmap> bitmap =
        Platform::Bitmap::CreateForOverwrite(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
    if (!bitmap)
        return nullptr;
    const std::size_t rowStride = std::size_t(gdk_pixbuf_get_rowstride(pixbuf));
    const std::int32_t bandRows = std::int32_t(std::max<std::size_t>(1, kReleasedBandBytes / rowStride));
    if (rowStride * std::size_t(bitmap->Height()) < kReleaseConvertedFrom)
    {
        ConvertRgbRows(pixbuf, 0, bitmap->Height(), *bitmap);
        return bitmap;
    }
    const std::uint8_t* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const std::uint8_t* released = pixels;
    for (std::int32_t first = 0; first < bitmap->Height(); first += bandRows)
    {
        const std::int32_t end = std::min(bitmap->Height(), first + bandRows);
        ConvertRgbRows(pixbuf, first, end, *bitmap);
        const std::uint8_t* converted = pixels + std::size_t(end) * rowStride;
        ReleaseConverted(released, converted);
        released = converted;
    }
    return bitmap;
}

// A picture with alpha has four bytes a pixel, as our bitmaps do: its pixels are premultiplied in
// place and the bitmap keeps the picture alive, so no second copy of it is made. The TIFF reader
// hands its pixels over premultiplied already (libtiff's RGBA interface associates the alpha): they
// are only put in our byte order, so that a picture gives the same pixels in every format.
std::shared_ptr<Platform::Bitmap> AlphaBitmap(GdkPixbuf* pixbuf, bool premultiplied)
{
    const std::int32_t width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const std::ptrdiff_t rowStride = gdk_pixbuf_get_rowstride(pixbuf);
    guint length = 0;
    guchar* pixels = gdk_pixbuf_get_pixels_with_length(pixbuf, &length);
    if (!pixels || rowStride % 4 != 0 || reinterpret_cast<std::uintptr_t>(pixels) % 4 != 0 ||
        std::uint64_t(rowStride) * std::uint64_t(height - 1) + std::uint64_t(width) * 4 > length)
        return nullptr;
    for (std::int32_t y = 0; y < height; ++y)
    {
        guchar* row = pixels + std::size_t(y) * std::size_t(rowStride);
        if (premultiplied)
            ConvertPremultipliedRgbaRow(row, reinterpret_cast<std::uint32_t*>(row), std::size_t(width));
        else
            PremultiplyRgbaRow(row, reinterpret_cast<std::uint32_t*>(row), std::size_t(width));
    }
    g_object_ref(pixbuf);
    return Platform::Bitmap::Wrap(reinterpret_cast<std::uint32_t*>(pixels), width, height, rowStride,
                                  [pixbuf] { g_object_unref(pixbuf); });
}

struct LoaderDeleter
{
    void operator()(GdkPixbufLoader* loader) const { g_object_unref(loader); }
};

// Runs the loader of the header's format over the bytes and premultiplies its picture.
bool DecodeWithLoader(const std::uint8_t* bytes, std::size_t size, const ImageHeader::Header& header,
                      DecodedImage* image)
{
    GError* error = nullptr;
    std::unique_ptr<GdkPixbufLoader, LoaderDeleter> loader(
        gdk_pixbuf_loader_new_with_type(ImageHeader::LoaderType(header.format), &error));
    if (!loader)
    {
        g_clear_error(&error);
        return false;
    }
    SizeCheck state;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(OnSizePrepared), &state);
    bool written = false;
    if (header.format == ImageHeader::Format::Gif)
    {
        // The header and the first frame, then the trailer: later frames never reach the decoder.
        static const guchar trailer = 0x3B;
        written = gdk_pixbuf_loader_write(loader.get(), bytes, header.gifFirstFrameEnd, &error) &&
                  gdk_pixbuf_loader_write(loader.get(), &trailer, 1, &error);
    }
    else
    {
        written = gdk_pixbuf_loader_write(loader.get(), bytes, size, &error);
    }
    g_clear_error(&error);
    // Closed in every case (a loader must be closed before it goes); an error it reports then
    // (a GIF or TIFF cut short, say) fails the decode. PNG and JPEG decoders give the rows that
    // arrived, as browsers show them.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
    g_clear_error(&error);
    if (!written || !closed || state.refused)
        return false;

    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    const int channels = ConvertibleChannels(pixbuf);
    std::shared_ptr<Platform::Bitmap> bitmap;
    if (channels == 3)
        bitmap = OpaqueBitmap(pixbuf);
    else if (channels == 4)
        bitmap = AlphaBitmap(pixbuf, header.format == ImageHeader::Format::Tiff);
    if (!bitmap)
        return false;

    image->bitmap = std::move(bitmap);
    image->format = header.format;
    image->hasAlpha = channels == 4;
    return true;
}

void PutLe32(std::uint8_t* p, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(value >> (8 * i));
}

// An icon file of the one chosen icon, so that the icon decoder cannot pick another.
std::vector<std::uint8_t> SingleIconFile(const std::uint8_t* bytes, const ImageHeader::Header& header)
{
    constexpr std::size_t kDataStart = 6 + 16;
    std::vector<std::uint8_t> file(kDataStart + header.iconSize);
    const std::uint8_t directory[6] = {0, 0, 1, 0, 1, 0}; // icons, one entry
    std::copy_n(directory, 6, file.begin());
    std::copy_n(bytes + 6 + 16 * header.iconEntry, 8, file.begin() + 6); // size, colours, planes, depth
    PutLe32(&file[6 + 8], std::uint32_t(header.iconSize));
    PutLe32(&file[6 + 12], std::uint32_t(kDataStart));
    std::copy_n(bytes + header.iconOffset, header.iconSize, file.begin() + kDataStart);
    return file;
}

} // namespace

bool DecodeImage(const std::uint8_t* bytes, std::size_t size, DecodedImage* image)
{
    *image = DecodedImage{};
    ImageHeader::Header header;
    if (!ImageHeader::Read(bytes, size, &header))
        return false;
    if (header.format != ImageHeader::Format::Ico)
        return DecodeWithLoader(bytes, size, header, image);

    // Icons: a PNG icon is decoded as the PNG file it is (the icon decoder reads none), every
    // other as a file of that one icon.
    const std::vector<std::uint8_t> icon =
        header.iconIsPng
            ? std::vector<std::uint8_t>(bytes + header.iconOffset, bytes + header.iconOffset + header.iconSize)
            : SingleIconFile(bytes, header);
    ImageHeader::Header iconHeader;
    const ImageHeader::Format expected = header.iconIsPng ? ImageHeader::Format::Png : ImageHeader::Format::Ico;
    if (!ImageHeader::Read(icon.data(), icon.size(), &iconHeader) || iconHeader.format != expected ||
        !DecodeWithLoader(icon.data(), icon.size(), iconHeader, image))
    {
        *image = DecodedImage{};
        return false;
    }
    image->format = ImageHeader::Format::Ico;
    return true;
}
