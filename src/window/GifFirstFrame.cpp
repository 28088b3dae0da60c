#include "window/GifFirstFrame.h"

#include "platform/Bitmap.h"
#include "window/DecodeWork.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace GifFirstFrame
{
namespace
{

// The file's bytes, read in order. A read past the end fails: the loader waited for bytes that
// never came, and had no picture when it was closed.
class Reader
{
public:
    Reader(const std::uint8_t* bytes, std::size_t size) : m_bytes(bytes), m_size(size) {}

    const std::uint8_t* Take(std::size_t count)
    {
        if (count > m_size - m_at)
            return nullptr;
        const std::uint8_t* taken = m_bytes + m_at;
        m_at += count;
        return taken;
    }

    bool Byte(std::uint8_t* out)
    {
        const std::uint8_t* taken = Take(1);
        if (taken)
            *out = *taken;
        return taken != nullptr;
    }

    // A data sub-block: its length, then its bytes, copied to `buffer`.
    bool SubBlock(std::array<std::uint8_t, 256>& buffer, std::size_t* length)
    {
        std::uint8_t count = 0;
        if (!Byte(&count))
            return false;
        const std::uint8_t* data = Take(count);
        if (!data)
            return false;
        std::copy_n(data, count, buffer.begin());
        *length = count;
        return true;
    }

private:
    const std::uint8_t* m_bytes;
    std::size_t m_size;
    std::size_t m_at = 0;
};

std::uint32_t Le16(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

// An extension, read as the loader reads one: the first sub-block of a graphic control or
// application extension is taken whatever its length (one of length 0 does not end the extension),
// every other up to one of length 0. All pass through one buffer, whose earlier bytes a short
// graphic control block leaves in place; the transparent index is read from it all the same.
bool ReadExtension(Reader& reader, std::array<std::uint8_t, 256>& buffer, int* transparent)
{
    std::uint8_t label = 0;
    if (!reader.Byte(&label))
        return false;
    std::size_t length = 0;
    if (label == 0xF9 || label == 0xFF)
    {
        if (!reader.SubBlock(buffer, &length))
            return false;
        if (label == 0xF9)
            *transparent = (buffer[0] & 0x01) ? int(buffer[3]) : -1;
    }
    do
    {
        if (!reader.SubBlock(buffer, &length))
            return false;
    } while (length != 0);
    return true;
}

// The LZW decoder of the loader, code for code. Codes are read from the low bits of each byte up;
// the first code size is the frame's minimum code size + 1. A clear code empties the table and
// restores the first size; any other code first adds to the table (unless it follows a clear, or
// the table holds 4096): the string of the code itself when the table holds it, else of the code
// before it, extended by that string's first index; the size rises when the table fills its
// codes' range, up to 12 bits. An end code, or a code the table still does not hold, ends the
// data.
class Lzw
{
public:
    static constexpr int kMaxCodes = 4096, kMaxBits = 12;

    explicit Lzw(int firstSize) : m_firstSize(firstSize), m_size(firstSize)
    {
        m_clear = 1 << (firstSize - 1);
        m_end = m_clear + 1;
        for (int i = 0; i <= m_end; ++i)
            m_table[std::size_t(i)] = {std::uint8_t(i), std::uint16_t(m_end)};
        m_tableSize = m_end + 1;
        m_last = m_clear;
    }

    // Reads the codes in the bytes, handing each code's indexes in order to put(indexes, count),
    // which answers whether it takes more. False once the data has ended (or put took no more).
    template <class Put>
    bool Feed(const std::uint8_t* bytes, std::size_t count, Put&& put)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            unsigned byte = bytes[i];
            for (int available = 8; available > 0;)
            {
                const int bits = std::min(m_size - m_bits, available);
                m_code |= int(byte & ((1u << bits) - 1)) << m_bits;
                byte >>= bits;
                available -= bits;
                m_bits += bits;
                if (m_bits < m_size)
                    continue;
                const int code = m_code;
                m_code = m_bits = 0;
                if (code == m_end)
                    return false;
                if (code == m_clear)
                {
                    m_tableSize = m_end + 1;
                    m_size = m_firstSize;
                }
                else
                {
                    if (m_last != m_clear && m_tableSize < kMaxCodes)
                    {
                        Add(code < m_tableSize ? code : m_last);
                        if (m_tableSize == (1 << m_size) && m_size < kMaxBits)
                            ++m_size;
                    }
                    if (code >= m_tableSize)
                        return false;
                    const std::size_t length = String(code);
                    if (!put(m_string.data() + (m_string.size() - length), length))
                        return false;
                }
                m_last = code;
            }
        }
        return true;
    }

private:
    struct Code
    {
        std::uint8_t index;    // the last index of the code's string
        std::uint16_t extends; // the code whose string this one extends; the end code: none
    };

    // A new code: the string of the code before, extended by the first index of `code`'s string.
    // Every code extends one below it, so the walk ends.
    void Add(int code)
    {
        int first = code;
        while (m_table[std::size_t(first)].extends != m_end)
            first = m_table[std::size_t(first)].extends;
        m_table[std::size_t(m_tableSize)] = {m_table[std::size_t(first)].index, std::uint16_t(m_last)};
        ++m_tableSize;
    }

    // The code's string, written at the end of m_string; its length.
    std::size_t String(int code)
    {
        std::size_t at = m_string.size();
        for (;;)
        {
            const Code& entry = m_table[std::size_t(code)];
            m_string[--at] = entry.index;
            if (entry.extends == m_end)
                return m_string.size() - at;
            code = entry.extends;
        }
    }

    const int m_firstSize;
    int m_size;
    int m_clear = 0, m_end = 0;
    std::array<Code, kMaxCodes> m_table{};
    int m_tableSize = 0;
    int m_code = 0, m_bits = 0; // the code being read, and its bits so far
    int m_last = 0;             // the code before
    std::array<std::uint8_t, kMaxCodes> m_string{};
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

// Checks come after about this many pixels, or this many bytes of data (which may give none).
constexpr std::size_t kBandBytes = std::size_t(64) << 10;

// Where the frame's pixels go on the screen, in the order its data gives them.
class Drawing
{
public:
    Drawing(Platform::Bitmap& screen, std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
            bool interlaced, const std::array<std::uint32_t, 256>& colours)
        : m_screen(screen), m_left(left), m_top(top), m_width(width), m_colours(colours),
          m_rows(RowOrder(height, interlaced)), m_total(std::uint64_t(width) * std::uint64_t(height))
    {
        // The part of each row on the screen.
        m_onScreen = std::clamp<std::int64_t>(std::int64_t(screen.Width()) - left, 0, width);
        StartRow();
    }

    // Draws the indexes at the next pixels; false once the frame's last pixel is drawn.
    bool Put(const std::uint8_t* indexes, std::size_t count)
    {
        const std::size_t taken = std::size_t(std::min<std::uint64_t>(count, m_total - m_drawn));
        for (std::size_t i = 0; i < taken; ++i)
        {
            if (m_x == m_width)
            {
                ++m_rowIndex;
                StartRow();
            }
            if (m_row && m_x < m_onScreen)
                m_row[m_left + m_x] = m_colours[indexes[i]];
            ++m_x;
        }
        m_drawn += taken;
        return m_drawn < m_total;
    }

    std::uint64_t Drawn() const { return m_drawn; }

private:
    void StartRow()
    {
        m_x = 0;
        m_row = nullptr;
        if (m_rowIndex < m_rows.size())
        {
            const std::int64_t y = std::int64_t(m_top) + m_rows[m_rowIndex];
            if (y < m_screen.Height())
                m_row = m_screen.Row(std::int32_t(y));
        }
    }

    Platform::Bitmap& m_screen;
    const std::int32_t m_left, m_top, m_width;
    const std::array<std::uint32_t, 256>& m_colours;
    const std::vector<std::int32_t> m_rows;
    const std::uint64_t m_total;
    std::int64_t m_onScreen = 0;
    std::uint64_t m_drawn = 0;
    std::size_t m_rowIndex = 0;
    std::int64_t m_x = 0;
    std::uint32_t* m_row = nullptr;
};

} // namespace

Outcome Decode(const std::uint8_t* bytes, std::size_t size, const std::function<bool()>& goOn,
               const DecodeThresholds& thresholds, std::shared_ptr<Platform::Bitmap>* picture)
{
    auto abandoned = [&goOn] { return goOn && !goOn(); };
    Reader reader(bytes, size);
    const std::uint8_t* screenDescriptor = reader.Take(13);
    if (!screenDescriptor ||
        (std::memcmp(screenDescriptor, "GIF87a", 6) != 0 && std::memcmp(screenDescriptor, "GIF89a", 6) != 0))
        return Outcome::NotDecodable;
    const std::int32_t screenWidth = std::int32_t(Le16(screenDescriptor + 6)),
                       screenHeight = std::int32_t(Le16(screenDescriptor + 8));
    if (screenWidth == 0 || screenHeight == 0)
        return Outcome::NotDecodable;
    // Colour tables of 256 colours, those the file does not give black.
    std::array<std::uint8_t, 768> globalTable{}, localTable{};
    const bool hasGlobalTable = (screenDescriptor[10] & 0x80) != 0;
    if (hasGlobalTable)
    {
        const std::size_t colours = std::size_t(2) << (screenDescriptor[10] & 7);
        const std::uint8_t* table = reader.Take(3 * colours);
        if (!table)
            return Outcome::NotDecodable;
        std::copy_n(table, 3 * colours, globalTable.begin());
    }

    // The blocks before the first frame: extensions; the loader steps over any other byte but the
    // trailer.
    std::array<std::uint8_t, 256> buffer{};
    int transparent = -1;
    const std::uint8_t* frameDescriptor = nullptr;
    while (!frameDescriptor)
    {
        std::uint8_t introducer = 0;
        if (!reader.Byte(&introducer) || introducer == 0x3B)
            return Outcome::NotDecodable; // no frame
        if (introducer == 0x21)
        {
            if (!ReadExtension(reader, buffer, &transparent))
                return Outcome::NotDecodable;
        }
        else if (introducer == 0x2C)
        {
            frameDescriptor = reader.Take(9);
            if (!frameDescriptor)
                return Outcome::NotDecodable;
        }
    }
    const std::int32_t left = std::int32_t(Le16(frameDescriptor)), top = std::int32_t(Le16(frameDescriptor + 2)),
                       width = std::int32_t(Le16(frameDescriptor + 4)),
                       height = std::int32_t(Le16(frameDescriptor + 6));
    const std::uint8_t flags = frameDescriptor[8];
    const std::array<std::uint8_t, 768>* table = &globalTable;
    if (flags & 0x80)
    {
        const std::size_t colours = std::size_t(1) << ((flags & 7) + 1);
        const std::uint8_t* local = reader.Take(3 * colours);
        if (!local)
            return Outcome::NotDecodable;
        std::copy_n(local, 3 * colours, localTable.begin());
        table = &localTable;
    }
    else if (!hasGlobalTable)
        return Outcome::NotDecodable;
    std::uint8_t minimumCodeSize = 0;
    if (!reader.Byte(&minimumCodeSize) || minimumCodeSize >= Lzw::kMaxBits)
        return Outcome::NotDecodable;

    // Each index's pixel, opaque in our order; the transparent index's is left as the screen is.
    std::array<std::uint32_t, 256> colours{};
    for (std::size_t i = 0; i < 256; ++i)
        colours[i] = 0xFF000000u | std::uint32_t((*table)[3 * i]) << 16 | std::uint32_t((*table)[3 * i + 1]) << 8 |
                     (*table)[3 * i + 2];
    if (transparent >= 0)
        colours[std::size_t(transparent)] = 0;

    // The screen, cleared a band of rows at a time: transparent where the frame does not draw.
    std::shared_ptr<Platform::Bitmap> screen = Platform::Bitmap::CreateForOverwrite(screenWidth, screenHeight);
    if (!screen)
        return Outcome::NotDecodable;
    const auto bandRows = std::int32_t(BandRows(thresholds.bandPixels, screenWidth, screenHeight));
    for (std::int32_t y = 0; y < screenHeight; ++y)
    {
        if (y > 0 && y % bandRows == 0 && abandoned())
            return Outcome::Abandoned;
        std::memset(screen->Row(y), 0, std::size_t(screenWidth) * 4);
        DecodeWork::CountPixels(std::uint64_t(screenWidth));
    }

    // Each pixel of the frame is drawn once, on a screen pixel of its own: a transparent one is
    // drawn as the cleared screen is.
    Drawing drawing(*screen, left, top, width, height, (flags & 0x40) != 0, colours);
    Lzw lzw(minimumCodeSize + 1);
    auto put = [&drawing](const std::uint8_t* indexes, std::size_t count) { return drawing.Put(indexes, count); };
    bool reading = width > 0 && height > 0;
    std::uint64_t checkedAt = 0, countedAt = 0;
    std::size_t bytesSinceCheck = 0;
    for (;;)
    {
        std::size_t length = 0;
        if (!reader.SubBlock(buffer, &length))
            return Outcome::NotDecodable; // the frame's data cut short: the loader drew nothing
        if (length == 0)
            break;
        if (reading)
            reading = lzw.Feed(buffer.data(), length, put);
        DecodeWork::CountPixels(drawing.Drawn() - countedAt);
        DecodeWork::CountBytes(length);
        countedAt = drawing.Drawn();
        bytesSinceCheck += length;
        if (drawing.Drawn() - checkedAt >= std::uint64_t(thresholds.bandPixels) || bytesSinceCheck >= kBandBytes)
        {
            if (abandoned())
                return Outcome::Abandoned;
            checkedAt = drawing.Drawn();
            bytesSinceCheck = 0;
        }
    }
    if (abandoned())
        return Outcome::Abandoned;
    *picture = std::move(screen);
    return Outcome::Decoded;
}

} // namespace GifFirstFrame
