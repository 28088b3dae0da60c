#include "platform/FontTables.h"

#include <cstddef>

namespace Platform::FontTables
{
namespace
{

// Big-endian reads that answer false past the end instead of reading it.
class Reader
{
public:
    explicit Reader(const std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}
    bool U8(std::size_t at, std::uint32_t* value) const
    {
        if (at >= m_bytes.size())
            return false;
        *value = m_bytes[at];
        return true;
    }
    bool U16(std::size_t at, std::uint32_t* value) const
    {
        if (at > m_bytes.size() || m_bytes.size() - at < 2)
            return false;
        *value = (std::uint32_t(m_bytes[at]) << 8) | m_bytes[at + 1];
        return true;
    }
    bool S16(std::size_t at, std::int32_t* value) const
    {
        std::uint32_t raw = 0;
        if (!U16(at, &raw))
            return false;
        *value = std::int16_t(std::uint16_t(raw));
        return true;
    }
    bool U32(std::size_t at, std::uint32_t* value) const
    {
        std::uint32_t high = 0, low = 0;
        if (!U16(at, &high) || !U16(at + 2, &low))
            return false;
        *value = (high << 16) | low;
        return true;
    }
    std::size_t Size() const { return m_bytes.size(); }

private:
    const std::vector<std::uint8_t>& m_bytes;
};

} // namespace

std::map<std::int32_t, VdmxHeights> ReadVdmx(const std::vector<std::uint8_t>& table)
{
    // OpenType VDMX: version, numRecs, numRatios; numRatios ratio records {bCharSet, xRatio,
    // yStartRatio, yEndRatio}; numRatios offsets to groups; each group {recs, startsz, endsz,
    // recs × {yPelHeight, yMax, yMin}}.
    std::map<std::int32_t, VdmxHeights> result;
    const Reader in(table);
    std::uint32_t version = 0, numRatios = 0;
    if (!in.U16(0, &version) || version > 1 || !in.U16(4, &numRatios))
        return result;
    const std::size_t ratios = 6;
    const std::size_t offsets = ratios + std::size_t(numRatios) * 4;
    for (std::uint32_t r = 0; r < numRatios; ++r)
    {
        std::uint32_t x = 0, yStart = 0, yEnd = 0, groupOffset = 0;
        if (!in.U8(ratios + r * 4 + 1, &x) || !in.U8(ratios + r * 4 + 2, &yStart) ||
            !in.U8(ratios + r * 4 + 3, &yEnd) || !in.U16(offsets + r * 2, &groupOffset))
            return result;
        // A record of zeros covers every ratio; otherwise x:yStart to x:yEnd must include 1:1.
        const bool covers = (x == 0 && yStart == 0 && yEnd == 0) || (yStart <= x && x <= yEnd);
        if (!covers)
            continue;
        std::uint32_t recs = 0;
        if (!in.U16(groupOffset, &recs))
            return result;
        for (std::uint32_t i = 0; i < recs; ++i)
        {
            const std::size_t at = std::size_t(groupOffset) + 4 + std::size_t(i) * 6;
            std::uint32_t pel = 0;
            VdmxHeights heights;
            if (!in.U16(at, &pel) || !in.S16(at + 2, &heights.yMax) || !in.S16(at + 4, &heights.yMin))
                return {};
            result.emplace(std::int32_t(pel), heights);
        }
        return result;
    }
    return result;
}

std::map<std::int32_t, std::vector<std::uint8_t>> ReadHdmx(const std::vector<std::uint8_t>& table,
                                                           std::uint32_t numGlyphs)
{
    // TrueType hdmx: version, numRecords, sizeDeviceRecord; each record {pixelSize, maxWidth,
    // numGlyphs widths}, padded to sizeDeviceRecord.
    std::map<std::int32_t, std::vector<std::uint8_t>> result;
    const Reader in(table);
    std::uint32_t version = 0, count = 0, recordSize = 0;
    if (!in.U16(0, &version) || version != 0 || !in.U16(2, &count) || !in.U32(4, &recordSize))
        return result;
    if (numGlyphs == 0 || recordSize < std::uint64_t(numGlyphs) + 2)
        return result;
    const std::size_t first = 8;
    if (std::uint64_t(count) * recordSize > in.Size() - first)
        return result;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const std::size_t at = first + std::size_t(i) * recordSize;
        const auto begin = table.begin() + std::ptrdiff_t(at + 2);
        result[table[at]] = std::vector<std::uint8_t>(begin, begin + std::ptrdiff_t(numGlyphs));
    }
    return result;
}

bool IsStyleNameWithLeadingControlSpace(std::uint16_t platformId, std::uint16_t encodingId, std::uint16_t nameId,
                                        const std::uint8_t* text, std::size_t length)
{
    constexpr std::uint16_t kSubfamily = 2, kTypographicSubfamily = 17, kWwsSubfamily = 22, kFirstFontName = 256;
    if (nameId != kSubfamily && nameId != kTypographicSubfamily && nameId != kWwsSubfamily && nameId < kFirstFontName)
        return false;
    const bool wide = platformId == 0 || platformId == 3 || (platformId == 2 && encodingId == 1);
    const std::size_t unit = wide ? 2 : 1;
    for (std::size_t at = 0; at + unit <= length; at += unit)
    {
        const std::uint32_t c = wide ? (std::uint32_t(text[at]) << 8) | text[at + 1] : text[at];
        if (c != ' ')
            return c >= '\t' && c <= '\r';
    }
    return false;
}

} // namespace Platform::FontTables
