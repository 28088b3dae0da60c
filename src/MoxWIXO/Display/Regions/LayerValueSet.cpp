/*
 * Keeps each distinct int32 once, grouped by the top 12 bits of the value with its sign bit
 * flipped. Insert and Contains derive the same group and low 20 bits; a group holds those low bits
 * in a sorted vector until a new one would pass 32 768 entries, then in a bitmap, and GetBytes
 * sums whichever each group holds.
 */
#include "MoxWIXO/Display/Regions/LayerValueSet.h"

#include <algorithm>

namespace MoxWixo
{

namespace
{

constexpr unsigned kLowBits = 20;
constexpr std::uint32_t kLowMask = (1u << kLowBits) - 1;
// 16 384 words of 64 bits cover a group's 2^20 low values; at 8 bytes a word, kMostSorted comes to
// 32 768.
constexpr std::size_t kBitmapWords = (std::size_t(1) << kLowBits) / 64;
// Past this many values an array would hold more bytes than the bitmap.
constexpr std::size_t kMostSorted = kBitmapWords * 8 / sizeof(std::uint32_t);

// The value as unsigned, in the same order.
std::uint32_t Unsigned(std::int32_t value)
{
    // Flipping the sign bit keeps order: INT_MIN becomes 0, -1 becomes 0x7FFFFFFF, 0 becomes
    // 0x80000000 (group 0x800, low 0).
    return std::uint32_t(value) ^ 0x80000000u;
}

} // namespace

bool CLayerValueSet::Insert(std::int32_t value)
{
    const std::uint32_t key = Unsigned(value);
    const std::uint32_t low = key & kLowMask;
    Group& group = m_groups[key >> kLowBits];
    if (group.bits)
    {
        std::uint64_t& word = group.bits[low / 64];
        const std::uint64_t bit = std::uint64_t(1) << (low % 64);
        if (word & bit)
            return false;
        word |= bit;
        ++m_count;
        return true;
    }
    auto at = std::lower_bound(group.sorted.begin(), group.sorted.end(), low);
    if (at != group.sorted.end() && *at == low)
        return false;
    // Counted once the value is known new, whether it joins the array or starts the bitmap.
    ++m_count;
    if (group.sorted.size() < kMostSorted)
    {
        group.sorted.insert(at, low);
        return true;
    }
    group.bits = std::make_unique<std::uint64_t[]>(kBitmapWords);
    for (std::uint32_t held : group.sorted)
        group.bits[held / 64] |= std::uint64_t(1) << (held % 64);
    group.bits[low / 64] |= std::uint64_t(1) << (low % 64);
    // Swapping with an empty vector frees the array's capacity, so GetBytes then counts only the
    // bitmap.
    std::vector<std::uint32_t>().swap(group.sorted);
    return true;
}

bool CLayerValueSet::Contains(std::int32_t value) const
{
    const std::uint32_t key = Unsigned(value);
    const std::uint32_t low = key & kLowMask;
    auto found = m_groups.find(key >> kLowBits);
    if (found == m_groups.end())
        return false;
    const Group& group = found->second;
    if (group.bits)
        return (group.bits[low / 64] >> (low % 64)) & 1;
    return std::binary_search(group.sorted.begin(), group.sorted.end(), low);
}

std::size_t CLayerValueSet::GetBytes() const
{
    std::size_t bytes = 0;
    for (const auto& [key, group] : m_groups)
        bytes += group.bits ? kBitmapWords * sizeof(std::uint64_t) : group.sorted.capacity() * sizeof(std::uint32_t);
    return bytes;
}

} // namespace MoxWixo
