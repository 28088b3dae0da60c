#include "window/GifFirstFrame.h"

#include "platform/Bitmap.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace GifFirstFrame
{
namespace
{

// The bytes giflib reads, from memory.
struct Source
{
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t at;
};

int ReadSource(GifFileType* gif, GifByteType* buffer, int length)
{
    Source& source = *static_cast<Source*>(gif->UserData);
    const std::size_t count = std::min<std::size_t>(std::size_t(std::max(length, 0)), source.size - source.at);
    std::memcpy(buffer, source.bytes + source.at, count);
    source.at += count;
    return int(count);
}

struct GifCloser
{
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// The rows of a frame in the order its data gives them (GIF89a, Appendix E: an interlaced frame's
// four passes).
std::vector<std::int32_t> RowOrder(std::int32_t height, bool interlaced)
{
    std::vector<std::int32_t> rows;
    rows.reserve(std::size_t(height));
    if (!interlaced)
    {
        for (std::int32_t row = 0; row < height; ++row)
            rows.push_back(row);
        return rows;
    }
    for (const auto& [first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (std::int32_t row = first; row < height; row += step)
            rows.push_back(row);
    return rows;
}

// Rows are decoded in bands of about this many pixels, with a check after each band.
constexpr std::int64_t kBandPixels = std::int64_t(1) << 18;

} // namespace

Outcome Decode(const std::uint8_t* bytes, std::size_t size, const std::function<bool()>& goOn,
               std::shared_ptr<Platform::Bitmap>* picture)
{
    Source source{bytes, size, 0};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, ReadSource, &error));
    if (!gif)
        return Outcome::NotDecodable;
    // The last graphic control extension before the frame gives its transparent index (GIF89a,
    // §23): its first sub-block, flags then delay then the index.
    int transparent = -1;
    for (;;)
    {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR)
            return Outcome::NotDecodable;
        if (record == IMAGE_DESC_RECORD_TYPE)
            break;
        if (record != EXTENSION_RECORD_TYPE)
            return Outcome::NotDecodable; // the trailer, or no block at all: no frame
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR)
            return Outcome::NotDecodable;
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4)
            transparent = (block[1] & 0x01) ? block[4] : -1;
        while (block != nullptr)
            if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                return Outcome::NotDecodable;
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
        return Outcome::NotDecodable;
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (map == nullptr || frame.Width <= 0 || frame.Height <= 0)
        return Outcome::NotDecodable;
    // 256 colours, those beyond the table's black, each opaque in our pixel order.
    std::array<std::uint32_t, 256> colours{};
    colours.fill(0xFF000000u);
    for (int i = 0; i < std::min(map->ColorCount, 256); ++i)
        colours[std::size_t(i)] = 0xFF000000u | std::uint32_t(map->Colors[i].Red) << 16 |
                                  std::uint32_t(map->Colors[i].Green) << 8 | map->Colors[i].Blue;

    std::shared_ptr<Platform::Bitmap> screen = Platform::Bitmap::Create(gif->SWidth, gif->SHeight);
    if (!screen)
        return Outcome::NotDecodable;
    const std::vector<std::int32_t> rows = RowOrder(frame.Height, frame.Interlace);
    std::vector<GifPixelType> line(std::size_t(frame.Width));
    const std::int32_t bandRows =
        std::int32_t(std::clamp<std::int64_t>(kBandPixels / frame.Width, 1, std::int64_t(frame.Height)));
    // The part of each row on the screen.
    const std::int32_t left = frame.Left, right = std::min<std::int32_t>(frame.Left + frame.Width, gif->SWidth);
    for (std::int32_t i = 0; i < frame.Height; ++i)
    {
        if (i > 0 && i % bandRows == 0 && goOn && !goOn())
            return Outcome::Abandoned;
        // A frame whose data ends early keeps the rows it reached.
        if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR)
            break;
        const std::int32_t y = frame.Top + rows[std::size_t(i)];
        if (y >= gif->SHeight || left >= right)
            continue;
        std::uint32_t* out = screen->Row(y);
        for (std::int32_t x = left; x < right; ++x)
        {
            const GifPixelType index = line[std::size_t(x - left)];
            if (index != transparent)
                out[x] = colours[index];
        }
    }
    if (goOn && !goOn())
        return Outcome::Abandoned;
    *picture = std::move(screen);
    return Outcome::Decoded;
}

} // namespace GifFirstFrame
