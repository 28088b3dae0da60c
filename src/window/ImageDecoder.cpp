#include "window/ImageDecoder.h"

#include "common/FreedMemory.h"
#include "platform/Bitmap.h"
#include "window/DecodeWork.h"
#include "window/GifFirstFrame.h"
#include "window/ImageBytes.h"
#include "window/JpegDecode.h"
#include "window/JpegSegments.h"
#include "window/PngDecode.h"
#include "window/RunLengthBmp.h"
#include "window/TiffDecode.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

std::int64_t ClockNanoseconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The checks a decode makes between its steps: the stop test, then the processor time used.
// Reading the thread's processor clock is a system call (microseconds on some virtual machines),
// reading the monotonic clock is not; as a thread's processor time grows no faster than time
// itself, the processor clock is read only once the time since its last reading could have taken
// the decode past its limit.
class DecodeChecks
{
public:
    explicit DecodeChecks(const DecodeLimits& limits)
        : m_limits(limits), m_limited(limits.cpuTime != std::chrono::nanoseconds::max())
    {
        if (m_limited)
        {
            m_cpuStart = ClockNanoseconds(CLOCK_THREAD_CPUTIME_ID);
            m_readAt = ClockNanoseconds(CLOCK_MONOTONIC);
        }
    }

    // Decoded to go on; otherwise the outcome that ends the decode.
    DecodeOutcome Check()
    {
        if (m_limits.stopRequested && m_limits.stopRequested())
            return DecodeOutcome::Stopped;
        if (!m_limited)
            return DecodeOutcome::Decoded;
        const std::int64_t limit = m_limits.cpuTime.count();
        const std::int64_t now = ClockNanoseconds(CLOCK_MONOTONIC);
        if (m_cpuUsed + (now - m_readAt) <= limit)
            return DecodeOutcome::Decoded;
        m_cpuUsed = ClockNanoseconds(CLOCK_THREAD_CPUTIME_ID) - m_cpuStart;
        m_readAt = now;
        return m_cpuUsed > limit ? DecodeOutcome::OverCost : DecodeOutcome::Decoded;
    }

    const DecodeThresholds& Thresholds() const { return m_limits.thresholds; }

private:
    const DecodeLimits& m_limits;
    const bool m_limited;
    std::int64_t m_cpuStart = 0; // the thread's processor time when the decode began
    std::int64_t m_cpuUsed = 0;  // the decode's processor time at the last reading
    std::int64_t m_readAt = 0;   // the monotonic time of the last reading
};

// How many bytes the loader is handed at a time, measured: small enough that the checks between
// pieces come often, large enough that the pieces cost nothing measurable beside one write of the
// whole file. BMP and icons: 16 KiB. JPEG, TIFF, GIF and PNG: not through a loader (JpegDecode.h,
// TiffDecode.h, GifFirstFrame.h, PngDecode.h: a PNG in pieces of 4 KiB, as the loader had it).
constexpr std::size_t kPieceBytes = std::size_t(16) << 10;

// What the loader's signals told during a decode.
struct LoaderWatch
{
    bool sizeRefused = false; // the size it announced is one the bitmap check refuses
    bool closing = false;     // the bytes are all written: what it reports now it made up itself
    // While bytes were written: the rows it reported decoded.
    std::int64_t rowsReported = 0;
    // Once this many rows are reported, nothing more is needed of the reports (0: every report is).
    std::int64_t rowsEnough = 0;
    gulong areaUpdatedHandler = 0;
};

