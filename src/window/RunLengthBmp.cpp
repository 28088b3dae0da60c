#include "window/RunLengthBmp.h"

#include "platform/Bitmap.h"
#include "window/DecodeWork.h"
#include "window/ImageBytes.h"
#include "window/PixelRows.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <vector>

namespace RunLengthBmp
{
namespace
{

using Bytes = std::vector<std::uint8_t>;
using ImageBytes::Le16;
using ImageBytes::Le32;

// The loader was handed the file in pieces of this many bytes; a band's runs are given so too,
// with the checks between them (a piece of runs draws at most a few million pixels).
constexpr std::size_t kPieceBytes = std::size_t(16) << 10;

// A band is about four of the decode's bands (DecodeThresholds): its loader clears it, 4 MiB of
// fresh memory at the thresholds as they are, at once.
std::int64_t BandPixels(const DecodeThresholds& thresholds)
{
    return 4 * thresholds.bandPixels;
}

// The compressions of run-length rows (io-bmp.c: BI_RLE8 and BI_RLE4).
constexpr std::uint32_t kRle8 = 1, kRle4 = 2;

// The escapes after a zero byte (io-bmp.c).
constexpr std::uint8_t kEndOfLine = 0, kEndOfBitmap = 1, kDelta = 2;

// The headers as the loader reads them.
struct Layout
{
    std::size_t infoSize = 0;
    std::size_t paletteBytes = 0; // 4 bytes a colour
    std::int32_t width = 0, height = 0;
    bool rle8 = false;
    bool runsRead = false; // the runs start right after the palette, where the loader reads them
};

// The headers of a BMP the loader decodes as run-length rows: one of the info headers it reads a
// compression from, RLE8 of 8 bits or RLE4 of 4, bottom-up rows (it refuses top-down run-length
// ones), a palette no larger than the depth allows.
bool ReadLayout(const std::uint8_t* bytes, std::size_t size, Layout* layout)
{
    if (size < 14 + 4 || bytes[0] != 'B' || bytes[1] != 'M')
        return false;
    const std::size_t infoSize = Le32(bytes + 14);
    if ((infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 64 && infoSize != 108 && infoSize != 124) ||
        size < 14 + infoSize)
        return false;
    const std::uint8_t* info = bytes + 14;
    const std::int32_t width = std::int32_t(Le32(info + 4)), height = std::int32_t(Le32(info + 8));
    const std::uint32_t depth = Le16(info + 14), compression = Le32(info + 16), colours = Le32(info + 32);
    const bool rle8 = compression == kRle8 && depth == 8;
    if ((!rle8 && !(compression == kRle4 && depth == 4)) || width <= 0 || height <= 0 || colours > (1u << depth))
        return false;
    layout->infoSize = infoSize;
    layout->paletteBytes = 4 * std::size_t(colours != 0 ? colours : 1u << depth);
    layout->width = width;
    layout->height = height;
    layout->rle8 = rle8;
    // The loader skips the bytes between the palette and the runs by shortening what is left of the
    // piece it is in, not by stepping over them, and never finishes (io-bmp.c, BufferPadding): no
    // run is read unless there are none.
    layout->runsRead = Le32(bytes + 10) == 14 + infoSize + layout->paletteBytes;
    return true;
}

enum class Phase
{
    Neutral,
    Encoded,
    Escape,
    DeltaX,
    DeltaY,
    Absolute,
    Skip,
};

// Where the loader's runs have brought it: its column and its row counted from the bottom, and
// what the next byte is to it. The column never passes the right edge (Step).
struct Runs
{
    std::int64_t x = 0, y = 0;
    Phase phase = Phase::Neutral;
    int run = 0, count = 0;
};

// One byte of the runs taken as the loader's DoCompressed takes it, without drawing; gives the
// byte to hand the loader: the byte itself, or a delta's column cut at the right edge. A column
// past the edge draws nothing and only an end of line or of the picture brings it back: the edge
// is the same to the loader as any column past it.
std::uint8_t Step(Runs& runs, std::uint8_t c, const Layout& layout)
{
    const std::int64_t width = layout.width;
    auto across = [&runs, width](std::int64_t pixels) { runs.x = std::min(width, runs.x + pixels); };
    switch (runs.phase)
    {
    case Phase::Neutral:
        runs.run = c;
        runs.phase = c != 0 ? Phase::Encoded : Phase::Escape;
        break;
    case Phase::Encoded:
        across(runs.run);
        runs.phase = Phase::Neutral;
        break;
    case Phase::Escape:
        runs.phase = Phase::Neutral;
        if (c == kEndOfLine)
        {
            runs.x = 0;
            ++runs.y;
        }
        else if (c == kEndOfBitmap)
        {
            runs.x = 0;
            runs.y = layout.height;
        }
        else if (c == kDelta)
            runs.phase = Phase::DeltaX;
        else
        {
            runs.run = c;
            runs.count = 0;
            runs.phase = Phase::Absolute;
        }
        break;
    case Phase::DeltaX:
    {
        const std::int64_t from = runs.x;
        across(c);
        runs.phase = Phase::DeltaY;
        return std::uint8_t(runs.x - from);
    }
    case Phase::DeltaY:
        runs.y += c;
        runs.phase = Phase::Neutral;
        break;
    case Phase::Absolute:
        // A byte holds one pixel of RLE8, two of RLE4; the pixels end padded to a whole word.
        for (int pixel = 0; pixel < (layout.rle8 ? 1 : 2); ++pixel)
        {
            across(1);
            if (++runs.count == runs.run)
            {
                const bool odd = layout.rle8 ? (runs.run & 1) != 0 : (runs.run & 3) == 1 || (runs.run & 3) == 2;
                runs.phase = odd ? Phase::Skip : Phase::Neutral;
                break;
            }
        }
        break;
    case Phase::Skip:
        runs.phase = Phase::Neutral;
        break;
    }
    return c;
}

struct LoaderUnref
{
    void operator()(GdkPixbufLoader* loader) const
    {
        // A loader must be closed before it goes; closing one already closed does nothing.
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
    }
};

// A band of rows, [first, first + rows) counted from the bottom, and its loader.
struct Band
{
    std::int32_t first = 0, rows = 0;
    std::unique_ptr<GdkPixbufLoader, LoaderUnref> loader;
    Bytes pending; // what the loader is yet to be given: its first `size` bytes
    std::size_t pendingSize = 0;
};

class Decoder
{
public:
    Decoder(const std::uint8_t* bytes, std::size_t size, const Layout& layout, const std::function<bool()>& goOn,
            std::int64_t bandPixels)
        : m_bytes(bytes), m_size(size), m_layout(layout), m_goOn(goOn),
          m_bandRows(std::int32_t(BandRows(bandPixels, layout.width, layout.height)))
    {}

