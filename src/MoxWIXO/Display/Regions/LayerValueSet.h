#pragma once
// MoxWixo::CLayerValueSet: every layer value that has held a region of a compositor, each once.
// RegionAtLayer compares a layer with their number, so a value must be told apart from the ones
// seen before for as long as the compositor lives, even once its layer is empty: whether a value
// comes back as a new one or a seen one changes later answers, so no value can be forgotten.
// What can be kept small is each value's cost.
//
// Values are grouped by their top 12 bits. A group keeps the low 20 bits of its values in a
// sorted array (4 bytes a value, up to twice that with the array's room to grow) while that is
// smaller than a bitmap of the whole group (2^20 bits, 128 KiB), and the bitmap from then on: in
// a group of many a value costs one bit. A server that walks its elements through 300 000
// distinct z values leaves at most about 2.5 MiB here (128 KiB when they lie within a span of a
// million), where a map entry for each cost 20 MiB; every int32 value at once would be 512 MiB,
// the bitmaps of all 4 096 groups.
//
// Threads: the compositor's; nothing here locks.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace MoxWixo
{

class CLayerValueSet
{
public:
    // True when the value was not in the set (it is now).
    bool Insert(std::int32_t value);
    bool Contains(std::int32_t value) const;
    // Values in the set.
    std::uint64_t GetCount() const { return m_count; }
    // Bytes the set holds for its values (arrays and bitmaps, not counting the groups' entries).
    std::size_t GetBytes() const;

private:
    struct Group
    {
        std::vector<std::uint32_t> sorted; // while there is no bitmap
        std::unique_ptr<std::uint64_t[]> bits;
    };

    std::map<std::uint32_t, Group> m_groups;
    std::uint64_t m_count = 0;
};

} // namespace MoxWixo
