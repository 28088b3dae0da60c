// The fuzz targets' reading of their input: records of [op u8][length u16 LE][bytes] and small
// numbers, read front to back. Past the end every value is 0 and every byte string empty, and a
// length is cut to what is left, so that every input means something.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

class CReader
{
public:
    CReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool AtEnd() const { return m_offset >= m_size; }
    std::uint8_t Byte() { return AtEnd() ? 0 : m_data[m_offset++]; }
    std::int32_t SmallInt() { return static_cast<std::int8_t>(Byte()); }
    std::string Bytes()
    {
        std::size_t length = Byte();
        length |= std::size_t(Byte()) << 8;
        length = std::min(length, m_size - std::min(m_offset, m_size));
        std::string bytes(reinterpret_cast<const char*>(m_data + m_offset), length);
        m_offset += length;
        return bytes;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
};