    Outcome Run(Picture* picture)
    {
        m_bitmap = Platform::Bitmap::CreateForOverwrite(m_layout.width, m_layout.height);
        if (!m_bitmap)
            return Outcome::NotDecodable;
        // The first band's loader reads the headers even where no run follows them: what it makes
        // of them is what the loader made of the file's.
        if (const Outcome outcome = Begin(0); outcome != Outcome::Decoded)
            return outcome;
        // The loader takes the runs two bytes at a time, and none once past the last row.
        for (std::size_t at = 14 + m_layout.infoSize + m_layout.paletteBytes;
             m_layout.runsRead && at + 1 < m_size && m_runs.y < m_layout.height; at += 2)
        {
            // The row changes only with the second byte of a pair, and leaves the next pair to
            // begin a run or an escape.
            if (const std::int32_t first = std::int32_t(m_runs.y / m_bandRows * m_bandRows); first != m_band.first)
            {
                if (const Outcome outcome = Finish(); outcome != Outcome::Decoded)
                    return outcome;
                if (const Outcome outcome = Clear(m_band.first + m_band.rows, first); outcome != Outcome::Decoded)
                    return outcome;
                if (const Outcome outcome = Begin(first); outcome != Outcome::Decoded)
                    return outcome;
            }
            m_band.pending[m_band.pendingSize++] = Step(m_runs, m_bytes[at], m_layout);
            m_band.pending[m_band.pendingSize++] = Step(m_runs, m_bytes[at + 1], m_layout);
            if (m_band.pendingSize >= kPieceBytes)
            {
                if (const Outcome outcome = Give(); outcome != Outcome::Decoded)
                    return outcome;
            }
        }
        if (const Outcome outcome = Finish(); outcome != Outcome::Decoded)
            return outcome;
        if (const Outcome outcome = Clear(m_band.first + m_band.rows, m_layout.height); outcome != Outcome::Decoded)
            return outcome;
        picture->bitmap = std::move(m_bitmap);
        picture->whole = m_runs.y >= m_layout.height;
        return Outcome::Decoded;
    }

private:
    bool GoOn() const { return !m_goOn || m_goOn(); }