// The loader's size announcement: a size the bitmap check refuses is answered with 0 × 0, which
// every loader takes as the order to stop before it allocates the picture.
void OnSizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data)
{
    std::size_t bytes = 0;
    if (!Platform::CheckedBitmapBytes(width, height, &bytes))
    {
        static_cast<LoaderWatch*>(data)->sizeRefused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

void OnAreaUpdated(GdkPixbufLoader* loader, gint, gint, gint, gint height, gpointer data)
{
    LoaderWatch* watch = static_cast<LoaderWatch*>(data);
    if (watch->closing)
        return;
    watch->rowsReported += height;
    // Once every row is reported, the reports are calls for nothing.
    if (watch->rowsEnough > 0 && watch->rowsReported >= watch->rowsEnough)
    {
        g_signal_handler_disconnect(loader, watch->areaUpdatedHandler);
        watch->areaUpdatedHandler = 0;
    }
}

// The rows the decoder reports for a whole picture: it reports each row once.
std::int64_t RowsOfWholePicture(const ImageHeader::Header& header)
{
    switch (header.format)
    {
    case ImageHeader::Format::Bmp:
        return header.height;
    case ImageHeader::Format::Ico: // a BMP icon: its colour rows, then its mask rows
        return std::int64_t(2) * header.height;
    default:
        return 0;
    }
}

// Whether the decoder saw the whole picture, from what it reported while the bytes were written.
// None of these decoders reports an error for a file that ends early: the rows not reached keep
// the colour the decoder filled the picture with.
bool ReportedWhole(const ImageHeader::Header& header, const LoaderWatch& watch)
{
    return watch.rowsReported >= RowsOfWholePicture(header);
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

// Rows are converted in bands (of 256 Ki pixels at the thresholds as they are: a 64-megapixel
// picture takes 256 bands, BandRows), with the checks after each band. The whole pages of the
// decoder's picture of DecodeThresholds::releaseConvertedFrom bytes or more are given back to the
// system as its rows are converted (GiveBackPages): the picture's memory shrinks as our bitmap
// grows, instead of both lying in memory whole (a three-byte picture of the largest size and its
// bitmap would hold 448 MiB at once); the memory stays the decoder's, and is freed with the
// picture. Smaller pictures keep their pages: the allocator hands them to the next picture without
// the page faults fresh memory takes.
DecodeOutcome OpaqueBitmap(GdkPixbuf* pixbuf, DecodeChecks& checks, std::shared_ptr<Platform::Bitmap>* result)
{
    // Every pixel is written: no clearing first.
    std::shared_ptr<Platform::Bitmap> bitmap =
        Platform::Bitmap::CreateForOverwrite(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
    if (!bitmap)
        return DecodeOutcome::NotDecodable;
    const std::uint8_t* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const std::size_t rowStride = std::size_t(gdk_pixbuf_get_rowstride(pixbuf));
    const std::int32_t height = bitmap->Height();
    const auto bandRows = std::int32_t(BandRows(checks.Thresholds().bandPixels, bitmap->Width(), height));
    const bool release = rowStride * std::size_t(height) >= checks.Thresholds().releaseConvertedFrom;
    const std::uint8_t* released = pixels;
    for (std::int32_t first = 0; first < height; first += bandRows)
    {
        const std::int32_t end = std::min(height, first + bandRows);
        for (std::int32_t y = first; y < end; ++y)
            ConvertRgbRow(pixels + std::size_t(y) * rowStride, bitmap->Row(y), std::size_t(bitmap->Width()));
        DecodeWork::CountPixels(std::uint64_t(end - first) * std::uint64_t(bitmap->Width()));
        if (release)
        {
            const std::uint8_t* converted = pixels + std::size_t(end) * rowStride;
            static_cast<void>(GiveBackPages(released, converted)); // advice: nothing depends on it
            released = converted;
        }
        if (const DecodeOutcome outcome = checks.Check(); outcome != DecodeOutcome::Decoded)
            return outcome;
    }
    *result = std::move(bitmap);
    return DecodeOutcome::Decoded;
}

// A picture with alpha has four bytes a pixel, as our bitmaps do: its pixels are premultiplied in
// place and the bitmap keeps the picture alive, so no second copy of it is made.
DecodeOutcome AlphaBitmap(GdkPixbuf* pixbuf, DecodeChecks& checks, std::shared_ptr<Platform::Bitmap>* result)
{
    const std::int32_t width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const std::ptrdiff_t rowStride = gdk_pixbuf_get_rowstride(pixbuf);
    guint length = 0;
    guchar* pixels = gdk_pixbuf_get_pixels_with_length(pixbuf, &length);
    if (!pixels || rowStride % 4 != 0 || reinterpret_cast<std::uintptr_t>(pixels) % 4 != 0 ||
        std::uint64_t(rowStride) * std::uint64_t(height - 1) + std::uint64_t(width) * 4 > length)
        return DecodeOutcome::NotDecodable;
    const auto bandRows = std::int32_t(BandRows(checks.Thresholds().bandPixels, width, height));
    for (std::int32_t first = 0; first < height; first += bandRows)
    {
        for (std::int32_t y = first, end = std::min(height, first + bandRows); y < end; ++y)
        {
            guchar* row = pixels + std::size_t(y) * std::size_t(rowStride);
            PremultiplyRgbaRow(row, reinterpret_cast<std::uint32_t*>(row), std::size_t(width));
        }
        DecodeWork::CountPixels(std::uint64_t(std::min(height, first + bandRows) - first) * std::uint64_t(width));
        if (const DecodeOutcome outcome = checks.Check(); outcome != DecodeOutcome::Decoded)
            return outcome;
    }
    g_object_ref(pixbuf);
    *result = Platform::Bitmap::Wrap(reinterpret_cast<std::uint32_t*>(pixels), width, height, rowStride,
                                     [pixbuf] { g_object_unref(pixbuf); });
    return DecodeOutcome::Decoded;
}

struct LoaderDeleter
{
    void operator()(GdkPixbufLoader* loader) const { g_object_unref(loader); }
};

// Writes [bytes, bytes + size) to the loader in pieces, with the checks between them.
DecodeOutcome WritePieces(GdkPixbufLoader* loader, const std::uint8_t* bytes, std::size_t size, std::size_t piece,
                          DecodeChecks& checks)
{
    for (std::size_t at = 0; at < size;)
    {
        if (at > 0)
        {
            if (const DecodeOutcome outcome = checks.Check(); outcome != DecodeOutcome::Decoded)
                return outcome;
        }
        const std::size_t end = piece >= size - at ? size : at + piece;
        DecodeWork::CountBytes(end - at);
        GError* error = nullptr;
        const bool written = gdk_pixbuf_loader_write(loader, bytes + at, end - at, &error);
        g_clear_error(&error);
        if (!written)
            return DecodeOutcome::NotDecodable;
        at = end;
    }
    return DecodeOutcome::Decoded;
}

// Runs the loader of the header's format over the bytes and premultiplies its picture.
DecodeOutcome DecodeWithLoader(const std::uint8_t* bytes, std::size_t size, const ImageHeader::Header& header,
                               DecodeChecks& checks, DecodedImage* image)
{
    LoaderWatch watch; // outlives the loader, whose signals it receives
    watch.rowsEnough = RowsOfWholePicture(header);
    GError* error = nullptr;
    std::unique_ptr<GdkPixbufLoader, LoaderDeleter> loader(
        gdk_pixbuf_loader_new_with_type(ImageHeader::LoaderType(header.format), &error));
    if (!loader)
    {
        g_clear_error(&error);
        return DecodeOutcome::NotDecodable;
    }
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(OnSizePrepared), &watch);
    watch.areaUpdatedHandler = g_signal_connect(loader.get(), "area-updated", G_CALLBACK(OnAreaUpdated), &watch);
    DecodeOutcome outcome = WritePieces(loader.get(), bytes, size, kPieceBytes, checks);
    // Closed in every case (a loader must be closed before it goes); an error it reports then fails
    // the decode. The PNG decoder gives the rows that arrived, as browsers show them.
    watch.closing = true;
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
    g_clear_error(&error);
    if (outcome != DecodeOutcome::Decoded)
        return outcome;
    if (!closed || watch.sizeRefused)
        return DecodeOutcome::NotDecodable;
    if (outcome = checks.Check(); outcome != DecodeOutcome::Decoded)
        return outcome;

    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    const int channels = ConvertibleChannels(pixbuf);
    std::shared_ptr<Platform::Bitmap> bitmap;
    if (channels == 3)
        outcome = OpaqueBitmap(pixbuf, checks, &bitmap);
    else if (channels == 4)
        outcome = AlphaBitmap(pixbuf, checks, &bitmap);
    else
        outcome = DecodeOutcome::NotDecodable;
    if (outcome != DecodeOutcome::Decoded)
        return outcome;

    image->bitmap = std::move(bitmap);
    image->format = header.format;
    image->hasAlpha = channels == 4;
    image->whole = ReportedWhole(header, watch);
    return DecodeOutcome::Decoded;
}

// A PNG decoded by libpng as the loader decoded it (PngDecode.h), and premultiplied.
DecodeOutcome DecodePng(const std::uint8_t* bytes, std::size_t size, DecodeChecks& checks, DecodedImage* image)
{
    DecodeOutcome stop = DecodeOutcome::Decoded;
    const std::function<bool()> goOn = [&] { return (stop = checks.Check()) == DecodeOutcome::Decoded; };
    PngDecode::Picture png;
    switch (PngDecode::Decode(bytes, size, goOn, checks.Thresholds(), &png))
    {
    case PngDecode::Outcome::Decoded:
        break;
    case PngDecode::Outcome::Abandoned:
        return stop;
    case PngDecode::Outcome::NotDecodable:
        return DecodeOutcome::NotDecodable;
    }
    const int channels = ConvertibleChannels(png.pixbuf.get());
    std::shared_ptr<Platform::Bitmap> bitmap;
    DecodeOutcome outcome = DecodeOutcome::NotDecodable;
    if (channels == 3)
        outcome = OpaqueBitmap(png.pixbuf.get(), checks, &bitmap);
    else if (channels == 4)
        outcome = AlphaBitmap(png.pixbuf.get(), checks, &bitmap);
    if (outcome != DecodeOutcome::Decoded)
        return outcome;
    image->bitmap = std::move(bitmap);
    image->format = ImageHeader::Format::Png;
    image->hasAlpha = channels == 4;
    image->whole = png.whole;
    return DecodeOutcome::Decoded;
}

// An icon file of the one chosen icon, so that the icon decoder cannot pick another.
std::vector<std::uint8_t> SingleIconFile(const std::uint8_t* bytes, const ImageHeader::Header& header)
{
    constexpr std::size_t kDataStart = 6 + 16;
    std::vector<std::uint8_t> file(kDataStart + header.iconSize);
    const std::uint8_t directory[6] = {0, 0, 1, 0, 1, 0}; // icons, one entry
    std::copy_n(directory, 6, file.begin());
    std::copy_n(bytes + 6 + 16 * header.iconEntry, 8, file.begin() + 6); // size, colours, planes, depth
    ImageBytes::PutLe32(&file[6 + 8], std::uint32_t(header.iconSize));
    ImageBytes::PutLe32(&file[6 + 12], std::uint32_t(kDataStart));
    std::copy_n(bytes + header.iconOffset, header.iconSize, file.begin() + kDataStart);
    return file;
}

// What libpng's progressive reader holds of the longest chunk it keeps whole before it reads it
// (ImageHeader): of a short one, given a piece at a time, it grows its buffer by each piece, into a
// new one with the old copied and freed, and the freed ones below the new lie in the heap beside it
// (measured: two to three times the chunk); a longer one it reads from the file's own bytes, given
// in one call (PngDecode), beside at most a shorter one.
std::uint64_t PngChunkHeld(const ImageHeader::Header& header)
{
    return 3 * std::min<std::uint64_t>(header.pngChunkBytes, header.thresholds.pngWholeChunkFrom);
}

} // namespace

std::size_t DecodeMemoryBytes(const ImageHeader::Header& header)
{
    const std::uint64_t width = std::uint64_t(std::max(header.width, 0)),
                        height = std::uint64_t(std::max(header.height, 0));
    const std::uint64_t bitmap = width * height * 4;
    // The decoder's own picture of 3 bytes a pixel, rows of whole words.
    const std::uint64_t threeBytes = (width * 3 + 3) / 4 * 4 * height;
    const std::uint64_t besideBitmap = threeBytes >= header.thresholds.releaseConvertedFrom ? 0 : threeBytes;
    std::uint64_t most = bitmap;
    switch (header.format)
    {
    case ImageHeader::Format::Jpeg:
    {
        // Decoded into the bitmap a band of rows at a time; a frame of several scans holds its
        // coefficients over the whole picture, and its picture of 1, 3 or 4 bytes a pixel made from
        // them, until the decoder goes; that picture then becomes the bitmap, given back as it goes
        // where it is large.
        const std::uint64_t components =
            std::uint64_t(header.jpegComponents == 1 || header.jpegComponents == 4 ? header.jpegComponents : 3);
        const std::uint64_t working = JpegDecode::WorkingBytes(std::int64_t(width), int(components), header.thresholds);
        most = bitmap + working;
        if (header.jpegBuffered)
        {
            const std::uint64_t picture = width * height * components;
            const std::uint64_t converting =
                picture >= header.thresholds.releaseConvertedFrom ? std::max(picture, bitmap) : picture + bitmap;
            most = std::max(header.jpegCoefficientBytes + picture, converting) + working;
        }
        break;
    }
    case ImageHeader::Format::Png:
        // A PNG whose colour type has alpha becomes the bitmap itself.
        most = bitmap + (header.pngAlpha ? 0 : besideBitmap) + PngChunkHeld(header);
        break;
    case ImageHeader::Format::Bmp:
        // Run-length rows are decoded a band at a time, beside the bitmap; the allocator may keep
        // the band before for the next.
        // A palette picture whose rows are moved after its palette is a copy of the file.
        most = bitmap +
               (header.bmpRunLength ? 2 * RunLengthBmp::BandBytes(header.width, header.height, header.thresholds)
                                    : besideBitmap) +
               (header.bmpPaletteEnd != 0 ? header.fileBytes : 0);
        break;
    case ImageHeader::Format::Gif:
        // The picture itself, and the order of the frame's rows.
        most = bitmap + 4 * std::uint64_t(std::max(header.gifFrameHeight, 0));
        break;
    case ImageHeader::Format::Tiff:
        // The picture, with what the decoder holds of its strips or tiles (TiffDecode.h).
        most = bitmap + header.tiffHeldBytes;
        break;
    case ImageHeader::Format::Ico:
        // The icon's own file, made for its decoder; a PNG icon as the PNG it is, a BMP icon
        // beside the icon decoder's copy of its bytes (the icon decoder gives alpha).
        if (header.iconIsPng)
            most = bitmap + (header.pngAlpha ? 0 : besideBitmap) + PngChunkHeld(header) + header.iconSize;
        else
            most = bitmap + 2 * (std::uint64_t(header.iconSize) + 22);
        break;
    case ImageHeader::Format::Unknown:
        break;
    }
    return std::size_t(std::min<std::uint64_t>(most, SIZE_MAX));
}

std::uint64_t DecodeWorkPixels(const ImageHeader::Header& header)
{
    const std::uint64_t own = std::uint64_t(std::max(header.width, 0)) * std::uint64_t(std::max(header.height, 0));
    const std::uint64_t frame =
        std::uint64_t(std::max(header.gifFrameWidth, 0)) * std::uint64_t(std::max(header.gifFrameHeight, 0));
    return std::max({own, frame, header.tiffWorkPixels});
}

DecodeOutcome DecodeImage(const std::uint8_t* bytes, std::size_t size, DecodedImage* image, const DecodeLimits& limits)
{
    *image = DecodedImage{};
    ImageHeader::Header header;
    if (!ImageHeader::Read(bytes, size, &header, limits.thresholds))
        return DecodeOutcome::NotDecodable;
    if (header.format == ImageHeader::Format::Jpeg && limits.progressiveScans != UINT32_MAX)
    {
        // The scans are counted as the decoder reads them; a stream the walk cannot follow is one
        // the decoder fails on as well, and is never handed to it uncounted.
        const JpegSegments::Walk walk = JpegSegments::WalkSegments(bytes, size);
        if (walk.outcome == JpegSegments::Outcome::Unreadable)
            return DecodeOutcome::NotDecodable;
        if (walk.progressive && walk.scans > limits.progressiveScans)
            return DecodeOutcome::OverScans;
    }
    DecodeChecks checks(limits);
    if (const DecodeOutcome outcome = checks.Check(); outcome != DecodeOutcome::Decoded)
        return outcome;
    DecodeOutcome stop = DecodeOutcome::Decoded;
    const std::function<bool()> goOn = [&] { return (stop = checks.Check()) == DecodeOutcome::Decoded; };
    std::shared_ptr<Platform::Bitmap> picture;
    bool whole = true, hasAlpha = true;
    switch (header.format)
    {
    case ImageHeader::Format::Gif:
        switch (GifFirstFrame::Decode(bytes, size, goOn, limits.thresholds, &picture))
        {
        case GifFirstFrame::Outcome::Decoded:
            break; // its frame's data is all there (ImageHeader reads it to its end)
        case GifFirstFrame::Outcome::Abandoned:
            return stop;
        case GifFirstFrame::Outcome::NotDecodable:
            return DecodeOutcome::NotDecodable;
        }
        break;
    case ImageHeader::Format::Jpeg:
    {
        JpegDecode::Picture jpeg;
        switch (JpegDecode::Decode(bytes, size, goOn, limits.thresholds, &jpeg))
        {
        case JpegDecode::Outcome::Decoded:
            break;
        case JpegDecode::Outcome::Abandoned:
            return stop;
        case JpegDecode::Outcome::NotDecodable:
            return DecodeOutcome::NotDecodable;
        }
        picture = std::move(jpeg.bitmap);
        whole = jpeg.whole;
        hasAlpha = jpeg.fourChannels;
        break;
    }
    case ImageHeader::Format::Bmp:
        if (RunLengthBmp::IsRunLength(bytes, size))
        {
            RunLengthBmp::Picture bmp;
            switch (RunLengthBmp::Decode(bytes, size, goOn, limits.thresholds, &bmp))
            {
            case RunLengthBmp::Outcome::Decoded:
                break;
            case RunLengthBmp::Outcome::Abandoned:
                return stop;
            case RunLengthBmp::Outcome::NotDecodable:
                return DecodeOutcome::NotDecodable;
            }
            picture = std::move(bmp.bitmap);
            whole = bmp.whole;
        }
        break;
    case ImageHeader::Format::Tiff:
        switch (TiffDecode::Decode(bytes, size, goOn, limits.thresholds, &picture))
        {
        case TiffDecode::Outcome::Decoded:
            break; // a strip or tile that fails fails the picture
        case TiffDecode::Outcome::Abandoned:
            return stop;
        case TiffDecode::Outcome::NotDecodable:
            return DecodeOutcome::NotDecodable;
        }
        break;
    default:
        break;
    }
    if (picture)
    {
        if (picture->Width() != header.width || picture->Height() != header.height)
            return DecodeOutcome::NotDecodable;
        image->bitmap = std::move(picture);
        image->format = header.format;
        image->hasAlpha = hasAlpha;
        image->whole = whole;
        return DecodeOutcome::Decoded;
    }
    if (header.format != ImageHeader::Format::Ico)
    {
        // A palette BMP whose rows do not start where its palette ends: the loader steps over what
        // lies between by shortening what is left of the piece it is in, not by reading past it,
        // and never finishes (io-bmp.c, BufferPadding): it read no row, and drew what its fresh
        // memory held; where the rows start inside the palette, it read past the end of the piece.
        // It is handed the file with the rows right after the palette, where it reads them.
        std::vector<std::uint8_t> rowsAfterPalette;
        if (header.bmpPaletteEnd != 0)
        {
            const std::size_t rows = ImageBytes::Le32(bytes + 10);
            rowsAfterPalette.assign(bytes, bytes + header.bmpPaletteEnd);
            rowsAfterPalette.insert(rowsAfterPalette.end(), bytes + rows, bytes + size);
            ImageBytes::PutLe32(&rowsAfterPalette[10], std::uint32_t(header.bmpPaletteEnd));
            bytes = rowsAfterPalette.data();
            size = rowsAfterPalette.size();
        }
        const DecodeOutcome outcome = header.format == ImageHeader::Format::Png
                                          ? DecodePng(bytes, size, checks, image)
                                          : DecodeWithLoader(bytes, size, header, checks, image);
        if (outcome != DecodeOutcome::Decoded)
            *image = DecodedImage{};
        return outcome;
    }

    // Icons: a PNG icon is decoded as the PNG file it is (the icon decoder reads none), every
    // other as a file of that one icon.
    const std::vector<std::uint8_t> icon =
        header.iconIsPng
            ? std::vector<std::uint8_t>(bytes + header.iconOffset, bytes + header.iconOffset + header.iconSize)
            : SingleIconFile(bytes, header);
    ImageHeader::Header iconHeader;
    const ImageHeader::Format expected = header.iconIsPng ? ImageHeader::Format::Png : ImageHeader::Format::Ico;
    DecodeOutcome outcome = DecodeOutcome::NotDecodable;
    if (ImageHeader::Read(icon.data(), icon.size(), &iconHeader, limits.thresholds) && iconHeader.format == expected)
        outcome = header.iconIsPng ? DecodePng(icon.data(), icon.size(), checks, image)
                                   : DecodeWithLoader(icon.data(), icon.size(), iconHeader, checks, image);
    if (outcome != DecodeOutcome::Decoded)
    {
        *image = DecodedImage{};
        return outcome;
    }
    image->format = ImageHeader::Format::Ico;
    return DecodeOutcome::Decoded;
}

bool DecodeImage(const std::uint8_t* bytes, std::size_t size, DecodedImage* image)
{
    return DecodeImage(bytes, size, image, DecodeLimits{}) == DecodeOutcome::Decoded;
}
