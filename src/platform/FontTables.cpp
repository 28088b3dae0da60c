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
    Reader(const std::uint8_t* bytes, std::size_t size) : m_bytes(bytes), m_size(size) {}
    explicit Reader(const std::vector<std::uint8_t>& bytes) : Reader(bytes.data(), bytes.size()) {}
    bool U8(std::size_t at, std::uint32_t* value) const
    {
        if (at >= m_size)
            return false;
        *value = m_bytes[at];
        return true;
    }
    bool U16(std::size_t at, std::uint32_t* value) const
    {
        if (!Within(at, 2))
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
    // Whether `length` bytes from `offset` lie within, without overflow for any pair.
    bool Within(std::size_t offset, std::size_t length) const { return offset <= m_size && length <= m_size - offset; }
    std::size_t Size() const { return m_size; }

private:
    const std::uint8_t* m_bytes;
    std::size_t m_size;
};

constexpr std::uint32_t Tag(const char (&text)[5])
{
    return std::uint32_t(std::uint8_t(text[0])) << 24 | std::uint32_t(std::uint8_t(text[1])) << 16 |
           std::uint32_t(std::uint8_t(text[2])) << 8 | std::uint32_t(std::uint8_t(text[3]));
}

// The offset table's sfntVersion: TrueType outlines (1.0, and Apple's 'true'), CFF outlines
// ('OTTO') and Apple's Type 1 wrapper ('typ1').
constexpr std::uint32_t kTrueType = 0x00010000;
constexpr std::uint32_t kAppleTrueType = Tag("true");
constexpr std::uint32_t kOpenTypeCff = Tag("OTTO");
constexpr std::uint32_t kAppleType1 = Tag("typ1");
constexpr std::uint32_t kCollection = Tag("ttcf");

constexpr std::size_t kOffsetTableSize = 12;
constexpr std::size_t kTableRecordSize = 16;
constexpr std::size_t kCollectionHeaderSize = 12;
// Collections hold a handful of fonts; a header claiming more is no font worth keeping, and the
// bound keeps the walk over a crafted file short.
constexpr std::uint32_t kMaxCollectionFonts = 1024;

// One font's offset table at `at`, its table records and the tables they name.
bool FontHoldsTogether(const Reader& in, std::size_t at)
{
    std::uint32_t version = 0, tables = 0;
    if (!in.Within(at, kOffsetTableSize) || !in.U32(at, &version) || !in.U16(at + 4, &tables))
        return false;
    if (version != kTrueType && version != kAppleTrueType && version != kOpenTypeCff && version != kAppleType1)
        return false;
    const std::size_t records = at + kOffsetTableSize;
    if (tables == 0 || !in.Within(records, tables * kTableRecordSize))
        return false;
    for (std::size_t i = 0; i < tables; ++i)
    {
        const std::size_t record = records + i * kTableRecordSize;
        std::uint32_t offset = 0, length = 0;
        if (!in.U32(record + 8, &offset) || !in.U32(record + 12, &length) || !in.Within(offset, length))
            return false;
    }
    return true;
}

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

bool IsWholeSfnt(const std::uint8_t* bytes, std::size_t size)
{
    if (bytes == nullptr)
        return false;
    const Reader file(bytes, size);
    std::uint32_t tag = 0;
    if (!file.U32(0, &tag) || tag != kCollection)
        return FontHoldsTogether(file, 0);
    // The collection's header: tag, version, the number of fonts and their offsets (a version 2
    // header's signature fields follow the offsets and are not needed here).
    std::uint32_t fonts = 0;
    if (!file.Within(0, kCollectionHeaderSize) || !file.U32(8, &fonts))
        return false;
    if (fonts == 0 || fonts > kMaxCollectionFonts || !file.Within(kCollectionHeaderSize, std::size_t(fonts) * 4))
        return false;
    for (std::size_t i = 0; i < fonts; ++i)
    {
        std::uint32_t font = 0;
        if (!file.U32(kCollectionHeaderSize + i * 4, &font) || !FontHoldsTogether(file, font))
            return false;
    }
    return true;
}

} // namespace Platform::FontTables