    // A loader for the band that starts at row `first` (from the bottom), given the file's headers
    // and palette with the band's height, and the deltas that bring it to the runs' column and row.
    Outcome Begin(std::int32_t first)
    {
        m_band.first = first;
        m_band.rows = std::min(m_bandRows, m_layout.height - first);
        m_band.loader.reset(gdk_pixbuf_loader_new_with_type("bmp", nullptr));
        if (!m_band.loader)
            return Outcome::NotDecodable;
        const std::size_t headers = 14 + m_layout.infoSize + m_layout.paletteBytes;
        Bytes& head = m_band.pending;
        head.assign(m_bytes, m_bytes + std::min(m_size, headers));
        ImageBytes::PutLe32(&head[10], std::uint32_t(headers)); // the runs right after the palette
        ImageBytes::PutLe32(&head[14 + 8], std::uint32_t(m_band.rows));
        for (std::int64_t x = m_runs.x, y = m_runs.y - first; x > 0 || y > 0;)
        {
            const std::uint8_t across = std::uint8_t(std::min<std::int64_t>(x, 255)),
                               up = std::uint8_t(std::min<std::int64_t>(y, 255));
            head.insert(head.end(), {0, kDelta, across, up});
            x -= across;
            y -= up;
        }
        m_band.pendingSize = head.size();
        // The loader makes the band's picture as it reads the headers.
        DecodeWork::CountPixels(std::uint64_t(m_band.rows) * std::uint64_t(m_layout.width));
        const Outcome outcome = Give();
        // Room for a piece of runs and the pair that completes it.
        m_band.pending.resize(std::max(m_band.pending.size(), kPieceBytes + 2));
        return outcome;
    }

    // Gives the loader what is pending, then asks goOn.
    Outcome Give()
    {
        DecodeWork::CountBytes(m_band.pendingSize);
        const bool written =
            m_band.pendingSize == 0 ||
            gdk_pixbuf_loader_write(m_band.loader.get(), m_band.pending.data(), m_band.pendingSize, nullptr);
        m_band.pendingSize = 0;
        if (!written)
            return Outcome::NotDecodable;
        return GoOn() ? Outcome::Decoded : Outcome::Abandoned;
    }

    // Closes the band's loader and puts its picture in the bitmap.
    Outcome Finish()
    {
        if (const Outcome outcome = Give(); outcome != Outcome::Decoded)
            return outcome;
        if (!gdk_pixbuf_loader_close(m_band.loader.get(), nullptr))
            return Outcome::NotDecodable;
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(m_band.loader.get());
        if (!pixbuf || gdk_pixbuf_get_width(pixbuf) != m_layout.width || gdk_pixbuf_get_height(pixbuf) != m_band.rows ||
            gdk_pixbuf_get_n_channels(pixbuf) != 4 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
            !gdk_pixbuf_get_has_alpha(pixbuf))
            return Outcome::NotDecodable;
        const std::uint8_t* pixels = gdk_pixbuf_read_pixels(pixbuf);
        const std::size_t rowStride = std::size_t(gdk_pixbuf_get_rowstride(pixbuf));
        // Its top row is the band's last from the bottom.
        const std::int32_t top = m_layout.height - m_band.first - m_band.rows;
        for (std::int32_t row = 0; row < m_band.rows; ++row)
            PremultiplyRgbaRow(pixels + std::size_t(row) * rowStride, m_bitmap->Row(top + row),
                               std::size_t(m_layout.width));
        DecodeWork::CountPixels(std::uint64_t(m_band.rows) * std::uint64_t(m_layout.width));
        m_band.loader.reset();
        return GoOn() ? Outcome::Decoded : Outcome::Abandoned;
    }

    // The rows [from, to), from the bottom, that no run reaches: transparent, a band at a time.
    Outcome Clear(std::int32_t from, std::int32_t to)
    {
        for (std::int32_t y = from; y < to; y += m_bandRows)
        {
            for (std::int32_t row = y; row < std::min(to, y + m_bandRows); ++row)
                std::fill_n(m_bitmap->Row(m_layout.height - 1 - row), m_layout.width, 0u);
            DecodeWork::CountPixels(std::uint64_t(std::min(to, y + m_bandRows) - y) * std::uint64_t(m_layout.width));
            if (!GoOn())
                return Outcome::Abandoned;
        }
        return Outcome::Decoded;
    }

    const std::uint8_t* const m_bytes;
    const std::size_t m_size;
    const Layout m_layout;
    const std::function<bool()>& m_goOn;
    const std::int32_t m_bandRows;
    std::shared_ptr<Platform::Bitmap> m_bitmap;
    Runs m_runs;
    Band m_band;
};

} // namespace

bool IsRunLength(const std::uint8_t* bytes, std::size_t size)
{
    Layout layout;
    return ReadLayout(bytes, size, &layout);
}

Outcome Decode(const std::uint8_t* bytes, std::size_t size, const std::function<bool()>& goOn,
               const DecodeThresholds& thresholds, Picture* picture)
{
    Layout layout;
    if (!ReadLayout(bytes, size, &layout))
        return Outcome::NotDecodable;
    return Decoder(bytes, size, layout, goOn, BandPixels(thresholds)).Run(picture);
}

std::uint64_t BandBytes(std::int32_t width, std::int32_t height, const DecodeThresholds& thresholds)
{
    const std::int64_t w = std::max(width, 1);
    return std::uint64_t(BandRows(BandPixels(thresholds), w, height)) * std::uint64_t(w) * 4;
}

} // namespace RunLengthBmp
