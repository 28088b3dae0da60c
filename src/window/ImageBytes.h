#pragma once
// What the readers and writers of encoded pictures' own structures share: integers read from the
// bytes and written into them in either order, and the chain of GIF data sub-blocks. The callers
// check that the bytes are there.

#include <cstddef>
#include <cstdint>

namespace ImageBytes
{

inline std::uint32_t Be16(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 8 | p[1];
}
inline std::uint32_t Be32(const std::uint8_t* p)
{
    return Be16(p) << 16 | Be16(p + 2);
}
inline std::uint32_t Le16(const std::uint8_t* p)
{
    return std::uint32_t(p[1]) << 8 | p[0];
}
inline std::uint32_t Le32(const std::uint8_t* p)
{
    return Le16(p + 2) << 16 | Le16(p);
}

// An integer of `bytes` bytes (8 at most), least significant first where `little`.
inline std::uint64_t Uint(const std::uint8_t* p, int bytes, bool little)
{
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= std::uint64_t(p[little ? i : bytes - 1 - i]) << (8 * i);
    return value;
}
inline void PutUint(std::uint8_t* p, std::uint64_t value, int bytes, bool little)
{
    for (int i = 0; i < bytes; ++i)
        p[little ? i : bytes - 1 - i] = std::uint8_t(value >> (8 * i));
}
inline void PutLe32(std::uint8_t* p, std::uint32_t value)
{
    PutUint(p, value, 4, true);
}

// Skips a chain of GIF data sub-blocks; pos ends after the zero-length terminator. False when the
// chain runs past the bytes.
inline bool SkipGifSubBlocks(const std::uint8_t* bytes, std::size_t size, std::size_t& pos)
{
    for (;;)
    {
        if (pos >= size)
            return false;
        const std::size_t length = bytes[pos++];
        if (length == 0)
            return true;
        if (length > size - pos)
            return false;
        pos += length;
    }
}

} // namespace ImageBytes
