#include "window/ImageDecoder.h"

#include "platform/Bitmap.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <vector>

namespace
{

// The loader's size announcement: a size the bitmap check refuses is answered with 0 × 0, which
// every loader takes as the order to stop before it allocates the picture.
struct SizeCheck
{
    bool refused = false;
};

void OnSizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data)
{
    std::size_t bytes = 0;
    if (!Platform::CheckedBitmapBytes(width, height, &bytes))
    {
        static_cast<SizeCheck*>(data)->refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

struct LoaderDeleter
{
    void operator()(GdkPixbufLoader* loader) const { g_object_unref(loader); }
};

} // namespace

void PremultiplyRows(const std::uint8_t* rows, std::size_t rowStride, int channels, Platform::Bitmap& bitmap)
{
    const std::int32_t width = bitmap.Width();
    for (std::int32_t y = 0; y < bitmap.Height(); ++y)
    {
        const std::uint8_t* source = rows + std::size_t(y) * rowStride;
        std::uint32_t* target = bitmap.Row(y);
        if (channels == 3)
        {
            for (std::int32_t x = 0; x < width; ++x, source += 3)
                target[x] = 0xFF000000u | std::uint32_t(source[0]) << 16 | std::uint32_t(source[1]) << 8 | source[2];
            continue;
        }
        for (std::int32_t x = 0; x < width; ++x, source += 4)
        {
            target[x] = PremultiplyPixel(std::uint32_t(source[3]) << 24 | std::uint32_t(source[0]) << 16 |
                                         std::uint32_t(source[1]) << 8 | source[2]);
        }
    }
}

bool DecodeImage(const std::uint8_t* bytes, std::size_t size, DecodedImage* image)
{
    *image = DecodedImage{};
    ImageHeader::Header header;
    if (!ImageHeader::Read(bytes, size, &header))
        return false;

    GError* error = nullptr;
    std::unique_ptr<GdkPixbufLoader, LoaderDeleter> loader(
        gdk_pixbuf_loader_new_with_type(ImageHeader::LoaderType(header.format), &error));
    if (!loader)
    {
        g_clear_error(&error);
        return false;
    }
    SizeCheck sizeCheck;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(OnSizePrepared), &sizeCheck);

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
    // Closed in every case (a loader must be closed before it goes); a file cut short fails here.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
    g_clear_error(&error);
    if (!written || !closed || sizeCheck.refused)
        return false;

    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return false;
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool hasAlpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (!(channels == 3 && !hasAlpha) && !(channels == 4 && hasAlpha))
        return false;
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int rowStride = gdk_pixbuf_get_rowstride(pixbuf);
    if (rowStride < 0 || std::int64_t(rowStride) < std::int64_t(width) * channels)
        return false;
    std::shared_ptr<Platform::Bitmap> bitmap = Platform::Bitmap::Create(width, height);
    if (!bitmap)
        return false;
    PremultiplyRows(gdk_pixbuf_read_pixels(pixbuf), std::size_t(rowStride), channels, *bitmap);

    image->bitmap = std::move(bitmap);
    image->format = header.format;
    image->hasAlpha = hasAlpha;
    return true;
}
